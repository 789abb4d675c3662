// The memory that picture conversions in flight may hold, counted in bytes. A conversion
// reserves everything it will hold before it decodes, in one step, so no conversion ever
// waits while it holds part of the budget and waiters cannot deadlock one another. A
// request that does not fit waits its turn (first come, first served); none fails for it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace conversion {

class ConversionBudget {
 public:
  // Enough for three 48-megapixel photos at once while keeping the process well under 1 GiB.
  static constexpr uint64_t kDefaultCapacity = 512ull << 20;

  explicit ConversionBudget(uint64_t capacity = kDefaultCapacity);
  ConversionBudget(const ConversionBudget&) = delete;
  ConversionBudget& operator=(const ConversionBudget&) = delete;

  // The one every conversion of the process shares.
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

   private:
    friend class ConversionBudget;
    Reservation(ConversionBudget* budget, uint64_t bytes) : budget_(budget), bytes_(bytes) {}
    ConversionBudget* budget_ = nullptr;
    uint64_t bytes_ = 0;
  };

  // Waits until the amount fits. An amount larger than the whole budget is taken as the
  // whole budget: such a picture runs alone, but it runs.
  Reservation Reserve(uint64_t bytes);
  // Takes the amount only when it fits now and nobody is waiting; an empty reservation
  // otherwise.
  Reservation TryReserve(uint64_t bytes);

  uint64_t Capacity() const;
  // Tests size the budget to see waiting; only while nothing is reserved.
  void SetCapacity(uint64_t capacity);
  uint64_t InUse() const;
  uint64_t PeakInUse() const;
  void ResetPeak();

 private:
  void Give(uint64_t bytes);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  uint64_t capacity_;
  uint64_t inUse_ = 0;
  uint64_t peak_ = 0;
  uint64_t nextTicket_ = 0;  // handed to each waiter in turn
  uint64_t serving_ = 0;     // the ticket whose holder may take next
};

// What a conversion knows of its picture before decoding it.
struct ConversionFacts {
  int64_t width = 0, height = 0;  // as stored
  int bitsPerPixel = 24;          // as inspected
  int64_t fileBytes = 0;
  bool turned = false;            // an Exif orientation makes a turned copy
  int64_t fittedWidth = 0, fittedHeight = 0;
};

// Everything the conversion holds at its peak: the file's bytes, the decoded bitmap, the
// turned copy, the stretched picture, the encoded result and the copy the reader keeps.
uint64_t ConversionBytes(const ConversionFacts& facts);

}  // namespace conversion
