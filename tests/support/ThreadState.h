// Tells a test that another thread of its process has reached a blocking wait: the kernel has
// put it to sleep (on a futex, a lock, a read). A test waits for that state rather than for a
// guess of how long reaching the wait takes.
#pragma once

#include <sys/syscall.h>
#include <sys/types.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

namespace haulserv::test {

inline pid_t CurrentThreadId() { return static_cast<pid_t>(::syscall(SYS_gettid)); }

// Whether the thread is asleep in the kernel now; false when it cannot be read (or has ended).
inline bool Asleep(pid_t thread) {
  if (thread <= 0) return false;
  std::ifstream stat("/proc/self/task/" + std::to_string(thread) + "/stat");
  const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // "tid (name) S ...": the name may hold spaces and parentheses, the state follows the last ')'.
  const size_t close = text.rfind(')');
  return close != std::string::npos && close + 2 < text.size() && text[close + 2] == 'S';
}

}  // namespace haulserv::test
