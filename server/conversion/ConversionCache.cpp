#include "server/conversion/ConversionCache.h"

#include <algorithm>

#include "compat/kernel/kept_memory.h"

namespace conversion {

namespace {

// The bytes with the reservation that counts them, freed together with the last holder.
struct Counted {
  ConvertedBytes bytes;
  ConversionBudget::Reservation held;
};

}  // namespace

ConversionCache::ConversionCache(ConversionBudget* budget, uint64_t capacity, std::chrono::milliseconds lifetime)
    : budget_(budget), capacity_(capacity), lifetime_(lifetime) {
  if (budget_) reclaimer_ = budget_->AddReclaimer([this] { GiveWay(); });
}

ConversionCache::~ConversionCache() {
  if (budget_) budget_->RemoveReclaimer(reclaimer_);
  {
    std::lock_guard<std::mutex> hold(lock_);
    stopping_ = true;
  }
  expiry_.notify_all();
  if (expirer_.joinable()) expirer_.join();
  Clear();
}

ConversionCache& ConversionCache::Process() {
  static ConversionCache cache(&ConversionBudget::Process());
  return cache;
}

ConversionCache::Claim::~Claim() {
  if (cache_) cache_->Unclaim(place_);
}

ConversionCache::Claim& ConversionCache::Claim::operator=(Claim&& other) noexcept {
  if (this != &other) {
    if (cache_) cache_->Unclaim(place_);
    cache_ = other.cache_;
    place_ = other.place_;
    other.cache_ = nullptr;
  }
  return *this;
}

ConvertedBytes ConversionCache::Claim::Store(ConvertedBytes bytes) {
  if (!cache_) return nullptr;
  ConversionCache* cache = cache_;
  cache_ = nullptr;
  return cache->Put(place_, std::move(bytes));
}

bool ConversionCache::InFlightLocked(const ConversionKey& key) const {
  return std::find(inFlight_.begin(), inFlight_.end(), key) != inFlight_.end();
}

void ConversionCache::DropExpiredLocked(Clock::time_point now, std::list<Entry>* dropped) {
  for (auto it = entries_.begin(); it != entries_.end();) {
    auto next = std::next(it);
    if (it->expires <= now) {
      bytes_ -= it->bytes->size();
      dropped->splice(dropped->end(), entries_, it);
    }
    it = next;
  }
}

ConvertedBytes ConversionCache::FindOrClaim(const ConversionKey& key, Claim* claim, WaitCancel* cancel) {
  *claim = Claim();
  std::list<Entry> dropped;  // let go of after the lock
  WaitCancel::Registration registered(cancel, &lock_, &done_);
  std::unique_lock<std::mutex> hold(lock_);
  for (;;) {
    DropExpiredLocked(Clock::now(), &dropped);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->key == key) {
        entries_.splice(entries_.begin(), entries_, it);
        return entries_.front().bytes;
      }
    }
    if (!InFlightLocked(key)) break;
    if (cancel && cancel->Cancelled()) return nullptr;
    // The conversion under way ends in a bounded time, kept or not.
    done_.wait(hold);
  }
  // The place is made before it is put in line, and once it is in, nothing that can fail is
  // left before the claim holds it.
  std::list<ConversionKey> place;
  place.push_back(key);
  claim->place_ = place.begin();
  inFlight_.splice(inFlight_.end(), place);
  claim->cache_ = this;
  return nullptr;
}

void ConversionCache::Unclaim(Place place) {
  std::list<ConversionKey> ended;  // let go of after the lock
  {
    std::lock_guard<std::mutex> hold(lock_);
    ended.splice(ended.end(), inFlight_, place);
  }
  done_.notify_all();
}

ConvertedBytes ConversionCache::Put(Place place, ConvertedBytes bytes) {
  // Those waiting for this conversion hear of its end even when keeping it failed.
  struct Notify {
    ConversionCache* cache;
    ~Notify() {
      cache->done_.notify_all();
      cache->expiry_.notify_all();
    }
  } notify{this};
  std::list<ConversionKey> ended;
  std::list<Entry> dropped;
  ConvertedBytes kept;
  // Keeping the result is for speed only: a shortage here leaves it not kept.
  try {
    std::lock_guard<std::mutex> hold(lock_);
    ended.splice(ended.end(), inFlight_, place);
    const uint64_t size = bytes ? bytes->size() : 0;
    if (bytes && size <= capacity_ && !stopping_) {
      DropExpiredLocked(Clock::now(), &dropped);
      while (!entries_.empty() && bytes_ + size > capacity_) {
        bytes_ -= entries_.back().bytes->size();
        dropped.splice(dropped.end(), entries_, std::prev(entries_.end()));
      }
      // Kept only when the budget has room now and nobody waits for it: the cache never
      // makes a conversion wait.
      ConversionBudget::Reservation held = budget_ ? budget_->TryReserve(size) : ConversionBudget::Reservation();
      held.MarkResult();
      if (!budget_ || held.Bytes() == size) {
        auto counted = std::make_shared<Counted>(Counted{bytes, std::move(held)});
        kept = ConvertedBytes(counted, counted->bytes.get());
        entries_.push_front(Entry{std::move(ended.front()), kept, Clock::now() + lifetime_});
        bytes_ += size;
        try {
          if (!expirer_.joinable()) expirer_ = std::thread([this] { Expire(); });
        } catch (...) {
          // No thread to spare: kept results still expire as later ones are put.
        }
      }
    }
  } catch (const std::bad_alloc&) {
    kept = nullptr;
  }
  return kept;
}

void ConversionCache::GiveWay() {
  std::list<Entry> dropped;
  std::lock_guard<std::mutex> hold(lock_);
  dropped.splice(dropped.end(), entries_);
  bytes_ = 0;
}

void ConversionCache::Expire() {
  std::unique_lock<std::mutex> hold(lock_);
  while (!stopping_) {
    std::list<Entry> dropped;
    DropExpiredLocked(Clock::now(), &dropped);
    if (!dropped.empty()) {
      hold.unlock();
      dropped.clear();
      // Results are heap blocks: once the process is quiet, their pages go back too.
      compat::TrimHeapWhenIdle();
      hold.lock();
      continue;
    }
    if (entries_.empty()) {
      expiry_.wait(hold);
    } else {
      Clock::time_point soonest = entries_.front().expires;
      for (const Entry& e : entries_) soonest = std::min(soonest, e.expires);
      expiry_.wait_until(hold, soonest);
    }
  }
}

void ConversionCache::Clear() {
  std::list<Entry> dropped;
  std::lock_guard<std::mutex> hold(lock_);
  dropped.splice(dropped.end(), entries_);
  bytes_ = 0;
}

uint64_t ConversionCache::BytesKept() const {
  std::lock_guard<std::mutex> hold(lock_);
  return bytes_;
}

}  // namespace conversion
