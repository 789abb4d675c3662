#include "compat/kernel/stop_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace compat {
namespace {

// Constant-initialised: valid before any constructor runs.
std::atomic<bool> g_stopSignalled{false};
int g_wake[2] = {-1, -1};  // a byte is written for every signal, so a waiter cannot miss one

void OnStopSignal(int) {
  const int saved = errno;
  g_stopSignalled.store(true);
  if (g_wake[1] >= 0) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t n = ::write(g_wake[1], &byte, 1);  // full: a byte is there
  }
  errno = saved;
}

}  // namespace

bool TakeStopSignals() noexcept {
  static_assert(std::atomic<bool>::is_always_lock_free);
  if (g_wake[0] < 0 && ::pipe2(g_wake, O_CLOEXEC | O_NONBLOCK) != 0) g_wake[0] = g_wake[1] = -1;
  struct sigaction take {};
  take.sa_handler = OnStopSignal;
  take.sa_flags = SA_RESTART;
  ::sigemptyset(&take.sa_mask);
  return ::sigaction(SIGINT, &take, nullptr) == 0 && ::sigaction(SIGTERM, &take, nullptr) == 0;
}

bool StopSignalled() noexcept { return g_stopSignalled.load(); }

void WaitForStopSignal() noexcept {
  while (!g_stopSignalled.load()) {
    pollfd wake{g_wake[0], POLLIN, 0};
    // Without the pipe the flag is looked at now and then.
    if (g_wake[0] < 0) {
      ::poll(nullptr, 0, 20);
      continue;
    }
    ::poll(&wake, 1, -1);
  }
}

}  // namespace compat
