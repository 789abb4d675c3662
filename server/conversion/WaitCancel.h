// Ends waits before what they wait for comes: a streaming server's Deactivate ends the waits
// of its own requests, and only theirs. A wait registers its lock and condition while it
// waits, so that a cancel cannot slip between its test and its sleep.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <mutex>
#include <utility>

namespace conversion {

class WaitCancel {
 public:
  WaitCancel() = default;
  WaitCancel(const WaitCancel&) = delete;
  WaitCancel& operator=(const WaitCancel&) = delete;

  bool Cancelled() const { return cancelled_.load(std::memory_order_acquire); }
  // Wakes every wait registered now; later waits end at once.
  void Cancel();

  // Held by a wait, taken before the wait's own lock and given back after it.
  class Registration {
   public:
    Registration(WaitCancel* cancel, std::mutex* lock, std::condition_variable* changed);
    ~Registration();
    Registration(const Registration&) = delete;
    Registration& operator=(const Registration&) = delete;

   private:
    using Wait = std::pair<std::mutex*, std::condition_variable*>;
    WaitCancel* cancel_;
    std::list<Wait>::iterator place_{};  // its own entry among the waits, taken out as it is
  };

 private:
  std::atomic<bool> cancelled_{false};
  std::mutex lock_;  // taken before any wait's lock, never after
  std::list<std::pair<std::mutex*, std::condition_variable*>> waits_;
};

}  // namespace conversion
