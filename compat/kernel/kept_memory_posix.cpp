#include "compat/kernel/kept_memory.h"

#include <malloc.h>
#include <sys/mman.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <new>
#include <optional>
#include <thread>

namespace compat {
namespace {

using Clock = std::chrono::steady_clock;

struct Block {
  int pool;
  void* p;
  size_t length;
  Clock::time_point lastUse;
};

// Every pool's blocks together, in a table of fixed size: taking, giving and letting go
// never allocate, so a destructor, the timer thread or a give-back under a shortage cannot
// fail. A block given when the table is full is let go of on the spot.
constexpr size_t kStoreBlocks = 32;

// Blocks moved out of the store, to be unmapped without its lock.
struct Gone {
  Block blocks[kStoreBlocks];
  size_t count = 0;
  uint64_t bytes = 0;
};

// Every pool's blocks under one lock: they are taken and given once per large picture, far
// too seldom to contend.
struct Store {
  std::mutex lock;
  std::condition_variable wake;
  Block blocks[kStoreBlocks];  // in the order they were given, the oldest first
  size_t count = 0;
  uint64_t bytes = 0;
  std::chrono::milliseconds idle = kDefaultKeptMemoryIdleTime;
  std::optional<Clock::time_point> trimDue;
  std::thread timer;
  bool stopping = false;
  int nextPool = 0;
};

Store& TheStore() {
  // Never destroyed, as pools may give blocks during exit; made in place, as the first use
  // may come where memory has run out.
  alignas(Store) static unsigned char place[sizeof(Store)];
  static Store* store = new (place) Store;
  return *store;
}

void Unmap(const Gone& gone) noexcept {
  for (size_t i = 0; i < gone.count; ++i) ::munmap(gone.blocks[i].p, gone.blocks[i].length);
}

void EraseLocked(Store& s, size_t at) noexcept {
  s.bytes -= s.blocks[at].length;
  for (size_t i = at + 1; i < s.count; ++i) s.blocks[i - 1] = s.blocks[i];
  --s.count;
}

// Moves out the blocks for which `pick` holds, the oldest first, while `more(count, bytes)`
// holds for what has been moved out so far.
template <class Pick, class More>
void RemoveLocked(Store& s, Pick pick, More more, Gone* gone) noexcept {
  for (size_t i = 0; i < s.count && more(gone->count, gone->bytes);) {
    if (!pick(s.blocks[i])) {
      ++i;
      continue;
    }
    gone->blocks[gone->count++] = s.blocks[i];
    gone->bytes += s.blocks[i].length;
    EraseLocked(s, i);
  }
}

constexpr auto kAll = [](size_t, uint64_t) { return true; };

void PostponeTrimLocked(Store& s, Clock::time_point now) noexcept {
  if (s.trimDue) s.trimDue = now + s.idle;
}

void RunTimer() noexcept {
  Store& s = TheStore();
  std::unique_lock<std::mutex> hold(s.lock);
  while (!s.stopping) {
    const Clock::time_point now = Clock::now();
    Gone gone;
    RemoveLocked(s, [&](const Block& b) { return b.lastUse + s.idle <= now; }, kAll, &gone);
    const bool trim = s.trimDue && *s.trimDue <= now;
    if (trim) s.trimDue.reset();
    if (gone.count > 0 || trim) {
      hold.unlock();
      Unmap(gone);
      if (trim) ::malloc_trim(0);
      hold.lock();
      continue;
    }
    std::optional<Clock::time_point> next = s.trimDue;
    for (size_t i = 0; i < s.count; ++i) {
      const Block& b = s.blocks[i];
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
bool TimerRunningLocked(Store& s) noexcept {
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
    Gone gone;
    std::thread timer;
    {
      std::lock_guard<std::mutex> hold(s.lock);
      s.stopping = true;
      RemoveLocked(s, [](const Block&) { return true; }, kAll, &gone);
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

uint64_t KeptMemoryBytes() noexcept {
  Store& s = TheStore();
  std::lock_guard<std::mutex> hold(s.lock);
  return s.bytes;
}

uint64_t GiveBackKeptMemory(uint64_t bytes) noexcept {
  Store& s = TheStore();
  Gone gone;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    // In the order given, which is the order of their last use.
    RemoveLocked(
        s, [](const Block&) { return true; }, [bytes](size_t, uint64_t so_far) { return so_far < bytes; }, &gone);
  }
  Unmap(gone);
  return gone.bytes;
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

void TrimHeapWhenIdle() noexcept {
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
  Gone gone;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    RemoveLocked(s, [this](const Block& b) { return b.pool == id_; }, kAll, &gone);
  }
  Unmap(gone);
}

void* KeptBlocks::Take(size_t least, size_t most, size_t* length) noexcept {
  Store& s = TheStore();
  std::lock_guard<std::mutex> hold(s.lock);
  PostponeTrimLocked(s, Clock::now());
  for (size_t i = s.count; i-- > 0;) {  // the latest first: still in the cache
    const Block b = s.blocks[i];
    if (b.pool != id_ || b.length < least || b.length > most) continue;
    EraseLocked(s, i);
    *length = b.length;
    return b.p;
  }
  return nullptr;
}

void KeptBlocks::Give(void* block, size_t length) noexcept {
  Store& s = TheStore();
  Gone gone;
  bool kept = false;
  {
    std::lock_guard<std::mutex> hold(s.lock);
    const Clock::time_point now = Clock::now();
    PostponeTrimLocked(s, now);
    if (length <= maxBytes_ && maxBlocks_ > 0 && TimerRunningLocked(s)) {
      size_t count = 0;
      uint64_t bytes = 0;
      for (size_t i = 0; i < s.count; ++i) {
        if (s.blocks[i].pool != id_) continue;
        ++count;
        bytes += s.blocks[i].length;
      }
      // The oldest of this pool make room.
      RemoveLocked(
          s, [this](const Block& b) { return b.pool == id_; },
          [&](size_t n, uint64_t freed) { return count - n >= maxBlocks_ || bytes - freed + length > maxBytes_; },
          &gone);
      if (s.count < kStoreBlocks) {
        s.blocks[s.count++] = Block{id_, block, length, now};
        s.bytes += length;
        kept = true;
      }
    }
  }
  if (kept) s.wake.notify_all();
  Unmap(gone);
  if (!kept) ::munmap(block, length);
}

uint64_t KeptBlocks::Bytes() const noexcept {
  Store& s = TheStore();
  std::lock_guard<std::mutex> hold(s.lock);
  uint64_t bytes = 0;
  for (size_t i = 0; i < s.count; ++i) {
    if (s.blocks[i].pool == id_) bytes += s.blocks[i].length;
  }
  return bytes;
}

}  // namespace compat
