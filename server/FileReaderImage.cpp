#include "server/FileReaderImage.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <optional>

#include "compat/kernel/kept_memory.h"
#include "compat/kernel/kernel.h"
#include "server/base/OutsideObjects.h"
#include "server/conversion/ConversionBudget.h"
#include "server/conversion/ConversionCache.h"
#include "server/conversion/ImageConverter.h"

namespace {

// Well past the coarsest tick a file system stamps with (10 ms).
constexpr int64_t kSettledNs = 100'000'000;

// A step of a conversion that failed for lack of memory is tried once more after what is
// kept for speed was given back: kept memory gives way to a real shortage as it does to the
// budget's count.
template <class Step>
HRESULT GivingWayToShortage(Step step) {
  HRESULT hr = step();
  if (hr == E_OUTOFMEMORY && compat::GiveBackKeptMemory(UINT64_MAX) > 0) hr = step();
  return hr;
}

bool IsSettled(const FILE_IDENTITY& identity) {
  const int64_t now = std::chrono::duration_cast<std::chrono::nanoseconds>(
                          std::chrono::system_clock::now().time_since_epoch())
                          .count();
  return now - std::max(identity.modifiedNs, identity.changedNs) > kSettledNs;
}

}  // namespace

CFileReaderImage::CFileReaderImage(const VARIANT& source, IMediaFormat* format,
                                   std::shared_ptr<conversion::WaitCancel> waits)
    : waits_(std::move(waits)) {
  if (!format) Raise(E_POINTER);
  mimeType_ = GetText(format, &IMediaFormat::get_MimeType);
  profile_ = GetText(format, &IMediaFormat::get_ProfileName);
  converter_.reset(new (std::nothrow) CImageConverter);
  if (!converter_) Raise(E_OUTOFMEMORY);
  Raise(converter_->Load(source, CImageConverter::LoadModeInspected));
  if (converter_->NeedsConversion(mimeType_, profile_)) {
    ConvertOnce(source);
    return;
  }
  Raise(converter_->Convert(mimeType_, profile_));
}

void CFileReaderImage::ConvertOnce(const VARIANT& source) {
  using conversion::ConversionBudget;
  using conversion::ConversionCache;
  ConversionBudget& budget = ConversionBudget::Process();

  // A source whose identity cannot be read (a file section, say) is converted every time, as
  // is one written within the file system's clock tick: a second write in the same tick
  // could leave its size and stamps as they were.
  conversion::ConversionKey key{{}, mimeType_, profile_};
  const FILE_IDENTITY* inspected = converter_->GetSourceIdentity();
  if (inspected) key.file = *inspected;
  const bool known = inspected && IsSettled(key.file);
  ConversionCache::Claim claim;
  if (known) {
    // A kept conversion counts itself in the budget while it is held: taking it waits for
    // nothing.
    if (conversion::ConvertedBytes kept = ConversionCache::Process().FindOrClaim(key, &claim, waits_.get())) {
      converted_ = std::move(kept);
      converter_.reset();
      return;
    }
    if (!claim) Raise(E_ABORT);
  }

  conversion::ConversionFacts facts;
  int32_t width = 0, height = 0;
  converter_->GetResolution(&width, &height);
  facts.width = width;
  facts.height = height;
  facts.bitsPerPixel = converter_->GetColorDepth();
  facts.alpha = converter_->HasAlpha();
  facts.turned = converter_->GetOrientation() != 1;
  int32_t fittedWidth = 0, fittedHeight = 0;
  converter_->FitToProfile(profile_, &fittedWidth, &fittedHeight);
  facts.fittedWidth = fittedWidth;
  facts.fittedHeight = fittedHeight;
  std::optional<ConversionBudget::Reservation> reserved = budget.Reserve(conversion::ConversionBytes(facts), waits_.get());
  if (!reserved) Raise(E_ABORT);
  ConversionBudget::Reservation reservation = std::move(*reserved);

  {
    // What the decode holds beyond its bitmap is counted too, before it is taken.
    const conversion::DecodeLoan loan(budget, conversion::SpareWhileDecoding(facts, reservation.Bytes()));
    Raise(GivingWayToShortage([&] { return converter_->Load(source, CImageConverter::LoadModeDecoded); }));
  }
  // Kept only when the file the decode read is the one inspected, unchanged meanwhile.
  const FILE_IDENTITY* decoded = converter_->GetSourceIdentity();
  const bool unchanged = decoded && *decoded == key.file;
  Raise(GivingWayToShortage([&] { return converter_->Convert(mimeType_, profile_); }));
  const int64_t size = converter_->GetSize();
  if (size < 0) Raise(E_FAIL);
  std::shared_ptr<std::vector<uint8_t>> bytes;
  Raise(GivingWayToShortage([&] {
    try {
      bytes = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(size));
    } catch (const std::bad_alloc&) {
      return E_OUTOFMEMORY;
    }
    return S_OK;
  }));
  size_t got = 0;
  while (got < bytes->size()) {
    const int32_t n = converter_->Read(bytes->data() + got, static_cast<int32_t>(std::min<size_t>(bytes->size() - got, 1u << 30)));
    if (n <= 0) Raise(E_FAIL);
    got += static_cast<size_t>(n);
  }
  // The decoded picture and the encoder's stream go; only the encoded bytes stay held.
  converter_.reset();
  reservation.ShrinkTo(bytes->size());
  reservation.MarkResult();
  held_ = std::move(reservation);
  converted_ = std::move(bytes);

  if (known && unchanged) {
    if (conversion::ConvertedBytes kept = claim.Store(converted_)) {
      converted_ = std::move(kept);
      held_.Release();  // counted once, by the kept bytes
    }
  }
}

CFileReaderImage::~CFileReaderImage() = default;

LONGLONG CFileReaderImage::GetSize() {
  if (converted_) return static_cast<LONGLONG>(converted_->size());
  return converter_->GetSize();
}

void CFileReaderImage::Seek(LONGLONG offset) {
  if (converted_) {
    // The picture is never sought past its end.
    const auto size = static_cast<LONGLONG>(converted_->size());
    position_ = static_cast<size_t>(offset < 0 ? 0 : (offset > size ? size : offset));
    return;
  }
  converter_->Seek(offset);
}

LONG CFileReaderImage::Read(LONG count, BYTE* buffer, bool& end) {
  end = false;
  CheckReadArguments(count, buffer);
  int32_t read = 0;
  if (converted_) {
    const size_t rest = converted_->size() - position_;
    read = static_cast<int32_t>(std::min<size_t>(rest, count > 0 ? static_cast<size_t>(count) : 0));
    if (read > 0) std::memcpy(buffer, converted_->data() + position_, static_cast<size_t>(read));
    position_ += static_cast<size_t>(read);
  } else {
    read = converter_->Read(buffer, count);
  }
  if (read <= 0) {
    end = true;
    return 0;
  }
  return read;
}
