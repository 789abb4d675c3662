// Converted pictures kept a short time, so that a burst of requests for one form (a HEAD,
// then a GET, then ranges, or several clients) makes it once. Entries are keyed by the
// file's identity taken from an open descriptor, so a changed file never meets the old
// conversion, and the bytes kept are bounded and counted in the conversion budget. They give
// way when a conversion waits for room, and expire on their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "compat/kernel/files.h"
#include "server/conversion/ConversionBudget.h"
#include "server/conversion/WaitCancel.h"

namespace conversion {

using ConvertedBytes = std::shared_ptr<const std::vector<uint8_t>>;

struct ConversionKey {
  FILE_IDENTITY file{};
  std::u16string mimeType;
  std::u16string profile;
  bool operator==(const ConversionKey& other) const {
    return file == other.file && mimeType == other.mimeType && profile == other.profile;
  }
};

class ConversionCache {
 public:
  static constexpr uint64_t kDefaultCapacity = 64ull << 20;
  static constexpr std::chrono::milliseconds kDefaultLifetime{10000};

  ConversionCache(ConversionBudget* budget, uint64_t capacity = kDefaultCapacity,
                  std::chrono::milliseconds lifetime = kDefaultLifetime);
  ~ConversionCache();
  ConversionCache(const ConversionCache&) = delete;
  ConversionCache& operator=(const ConversionCache&) = delete;

  // The one of the process, counted in ConversionBudget::Process().
  static ConversionCache& Process();

  // The right to make the conversion of a key while others asking for it wait. Storing a
  // result hands it to them; a claim dropped without one lets the next of them try. A claim
  // holds its own place in the line of conversions under way, so that its end takes out
  // exactly that place, whatever failed.
  class Claim {
   public:
    Claim() = default;
    Claim(Claim&& other) noexcept : cache_(other.cache_), place_(other.place_) { other.cache_ = nullptr; }
    // Gives up the claim held before, as dropping it would.
    Claim& operator=(Claim&& other) noexcept;
    ~Claim();
    explicit operator bool() const { return cache_ != nullptr; }
    // The same bytes as the cache hands them out, counted in the budget until the last
    // holder lets go; null when they are not kept (also when keeping them ran short).
    ConvertedBytes Store(ConvertedBytes bytes);

   private:
    friend class ConversionCache;
    ConversionCache* cache_ = nullptr;
    std::list<ConversionKey>::iterator place_{};
  };

  // The kept conversion of the key, or, when there is none, the claim to make it (after
  // waiting for a conversion of the same key already under way). Exactly one is set, unless
  // `cancel` ended the wait: then neither. A kept conversion stays counted in the budget
  // while anyone holds it, kept or given way; taking it waits for nothing.
  ConvertedBytes FindOrClaim(const ConversionKey& key, Claim* claim, WaitCancel* cancel = nullptr);

  void Clear();
  uint64_t BytesKept() const;
  uint64_t Capacity() const { return capacity_; }

 private:
  using Clock = std::chrono::steady_clock;
  struct Entry {
    ConversionKey key;
    ConvertedBytes bytes;  // holds the reservation that counts it
    Clock::time_point expires;
  };

  using Place = std::list<ConversionKey>::iterator;
  ConvertedBytes Put(Place place, ConvertedBytes bytes);
  void Unclaim(Place place);
  // Moves the expired entries out, to be let go of without the lock.
  void DropExpiredLocked(Clock::time_point now, std::list<Entry>* dropped);
  bool InFlightLocked(const ConversionKey& key) const;
  void GiveWay();
  void Expire();

  ConversionBudget* budget_;
  const uint64_t capacity_;
  const std::chrono::milliseconds lifetime_;
  mutable std::mutex lock_;
  std::condition_variable done_;
  std::list<Entry> entries_;  // most recently used first
  uint64_t bytes_ = 0;
  std::list<ConversionKey> inFlight_;  // list nodes: a claim's place stays where it is
  int reclaimer_ = 0;
  std::condition_variable expiry_;
  bool stopping_ = false;
  std::thread expirer_;  // started with the first kept entry
};

}  // namespace conversion
