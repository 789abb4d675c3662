// Threads for jobs that block for as long as they run (an answer streamed to its client):
// one thread per job, at most a cap of them at once. Threads start when a job finds none
// free and end after a while without work, so an idle pool holds few threads. A job goes to
// the thread that became free last: under a light load the same few threads take every job,
// and the others, left without work, end.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <vector>

namespace haulhost {

// The stack of an answer thread. An answer holds a 64 KiB piece buffer on its stack and may
// convert a picture; the sanitizers' red zones make every frame several times larger.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr size_t kWorkerStackBytes = 2 * 1024 * 1024;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
inline constexpr size_t kWorkerStackBytes = 2 * 1024 * 1024;
#else
inline constexpr size_t kWorkerStackBytes = 512 * 1024;
#endif
#else
inline constexpr size_t kWorkerStackBytes = 512 * 1024;
#endif

class WorkerPool {
 public:
  explicit WorkerPool(unsigned maxThreads, std::chrono::milliseconds idleLife = std::chrono::seconds(20),
                      size_t stackBytes = kWorkerStackBytes);
  ~WorkerPool();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  // Starts the job on a thread of its own. False, without running it, when the cap of jobs
  // already runs or the pool is stopping.
  bool Post(std::function<void()> job);
  // Refuses new jobs, waits for the running ones and for every thread to end.
  void Stop();
  // Live threads, running a job or waiting for one.
  unsigned Threads();

 private:
  // A thread waiting for a job, on its own stack.
  struct Idle {
    std::condition_variable wake;
    std::function<void()> job;
    bool handed = false;
  };
  void Run(std::function<void()> job);
  bool StartThreadLocked(std::function<void()>& job);

  const unsigned maxThreads_;
  const std::chrono::milliseconds idleLife_;
  const size_t stackBytes_;
  std::mutex mutex_;
  std::condition_variable ended_;  // a thread ended
  std::vector<Idle*> idle_;        // the last to become free at the back; room for every thread
  unsigned threads_ = 0;           // live threads
  bool stopping_ = false;
};

}  // namespace haulhost
