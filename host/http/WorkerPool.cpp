#include "host/http/WorkerPool.h"

#include "compat/kernel/threads.h"

namespace haulhost {

WorkerPool::WorkerPool(unsigned maxThreads, std::chrono::milliseconds idleLife, size_t stackBytes)
    : maxThreads_(maxThreads ? maxThreads : 1), idleLife_(idleLife), stackBytes_(stackBytes) {}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::StartThreadLocked() {
  // Detached: a thread that ends on its own touches nothing of the pool after its last
  // unlock, so Stop only waits for the count. Out of threads, the caller refuses the job.
  try {
    if (!compat::StartDetachedThread(stackBytes_, [this] { Run(); })) return false;
  } catch (...) {
    return false;  // out of memory, as out of threads
  }
  ++threads_;
  return true;
}

bool WorkerPool::Post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  // Every queued job is promised to an idle thread.
  if (idle_ > jobs_.size()) {
    jobs_.push_back(std::move(job));
    wake_.notify_one();
    return true;
  }
  if (threads_ - idle_ + jobs_.size() >= maxThreads_) return false;
  if (!StartThreadLocked()) return false;
  ++idle_;  // the new thread counts as idle until it takes the job
  jobs_.push_back(std::move(job));
  return true;
}

void WorkerPool::Stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  wake_.notify_all();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

void WorkerPool::Run() {
  std::unique_lock lock(mutex_);
  for (;;) {
    // Jobs queued before Stop still run; each sees the stop and ends quickly.
    if (jobs_.empty()) {
      const bool woken = wake_.wait_for(lock, idleLife_, [this] { return stopping_ || !jobs_.empty(); });
      if (!woken || jobs_.empty()) break;
    }
    std::function<void()> job = std::move(jobs_.front());
    jobs_.pop_front();
    --idle_;
    lock.unlock();
    try {
      job();
    } catch (...) {
      // The job's own failure ends the job; the thread and the counts go on.
    }
    job = nullptr;
    lock.lock();
    ++idle_;
  }
  --idle_;
  --threads_;
  ended_.notify_all();
}

}  // namespace haulhost
