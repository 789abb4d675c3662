// Memory kept for reuse: large anonymous mappings that a maker would otherwise take afresh,
// paying a page fault and the kernel's zeroing for every page of every picture. A kept block
// that lies unused for the idle time is let go of by a timer thread of its own, and whoever
// counts the process's memory can ask for kept blocks back at once. Without that thread
// (none could be started, or the process is ending) nothing is kept.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace compat {

// The bytes every pool keeps now.
uint64_t KeptMemoryBytes() noexcept;
// Lets go of kept blocks, the longest unused first, until at least `bytes` have gone or
// none is left; returns the bytes let go of. Nothing here allocates: it serves where memory
// has just run out.
uint64_t GiveBackKeptMemory(uint64_t bytes) noexcept;

inline constexpr std::chrono::milliseconds kDefaultKeptMemoryIdleTime{5000};
// How long a kept block may lie unused before it goes; tests shorten it.
void SetKeptMemoryIdleTime(std::chrono::milliseconds idle);
std::chrono::milliseconds KeptMemoryIdleTime();

// Large heap blocks were freed: once the process has been idle for the idle time (nothing
// kept or taken meanwhile), the heap's free pages are handed back to the system.
void TrimHeapWhenIdle() noexcept;

// One pool of kept mappings, bounded in count and bytes. Its blocks live in a process-wide
// store, so a pool may go (with the library that made it) while the timer runs on.
class KeptBlocks {
 public:
  KeptBlocks(size_t maxBlocks, size_t maxBytes);
  ~KeptBlocks();  // lets go of what it keeps
  KeptBlocks(const KeptBlocks&) = delete;
  KeptBlocks& operator=(const KeptBlocks&) = delete;

  // A kept block of `least` to `most` bytes, the latest kept first, its length in `length`;
  // null when none fits. Its bytes are what its last user left.
  void* Take(size_t least, size_t most, size_t* length) noexcept;
  // Keeps an anonymous mapping of `length` bytes for reuse, making room by letting go of
  // the oldest, or unmaps it when it may not be kept (or no room is left among every pool's
  // blocks). Never fails: destructors give.
  void Give(void* block, size_t length) noexcept;
  uint64_t Bytes() const noexcept;

 private:
  const int id_;
  const size_t maxBlocks_;
  const size_t maxBytes_;
};

}  // namespace compat
