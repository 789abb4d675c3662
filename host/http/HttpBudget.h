// Bytes held against one limit by many holders at once: what the server buffers on behalf
// of clients before their requests take a thread.
#pragma once

#include <atomic>
#include <cstddef>

namespace haulhost {

class HttpBudget {
 public:
  explicit HttpBudget(size_t limit) : limit_(limit) {}
  HttpBudget(const HttpBudget&) = delete;
  HttpBudget& operator=(const HttpBudget&) = delete;

  // Takes n bytes when they fit beside what is held; otherwise takes nothing.
  bool Take(size_t n);
  void Give(size_t n);
  size_t Held() const { return held_.load(std::memory_order_relaxed); }
  size_t Limit() const { return limit_; }

  // The one bound of the process for request bodies read before their request takes a thread.
  static HttpBudget& RequestBodies();

 private:
  const size_t limit_;
  std::atomic<size_t> held_{0};
};

}  // namespace haulhost
