// The memory that picture conversions in flight may hold, counted in bytes. A conversion
// reserves everything it will hold before it decodes, in one step, so no conversion ever
// waits while it holds part of the budget and waiters cannot deadlock one another. A
// request that does not fit waits its turn (first come, first served); none fails for it,
// but its wait can be cancelled. What a cache keeps gives way to a waiting conversion.
// Memory kept for speed outside the budget's reservations (the pixel blocks and file copies
// kept for reuse) is counted with them, and is the first to give way.
#pragma once

#include <array>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>

#include "imagelib/core/DecodeScratch.h"
#include "server/conversion/WaitCancel.h"

namespace conversion {

class ConversionBudget {
 public:
  // Enough for three 48-megapixel photos at once while keeping the process well under 1 GiB.
  static constexpr uint64_t kDefaultCapacity = 512ull << 20;

  // What is kept for speed elsewhere: how many bytes it holds now, and a call that lets go
  // of at least the given bytes if it holds them (returning what went). Neither may call
  // back into the budget.
  struct KeptMemory {
    std::function<uint64_t()> bytes;
    std::function<uint64_t(uint64_t)> giveBack;
  };

  explicit ConversionBudget(uint64_t capacity = kDefaultCapacity, KeptMemory kept = {});
  ConversionBudget(const ConversionBudget&) = delete;
  ConversionBudget& operator=(const ConversionBudget&) = delete;

  // The one every conversion of the process shares; it counts what the graphics and file
  // layers keep for reuse.
  static ConversionBudget& Process();

  class Reservation {
   public:
    Reservation() = default;
    Reservation(Reservation&& other) noexcept;
    Reservation& operator=(Reservation&& other) noexcept;
    ~Reservation() { Release(); }
    uint64_t Bytes() const { return bytes_; }
    // Gives back what is no longer held; never waits.
    void ShrinkTo(uint64_t bytes);
    void Release() { ShrinkTo(0); }
    // What is left is a finished result waiting to be served: still counted, but a picture
    // larger than the whole budget does not wait for it, as its reader may be paused for long.
    void MarkResult();

   private:
    friend class ConversionBudget;
    Reservation(ConversionBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ConversionBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
    bool result_ = false;
  };

  // Waits until the amount fits. An amount larger than the whole budget is taken as the
  // whole budget: such a picture runs alone among conversions, beside finished results only,
  // but it runs.
  Reservation Reserve(uint64_t bytes) { return *Reserve(bytes, nullptr); }
  // The same, or nothing once `cancel` is cancelled (at once when it already is and the
  // amount does not fit now).
  std::optional<Reservation> Reserve(uint64_t bytes, WaitCancel* cancel);
  // Takes the amount only when it fits now and nobody is waiting; an empty reservation
  // otherwise.
  Reservation TryReserve(uint64_t bytes);

  uint64_t Capacity() const;
  // Tests size the budget to see waiting; only while nothing is reserved.
  void SetCapacity(uint64_t capacity);
  uint64_t InUse() const;  // what reservations hold, without what is kept elsewhere
  uint64_t KeptBytes() const;
  uint64_t PeakInUse() const;
  void ResetPeak();

  // Called, without the budget's lock, whenever the first waiter finds no room: it lets go
  // of what can be let go (a cache's kept results). Removing one waits for a call under way.
  using Reclaimer = std::function<void()>;
  int AddReclaimer(Reclaimer reclaimer);
  void RemoveReclaimer(int id);

 private:
  class Ticket;
  void Give(uint64_t bytes, bool result);
  void Reclaim();
  // Asks what is kept elsewhere to let go of enough for `bytes` more to fit, if it holds
  // that much. Called with the lock held; returns with it held, having released it meanwhile
  // when anything was asked for. True when it asked.
  bool MakeRoomInKept(std::unique_lock<std::mutex>& hold, uint64_t bytes);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  uint64_t capacity_;
  const KeptMemory kept_;
  uint64_t inUse_ = 0;
  uint64_t results_ = 0;          // the part of inUse_ that finished results hold
  uint64_t peak_ = 0;
  uint64_t nextTicket_ = 0;       // handed to each waiter in turn
  std::list<uint64_t> waiting_;   // their tickets, first come first; the head may take next
  std::mutex reclaimersLock_;     // taken before the budget's lock, never after
  std::list<std::pair<int, Reclaimer>> reclaimers_;
  int nextReclaimer_ = 0;
};

// What a conversion knows of its picture before decoding it.
struct ConversionFacts {
  int64_t width = 0, height = 0;  // as stored
  int bitsPerPixel = 24;          // as inspected
  bool alpha = false;             // decodes to 32 bits a pixel whatever its depth
  bool turned = false;            // an Exif orientation makes a turned copy
  int64_t fittedWidth = 0, fittedHeight = 0;
};

// Everything the conversion holds at its peak: the file's bytes, the decoded bitmap, the
// turned copy, the stretched picture, the encoded result and the copy the reader keeps.
uint64_t ConversionBytes(const ConversionFacts& facts);
// Of a reservation of `reserved` bytes for the picture, what the steps after its decode hold
// (the stretched picture, its encoding): unused while it decodes.
uint64_t SpareWhileDecoding(const ConversionFacts& facts, uint64_t reserved);

// While it lives, the decodes of this thread take what they hold beyond their bitmaps (read
// buffers, pieces of a file) first from what their reservation keeps spare for later steps,
// then from what the budget has free at that moment. It never waits, as a conversion holding
// part of the budget must not: what does not fit is refused, and the decode fails as a
// shortage.
class DecodeLoan : private DecodeScratch::Account {
 public:
  DecodeLoan(ConversionBudget& budget, uint64_t spare);
  DecodeLoan(const DecodeLoan&) = delete;
  DecodeLoan& operator=(const DecodeLoan&) = delete;
  // What the budget lent beyond the spare, now.
  uint64_t Borrowed() const;

 private:
  bool Take(uint64_t bytes) noexcept override;
  void Give(uint64_t bytes) noexcept override;

  ConversionBudget& budget_;
  const uint64_t spare_;
  uint64_t lent_ = 0;
  std::array<ConversionBudget::Reservation, 4> borrowed_;
  const DecodeScratch::Scope scope_{this};  // last: in place once the rest is
};

}  // namespace conversion
