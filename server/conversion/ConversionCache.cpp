#include "server/conversion/ConversionCache.h"

#include <algorithm>

namespace conversion {

ConversionCache::ConversionCache(ConversionBudget* budget, uint64_t capacity, std::chrono::milliseconds lifetime)
    : budget_(budget), capacity_(capacity), lifetime_(lifetime) {}

ConversionCache::~ConversionCache() { Clear(); }

ConversionCache& ConversionCache::Process() {
  static ConversionCache cache(&ConversionBudget::Process());
  return cache;
}

ConversionCache::Claim::~Claim() {
  if (cache_) cache_->Unclaim(key_);
}

ConversionCache::Claim& ConversionCache::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    if (cache_) cache_->Unclaim(key_);
    cache_ = other.cache_;
    key_ = std::move(other.key_);
    other.cache_ = nullptr;
  }
  return *this;
}

void ConversionCache::Claim::Store(ConvertedBytes bytes) {
  if (!cache_) return;
  ConversionCache* cache = cache_;
  cache_ = nullptr;
  cache->Put(key_, std::move(bytes));
}

bool ConversionCache::InFlightLocked(const ConversionKey& key) const {
  return std::find(inFlight_.begin(), inFlight_.end(), key) != inFlight_.end();
}

void ConversionCache::DropExpiredLocked(Clock::time_point now) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    if (it->expires <= now) {
      bytes_ -= it->bytes->size();
      it = entries_.erase(it);
    } else {
      ++it;
    }
  }
}

ConvertedBytes ConversionCache::FindOrClaim(const ConversionKey& key, Claim* claim) {
  *claim = Claim();
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    DropExpiredLocked(Clock::now());
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->key == key) {
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().bytes;
      }
    }
    if (!InFlightLocked(key)) break;
    // The conversion under way ends in a bounded time, kept or not.
    done_.wait(hold);
  }
  inFlight_.push_back(key);
  claim->cache_ = this;
  claim->key_ = key;
  return nullptr;
}

void ConversionCache::Unclaim(const ConversionKey& key) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto it = std::find(inFlight_.begin(), inFlight_.end(), key);
    if (it != inFlight_.end()) inFlight_.erase(it);
  }
  done_.notify_all();
}

void ConversionCache::Put(const ConversionKey& key, ConvertedBytes bytes) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    auto flight = std::find(inFlight_.begin(), inFlight_.end(), key);
    if (flight != inFlight_.end()) inFlight_.erase(flight);
    const uint64_t size = bytes ? bytes->size() : 0;
    if (bytes && size <= capacity_) {
      DropExpiredLocked(Clock::now());
      while (!entries_.empty() && bytes_ + size > capacity_) {
        bytes_ -= entries_.back().bytes->size();
        entries_.pop_back();
      }
      // Kept only when the budget has room now: the cache never makes a conversion wait.
      ConversionBudget::Reservation held = budget_ ? budget_->TryReserve(size) : ConversionBudget::Reservation();
      if (!budget_ || held.Bytes() == size) {
        entries_.push_front(Entry{key, std::move(bytes), Clock::now() + lifetime_, std::move(held)});
        bytes_ += size;
      }
    }
  }
  done_.notify_all();
}

void ConversionCache::Clear() {
  std::lock_guard<std::mutex> hold(lock_);
  entries_.clear();
  bytes_ = 0;
}

uint64_t ConversionCache::BytesKept() const {
  std::lock_guard<std::mutex> hold(lock_);
  return bytes_;
}

}  // namespace conversion
