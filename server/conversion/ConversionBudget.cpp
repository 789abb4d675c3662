#include "server/conversion/ConversionBudget.h"

#include <algorithm>
#include <utility>

#include "compat/gdi/dib_layout.h"
#include "compat/kernel/kept_memory.h"

namespace conversion {

ConversionBudget::ConversionBudget(uint64_t capacity, KeptMemory kept)
    : capacity_(capacity > 0 ? capacity : 1), kept_(std::move(kept)) {}

ConversionBudget& ConversionBudget::Process() {
  static ConversionBudget budget(kDefaultCapacity, KeptMemory{&compat::KeptMemoryBytes, &compat::GiveBackKeptMemory});
  return budget;
}

uint64_t ConversionBudget::KeptBytes() const { return kept_.bytes ? kept_.bytes() : 0; }

bool ConversionBudget::MakeRoomInKept(std::unique_lock<std::mutex>& hold, uint64_t bytes) {
  if (!kept_.giveBack) return false;
  const uint64_t kept = KeptBytes();
  const uint64_t held = inUse_ + kept + bytes;
  if (kept == 0 || held <= capacity_) return false;
  // Kept blocks are unmapped without the lock: that takes a while for a photo's.
  hold.unlock();
  kept_.giveBack(std::min(kept, held - capacity_));
  hold.lock();
  return true;
}

ConversionBudget::Reservation::Reservation(Reservation&& other) noexcept
    : budget_(other.budget_), bytes_(other.bytes_), result_(other.result_) {
  other.budget_ = nullptr;
  other.bytes_ = 0;
  other.result_ = false;
}

ConversionBudget::Reservation& ConversionBudget::Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    Release();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    result_ = other.result_;
    other.budget_ = nullptr;
    other.bytes_ = 0;
    other.result_ = false;
  }
  return *this;
}

void ConversionBudget::Reservation::ShrinkTo(uint64_t bytes) {
  if (budget_ == nullptr || bytes >= bytes_) return;
  budget_->Give(bytes_ - bytes, result_);
  bytes_ = bytes;
  if (bytes_ == 0) {
    budget_ = nullptr;
    result_ = false;
  }
}

void ConversionBudget::Reservation::MarkResult() {
  if (budget_ == nullptr || result_) return;
  {
    std::lock_guard<std::mutex> hold(budget_->lock_);
    budget_->results_ += bytes_;
  }
  result_ = true;
  budget_->changed_.notify_all();
}

// A waiter's place in the line, its only owner: however the wait ends (taken, cancelled, or
// an exception from what gives way), the place goes and the next waiter is woken.
class ConversionBudget::Ticket {
 public:
  // With the budget's lock held; a push that fails leaves nobody in line.
  Ticket(ConversionBudget& budget, std::unique_lock<std::mutex>& hold)
      : budget_(budget), hold_(hold), id_(budget.nextTicket_++) {
    budget_.waiting_.push_back(id_);
  }
  ~Ticket() {
    if (!inLine_) return;
    if (!hold_.owns_lock()) hold_.lock();
    Leave();
  }
  Ticket(const Ticket&) = delete;
  Ticket& operator=(const Ticket&) = delete;

  bool First() const { return budget_.waiting_.front() == id_; }
  // With the lock held.
  void Leave() noexcept {
    budget_.waiting_.remove(id_);
    inLine_ = false;
    budget_.changed_.notify_all();
  }

 private:
  ConversionBudget& budget_;
  std::unique_lock<std::mutex>& hold_;
  const uint64_t id_;
  bool inLine_ = true;
};

std::optional<ConversionBudget::Reservation> ConversionBudget::Reserve(uint64_t bytes, WaitCancel* cancel) {
  WaitCancel::Registration registered(cancel, &lock_, &changed_);
  std::unique_lock<std::mutex> hold(lock_);
  const bool whole = bytes >= capacity_;
  bytes = std::min(bytes, capacity_);
  Ticket ticket(*this, hold);
  // Served in order, so a large request is not starved by a stream of small ones.
  bool reclaim = true;
  bool askedKept = false;
  for (;;) {
    const bool first = ticket.First();
    if (first && !askedKept && inUse_ + KeptBytes() + bytes > capacity_) {
      // What is kept for speed gives way before anyone waits. Asked once per turn: what it
      // comes to keep meanwhile was freed by conversions counted until then.
      askedKept = true;
      if (MakeRoomInKept(hold, bytes)) continue;
    }
    // A picture larger than the budget runs beside finished results, once what a cache keeps
    // has been let go.
    if (first && (inUse_ + bytes <= capacity_ || (whole && !reclaim && inUse_ == results_))) break;
    if (cancel && cancel->Cancelled()) return std::nullopt;
    if (first && reclaim) {
      // What is kept for later gives way; what it frees comes back through Give.
      hold.unlock();
      Reclaim();
      hold.lock();
      reclaim = false;
      continue;
    }
    changed_.wait(hold);
    reclaim = true;
    askedKept = false;
  }
  ticket.Leave();
  inUse_ += bytes;
  peak_ = std::max(peak_, inUse_);
  return bytes > 0 ? Reservation(this, bytes) : Reservation();
}

ConversionBudget::Reservation ConversionBudget::TryReserve(uint64_t bytes) {
  std::unique_lock<std::mutex> hold(lock_);
  if (bytes == 0 || !waiting_.empty() || inUse_ + bytes > capacity_) return {};
  // Never waits, but what is kept for speed may give way.
  if (MakeRoomInKept(hold, bytes) && (!waiting_.empty() || inUse_ + bytes > capacity_)) return {};
  inUse_ += bytes;
  peak_ = std::max(peak_, inUse_);
  return Reservation(this, bytes);
}

int ConversionBudget::AddReclaimer(Reclaimer reclaimer) {
  std::lock_guard<std::mutex> hold(reclaimersLock_);
  reclaimers_.emplace_back(++nextReclaimer_, std::move(reclaimer));
  return nextReclaimer_;
}

void ConversionBudget::RemoveReclaimer(int id) {
  std::lock_guard<std::mutex> hold(reclaimersLock_);
  reclaimers_.remove_if([id](const auto& r) { return r.first == id; });
}

void ConversionBudget::Reclaim() {
  std::lock_guard<std::mutex> hold(reclaimersLock_);
  for (auto& [id, reclaim] : reclaimers_) reclaim();
}

void ConversionBudget::Give(uint64_t bytes, bool result) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    inUse_ -= std::min(bytes, inUse_);
    if (result) results_ -= std::min(bytes, results_);
  }
  changed_.notify_all();
}

uint64_t ConversionBudget::Capacity() const {
  std::lock_guard<std::mutex> hold(lock_);
  return capacity_;
}

void ConversionBudget::SetCapacity(uint64_t capacity) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    capacity_ = capacity > 0 ? capacity : 1;
  }
  changed_.notify_all();
}

uint64_t ConversionBudget::InUse() const {
  std::lock_guard<std::mutex> hold(lock_);
  return inUse_;
}

uint64_t ConversionBudget::PeakInUse() const {
  std::lock_guard<std::mutex> hold(lock_);
  return peak_;
}

void ConversionBudget::ResetPeak() {
  std::lock_guard<std::mutex> hold(lock_);
  peak_ = inUse_;
}

namespace {

// Rows of a device-independent bitmap are padded to 4 bytes.
uint64_t BitmapBytes(int64_t width, int64_t height, int bitsPerPixel) {
  if (width <= 0 || height <= 0) return 0;
  return static_cast<uint64_t>(compat::gdi::DibStride(width, bitsPerPixel)) * static_cast<uint64_t>(height);
}

// Pictures of 8 bits or fewer may still decode to 24; deeper ones keep their depth, and one
// with alpha takes 32 however few bits it stores.
uint64_t DecodedBytes(const ConversionFacts& f) {
  const int decodedBits = std::max(f.alpha ? 32 : 24, (std::max(f.bitsPerPixel, 0) + 7) / 8 * 8);
  return BitmapBytes(f.width, f.height, decodedBits);
}

}  // namespace

uint64_t ConversionBytes(const ConversionFacts& f) {
  const uint64_t decoded = DecodedBytes(f);
  const uint64_t stretched = BitmapBytes(f.fittedWidth, f.fittedHeight, 24);
  // A JPEG rarely outgrows its raw pixels; its headers and Exif block come on top.
  const uint64_t encoded = stretched + (128u << 10);
  // The file itself is not counted: the decode reads it through a shared read-only view, whose
  // pages the kernel can drop again, so a large sparse file costs only what is touched.
  uint64_t total = decoded + stretched + 2 * encoded;
  if (f.turned) total += decoded;
  return total;
}

uint64_t SpareWhileDecoding(const ConversionFacts& f, uint64_t reserved) {
  const uint64_t decoded = DecodedBytes(f);
  const uint64_t held = f.turned ? 2 * decoded : decoded;
  return reserved > held ? reserved - held : 0;
}

DecodeLoan::DecodeLoan(ConversionBudget& budget, uint64_t spare) : budget_(budget), spare_(spare) {}

uint64_t DecodeLoan::Borrowed() const {
  uint64_t total = 0;
  for (const auto& r : borrowed_) total += r.Bytes();
  return total;
}

bool DecodeLoan::Take(uint64_t bytes) noexcept {
  const uint64_t have = spare_ + Borrowed();
  if (bytes <= have && lent_ <= have - bytes) {
    lent_ += bytes;
    return true;
  }
  for (auto& r : borrowed_) {
    if (r.Bytes() != 0) continue;
    r = budget_.TryReserve(lent_ + bytes - have);
    if (r.Bytes() == 0) return false;
    lent_ += bytes;
    return true;
  }
  return false;
}

void DecodeLoan::Give(uint64_t bytes) noexcept {
  lent_ -= std::min(bytes, lent_);
  if (lent_ <= spare_)
    for (auto& r : borrowed_) r.Release();
}

}  // namespace conversion
