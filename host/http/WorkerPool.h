// Threads for jobs that block for as long as they run (an answer streamed to its client):
// one thread per job, at most a cap of them at once. Threads start when a job finds none
// free and end after a while without work, so an idle pool holds few threads.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace haulhost {

class WorkerPool {
 public:
  explicit WorkerPool(unsigned maxThreads, std::chrono::milliseconds idleLife = std::chrono::seconds(20));
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts the job on a thread of its own. False, without running it, when the cap of jobs
  // already runs or the pool is stopping.
  bool Post(std::function<void()> job);
  // Refuses new jobs, waits for the running ones and for every thread to end.
  void Stop();

 private:
  void Run();
  bool StartThreadLocked();

  const unsigned maxThreads_;
  const std::chrono::milliseconds idleLife_;
  std::mutex mutex_;
  std::condition_variable wake_;   // a job is queued, or the pool stops
  std::condition_variable ended_;  // a thread ended
  std::deque<std::function<void()>> jobs_;
  unsigned threads_ = 0;  // live threads
  unsigned idle_ = 0;     // of which wait for a job
  bool stopping_ = false;
};

}  // namespace haulhost
