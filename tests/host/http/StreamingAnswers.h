// Answers for runs at the answer cap: "/n/..." is a short answer; "/trickle/..." writes a byte
// now and then, never blocked on its client; any other path streams without end. Those two
// go on until a write fails, and the path is kept among those cut, unless the run has ended.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>

#include "host/http/HttpEngine.h"

namespace haulhost {
namespace test {

// Owned by the handler, so it outlives every answer thread.
struct Cuts {
  std::mutex mutex;
  std::set<std::string> paths;
  bool ended = false;
  // What was cut before the run ended, and the end: what a stop cuts is not kept.
  std::set<std::string> End() {
    std::lock_guard lock(mutex);
    ended = true;
    return paths;
  }
  std::set<std::string> Now() {
    std::lock_guard lock(mutex);
    return paths;
  }
};

// A clock that moves only when the test steps it; the engine is told with Tick().
class SteppedClock {
 public:
  HttpClock Clock() const {
    return [now = now_] { return std::chrono::steady_clock::time_point(std::chrono::steady_clock::duration(now->load())); };
  }
  void Step(std::chrono::steady_clock::duration by) { *now_ += by.count(); }

 private:
  // Far from 0, which some of the engine's times take as "none".
  std::shared_ptr<std::atomic<int64_t>> now_ =
      std::make_shared<std::atomic<int64_t>>(std::chrono::steady_clock::duration(std::chrono::hours(1)).count());
};

inline HttpHandler StreamingAnswers(std::shared_ptr<Cuts> cuts) {
  return [cuts](const std::shared_ptr<HttpExchange>& x) {
    if (x->Path().rfind("/n/", 0) == 0) {
      x->SetStatus("200");
      x->SetContentLength(4);
      if (x->Commit(true) != S_OK) return false;
      size_t written = 0;
      return x->Write("abcd", 4, &written) == S_OK;
    }
    x->SetContentLength(int64_t{1} << 40);
    if (x->Commit(true) != S_OK) return false;
    const bool trickle = x->Path().rfind("/trickle/", 0) == 0;
    const std::string piece(trickle ? 1 : 64 * 1024, 'x');
    for (;;) {
      if (trickle) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      size_t written = 0;
      if (x->Write(piece.data(), piece.size(), &written) != S_OK) break;
    }
    std::lock_guard lock(cuts->mutex);
    if (!cuts->ended) cuts->paths.insert(x->Path());
    return false;
  };
}

}  // namespace test
}  // namespace haulhost
