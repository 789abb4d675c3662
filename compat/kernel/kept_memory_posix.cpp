#include "compat/kernel/kept_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace compat {
namespace {

using Clock = std::chrono::steady_clock;

struct Block {
  int pool;
  void* p;
  size_t length;
  Clock::time_point lastUse;
};

// Every pool's blocks under one lock: they are taken and given once per large picture, far
// too seldom to contend.
struct Store {
  std::mutex lock;
  std::condition_variable wake;
  std::vector<Block> blocks;  // in the order they were given, the oldest first
  uint64_t bytes = 0;
  std::chrono::milliseconds idle = kDefaultKeptMemoryIdleTime;
  std::optional<Clock::time_point> trimDue;
  std::thread timer;
  bool stopping = false;
  int nextPool = 0;
};

Store& TheStore() {
  static Store* store = new Store;  // never destroyed: pools may give blocks during exit
  return *store;
}

void Unmap(const std::vector<Block>& blocks) {
  for (const Block& b : blocks) ::munmap(b.p, b.length);
}

// Moves out the blocks for which `pick` holds, the oldest first, while `more(count, bytes)`
// holds for what has been moved out so far.
template <class Pick, class More>
std::vector<Block> RemoveLocked(Store& s, Pick pick, More more) {
  std::vector<Block> gone;
  uint64_t goneBytes = 0;
  for (auto it = s.blocks.begin(); it != s.blocks.end() && more(gone.size(), goneBytes);) {
    if (!pick(*it)) {
      ++it;
      continue;
    }
    s.bytes -= it->length;
    goneBytes += it->length;
    gone.push_back(*it);
    it = s.blocks.erase(it);
  }
  return gone;
}

constexpr auto kAll = [](size_t, uint64_t) { return true; };

void PostponeTrimLocked(Store& s, Clock::time_point now) {
  if (s.trimDue) s.trimDue = now + s.idle;
}

void RunTimer() {
  Store& s = TheStore();
  std::unique_lock<std::mutex> hold(s.lock);
  while (!s.stopping) {
    const Clock::time_point now = Clock::now();
    std::vector<Block> gone = RemoveLocked(s, [&](const Block& b) { return b.lastUse + s.idle <= now; }, kAll);
    const bool trim = s.trimDue && *s.trimDue <= now;
    if (trim) s.trimDue.reset();
    if (!gone.empty() || trim) {
      hold.unlock();
      Unmap(gone);
      if (trim) ::malloc_trim(0);
      hold.lock();
      continue;
    }
    std::optional<Clock::time_point> next = s.trimDue;
    for (const Block& b : s.blocks) {
      if (!next || b.lastUse + s.idle < *next) next = b.lastUse + s.idle;
    }
    if (next) {
      s.wake.wait_until(hold, *next);
    } else {
      s.wake.wait(hold);
    }
  }
}

// Whether the timer runs, starting it when it does not: without it nothing may be kept, as
// nothing would let it go.
bool TimerRunningLocked(Store& s) {
  if (s.stopping) return false;
  if (s.timer.joinable()) return true;
  try {
    s.timer = std::thread(RunTimer);
  } catch (...) {
    return false;  // tried again at the next block given
  }
  return true;
}

// Stops the timer and lets go of everything when the process ends or this library is
// unloaded: the timer's code must not outlive the library.
struct StopAtUnload {
  ~StopAtUnload() {
    Store& s = TheStore();
    std::vector<Block> gone;
    std::thread timer;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      s.stopping = true;
      gone.swap(s.blocks);
      s.bytes = 0;
      timer = std::move(s.timer);
    }
    s.wake.notify_all();
    if (timer.joinable() && timer.get_id() != std::this_thread::get_id()) timer.join();
    if (timer.joinable()) timer.detach();
    Unmap(gone);
  }
} g_stopAtUnload;

int NewPoolId() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> hold(s.lock);
  return ++s.nextPool;
}

}  // namespace

uint64_t KeptMemoryBytes() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.bytes;
}

uint64_t GiveBackKeptMemory(uint64_t bytes) {
  Store& s = TheStore();
  std::vector<Block> gone;
  uint64_t freed = 0;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    // In the order given, which is the order of their last use.
    gone = RemoveLocked(
        s, [](const Block&) { return true; }, [bytes](size_t, uint64_t so_far) { return so_far < bytes; });
  }
  for (const Block& b : gone) freed += b.length;
  Unmap(gone);
  return freed;
}

void SetKeptMemoryIdleTime(std::chrono::milliseconds idle) {
  Store& s = TheStore();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    s.idle = std::max(idle, std::chrono::milliseconds{0});
  }
  s.wake.notify_all();
}

std::chrono::milliseconds KeptMemoryIdleTime() {
  Store& s = TheStore();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.idle;
}

void TrimHeapWhenIdle() {
  Store& s = TheStore();
  {
    std::lock_guard<std::mutex> hold(s.lock);
    if (!TimerRunningLocked(s)) return;
    s.trimDue = Clock::now() + s.idle;
  }
  s.wake.notify_all();
}

KeptBlocks::KeptBlocks(size_t maxBlocks, size_t maxBytes)
    : id_(NewPoolId()), maxBlocks_(maxBlocks), maxBytes_(maxBytes) {}

KeptBlocks::~KeptBlocks() {
  Store& s = TheStore();
  std::vector<Block> gone;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    gone = RemoveLocked(s, [this](const Block& b) { return b.pool == id_; }, kAll);
  }
  Unmap(gone);
}

void* KeptBlocks::Take(size_t least, size_t most, size_t* length) {
  Store& s = TheStore();
  std::lock_guard<std::mutex> hold(s.lock);
  PostponeTrimLocked(s, Clock::now());
  for (size_t i = s.blocks.size(); i-- > 0;) {  // the latest first: still in the cache
    const Block b = s.blocks[i];
    if (b.pool != id_ || b.length < least || b.length > most) continue;
    s.blocks.erase(s.blocks.begin() + static_cast<std::ptrdiff_t>(i));
    s.bytes -= b.length;
    *length = b.length;
    return b.p;
  }
  return nullptr;
}

void KeptBlocks::Give(void* block, size_t length) {
  Store& s = TheStore();
  std::vector<Block> gone;
  bool kept = false;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    const Clock::time_point now = Clock::now();
    PostponeTrimLocked(s, now);
    if (length <= maxBytes_ && maxBlocks_ > 0 && TimerRunningLocked(s)) {
      size_t count = 0, bytes = 0;
      for (const Block& b : s.blocks) {
        if (b.pool != id_) continue;
        ++count;
        bytes += b.length;
      }
      // The oldest of this pool make room.
      gone = RemoveLocked(s, [this](const Block& b) { return b.pool == id_; }, [&](size_t n, uint64_t freed) {
        return count - n >= maxBlocks_ || bytes - freed + length > maxBytes_;
      });
      s.blocks.push_back(Block{id_, block, length, now});
      s.bytes += length;
      kept = true;
    }
  }
  if (kept) s.wake.notify_all();
  Unmap(gone);
  if (!kept) ::munmap(block, length);
}

uint64_t KeptBlocks::Bytes() const {
  Store& s = TheStore();
  std::lock_guard<std::mutex> hold(s.lock);
  uint64_t bytes = 0;
  for (const Block& b : s.blocks) {
    if (b.pool == id_) bytes += b.length;
  }
  return bytes;
}

}  // namespace compat
