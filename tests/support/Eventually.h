// Waits for a state a test is not told of by looking again until it holds, within a deadline
// far beyond what it takes on a busy machine: a test waits on the state, never on a guess of
// how long reaching it takes.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <system_error>
#include <thread>

namespace haulserv::test {

inline constexpr std::chrono::seconds kGenerousWait{30};

// Whether `holds()` came true within `within`.
template <class Condition>
bool Eventually(Condition&& holds, std::chrono::milliseconds within = kGenerousWait) {
  const auto until = std::chrono::steady_clock::now() + within;
  for (;;) {
    if (holds()) return true;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

// The threads of a process (0 when they cannot be read). A host that has answered nothing
// yet starts an answer thread for each request it takes on: its count tells how many it took.
inline size_t ThreadsOf(pid_t pid) {
  std::error_code error;
  size_t count = 0;
  for (std::filesystem::directory_iterator it("/proc/" + std::to_string(pid) + "/task", error), end;
       !error && it != end; it.increment(error))
    ++count;
  return count;
}

}  // namespace haulserv::test
