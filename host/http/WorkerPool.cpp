#include "host/http/WorkerPool.h"

#include <algorithm>

#include "compat/kernel/threads.h"

namespace haulhost {

WorkerPool::WorkerPool(unsigned maxThreads, std::chrono::milliseconds idleLife, size_t stackBytes)
    : maxThreads_(maxThreads ? maxThreads : 1), idleLife_(idleLife), stackBytes_(stackBytes) {
  // Becoming idle then never allocates.
  idle_.reserve(maxThreads_);
}

WorkerPool::~WorkerPool() { Stop(); }

bool WorkerPool::StartThreadLocked(std::function<void()>& job) {
  // Detached: a thread that ends on its own touches nothing of the pool after its last
  // unlock, so Stop only waits for the count. Out of threads, the caller refuses the job.
  try {
    if (!compat::StartDetachedThread(stackBytes_, [this, job = std::move(job)]() mutable { Run(std::move(job)); }))
      return false;
  } catch (...) {
    return false;  // out of memory, as out of threads
  }
  ++threads_;
  return true;
}

bool WorkerPool::Post(std::function<void()> job) {
  std::lock_guard lock(mutex_);
  if (stopping_) return false;
  if (!idle_.empty()) {
    Idle* free = idle_.back();
    idle_.pop_back();
    free->job = std::move(job);
    free->handed = true;
    free->wake.notify_one();
    return true;
  }
  if (threads_ >= maxThreads_) return false;
  return StartThreadLocked(job);
}

void WorkerPool::Stop() {
  std::unique_lock lock(mutex_);
  stopping_ = true;
  for (Idle* free : idle_) free->wake.notify_one();
  ended_.wait(lock, [this] { return threads_ == 0; });
}

unsigned WorkerPool::Threads() {
  std::lock_guard lock(mutex_);
  return threads_;
}

void WorkerPool::Run(std::function<void()> job) {
  std::unique_lock lock(mutex_);
  for (;;) {
    if (!job) {
      // A job handed over before Stop still runs; each sees the stop and ends quickly.
      Idle me;
      idle_.push_back(&me);
      me.wake.wait_for(lock, idleLife_, [&] { return me.handed || stopping_; });
      if (!me.handed) {
        idle_.erase(std::find(idle_.begin(), idle_.end(), &me));
        break;
      }
      job = std::move(me.job);
    }
    lock.unlock();
    try {
      job();
    } catch (...) {
      // The job's own failure ends the job; the thread and the counts go on.
    }
    job = nullptr;
    lock.lock();
  }
  --threads_;
  ended_.notify_all();
}

}  // namespace haulhost
