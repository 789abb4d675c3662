/*
 * Turns frames of a video file into the bitmap of a TImage by way of a version-specific adapter.
 * SetSource opens the path, records the video's figures as members and properties, and works out
 * the display size. Load and LoadNextFrame then fit the bitmap to that size, announce the output
 * format to the library and have it write one frame straight into the pixels. These steps share
 * the display size, the current frame and the source's top-down flag, and a frame read fails
 * unless a media object is open.
 */
#include "imagelib/movie/TImageKorrima.h"

#include <cstring>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/kernel/kernel.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/movie/TKorrimaMediaObjectManager.h"

namespace {

constexpr const char16_t* kExtensions[] = {u"mpg", u"mpeg", u"mpe", u"m2p", u"m2v", u"m2t", u"m1p",
                                           u"m1v", u"avi", u"dv", u"mmv", u"m2ts", u"mts"};
constexpr int kExtensionCount = sizeof kExtensions / sizeof kExtensions[0];

// The library's kind for video whose 576- and 288-line pictures are shown at 480 and 240.
constexpr int32_t kVideoKindScaledLines = 1;

// A missing path and a directory both give false, so neither is handed to the library.
bool IsPlainFile(const char16_t* path) {
  const DWORD attributes = GetFileAttributesW(path);
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

void FlipRowsVertically(TImage* image) {
  if (!image || !image->IsValid()) return;
  auto* bits = static_cast<uint8_t*>(image->GetBits());
  if (!bits) return;
  const size_t stride = static_cast<uint32_t>(image->GetStride());
  const int32_t height = image->GetHeight();
  std::vector<uint8_t> row(stride);
  // The two indexes meet in the middle, so an odd middle row stays put: with 5 rows, 0 swaps with
  // 4 and 1 with 3.
  for (int32_t top = 0, bottom = height - 1; top < bottom; ++top, --bottom) {
    uint8_t* a = bits + stride * static_cast<size_t>(top);
    uint8_t* b = bits + stride * static_cast<size_t>(bottom);
    std::memcpy(row.data(), a, stride);
    std::memcpy(a, b, stride);
    std::memcpy(b, row.data(), stride);
  }
}

TImageKorrima::TImageKorrima() : m_adapter(TKorrimaMediaObjectManager::Instance().CreateAdapter()) {}

TImageKorrima::~TImageKorrima() {
  // Closing first leaves the adapter nothing to release when its own destructor calls Close again.
  CloseAndReset();
  m_adapter.reset();
}

// Also puts m_option back to true, and SetSource comes through here by way of Clear, so SetOption
// and SetOutputSize have to follow SetSource to have an effect. m_outputMode is kept.
void TImageKorrima::CloseAndReset() {
  if (m_adapter) m_adapter->Close();
  m_totalFrames = 0;
  m_currentFrame = 0;
  m_frameRate = 0.0;
  m_option = true;
  m_videoKind = 255;
  m_displayWidth = 0;
  m_displayHeight = 0;
}

void TImageKorrima::Clear() {
  CloseAndReset();
  TImage::Clear();
}

bool TImageKorrima::IsSignature(const void* bytes, size_t size) {
  if (!bytes) return false;
  const auto* b = static_cast<const uint8_t*>(bytes);
  // Leftover bytes after the last whole word are not looked at: of 7 bytes the first 4 count, and
  // fewer than 4 give false.
  for (size_t i = 0; i + 4 <= size; i += 4) {
    uint32_t word;
    std::memcpy(&word, b + i, 4);
    if (word) return true;
  }
  return false;
}

ImageFormatId TImageKorrima::GetFormatId() { return kImageFormatMovie; }

TImage* TImageKorrima::CreateInstance() { return new TImageKorrima; }

// Null for an index outside the table lets a caller count up from 0 until the list ends.
const char16_t* TImageKorrima::GetExtension(int index) {
  return index >= 0 && index < kExtensionCount ? kExtensions[index] : nullptr;
}

HRESULT TImageKorrima::SetSource(const void* source, DWORD type, size_t a, uint64_t b) {
  // The earlier video is closed before the new source is examined, so a source refused by the
  // checks below leaves no media open.
  Clear();
  const HRESULT hr = TImage::SetSource(source, type, a, b);
  if (FAILED(hr)) return hr;
  // The base has turned a section text into a section and a small value into a resource
  // id; what is left as a file is a path the library may be handed.
  if (!source || (GetSourceType() & kSourceKindMask) != kSourceFile) return E_FAIL;
  const char16_t* path = GetName();
  if (!IsPlainFile(path)) return E_FAIL;
  if (!m_adapter || m_adapter->Open(path) != 0) return E_FAIL;

  m_currentFrame = 0;
  m_totalFrames = static_cast<int32_t>(static_cast<uint32_t>(m_adapter->GetTotalFrames()));
  const uint32_t numerator = m_adapter->GetFrameRateNumerator();
  const uint32_t denominator = m_adapter->GetFrameRateDenominator();
  // Divided as doubles to keep the fraction: 30000 over 1001 gives about 29.97, where integers
  // would give 29.
  m_frameRate = static_cast<double>(numerator) / static_cast<double>(denominator);
  const uint32_t duration = m_adapter->GetDuration();
  SetPropertyInt(u"total_frames", m_totalFrames);
  SetPropertyInt(u"current_frame", 0);
  SetPropertyDouble(u"frame_rate", m_frameRate);
  SetPropertyUInt(u"duration", duration);

  m_videoKind = static_cast<int32_t>(m_adapter->GetVideoKind());
  // The result is not looked at: a library version without sub-objects answers kKorrimaNoObject,
  // and opening goes on.
  m_adapter->SetSubParamB(0, 1);

  const uint32_t width = m_adapter->GetWidth();
  const uint32_t height = m_adapter->GetHeight();
  SetPropertyInt(u"real_width", static_cast<int32_t>(width));
  SetPropertyInt(u"real_height", static_cast<int32_t>(height));

  // In 64 bits: the library's figures are outside input, and the display size is what a
  // frame will allocate.
  uint64_t displayWidth = width;
  uint64_t displayHeight = height;
  const uint32_t aspectX = m_adapter->GetAspectX();
  const uint32_t aspectY = m_adapter->GetAspectY();
  // An equal or zero ratio keeps the real size, which also keeps a zero aspectY out of the
  // division. Otherwise the height stays and the width follows from it: 720 by 576 at 4:3 with the
  // scaled-lines kind becomes 480 lines, and 480 * 4 / 3 gives 640. Multiplying first keeps the
  // precision, and the product of two 32-bit values fits in 64 bits.
  if (aspectX != aspectY && aspectX != 0 && aspectY != 0) {
    if (m_videoKind == kVideoKindScaledLines) {
      if (displayHeight == 576)
        displayHeight = 480;
      else if (displayHeight == 288)
        displayHeight = 240;
    }
    displayWidth = displayHeight * aspectX / aspectY;
  }
  // An empty size is not a refusal: the media stays open and the call succeeds, and SetOutputSize
  // can still supply a size.
  const bool empty = displayWidth == 0 || displayHeight == 0;
  if (!empty && !IsDecodeSizeAllowed(static_cast<int64_t>(displayWidth), static_cast<int64_t>(displayHeight))) {
    CloseAndReset();
    // A refused video leaves nothing of itself on the image.
    for (const char16_t* key :
         {u"total_frames", u"current_frame", u"frame_rate", u"duration", u"real_width", u"real_height"})
      RemoveProperty(key);
    return E_FAIL;
  }
  m_displayWidth = static_cast<int32_t>(displayWidth);
  m_displayHeight = static_cast<int32_t>(displayHeight);
  return S_OK;
}

HRESULT TImageKorrima::Close() {
  CloseAndReset();
  return TImage::Close();
}

// Reports the display size, which may differ from real_width and real_height; with nothing open it
// is normally 0 by 0, still with S_OK.
HRESULT TImageKorrima::GetInfo(int32_t* width, int32_t* height) {
  if (!m_adapter) return E_FAIL;
  if (width) *width = m_displayWidth;
  if (height) *height = m_displayHeight;
  return S_OK;
}

bool TImageKorrima::PrepareBitmap(bool* recreated) {
  *recreated = false;
  // A bitmap that already fits is reused, so successive frames overwrite the same pixels without a
  // new allocation.
  if (GetWidth() == m_displayWidth && GetHeight() == m_displayHeight && GetBitCount() == 24 && IsValid())
    return true;
  if (!IsDecodeSizeAllowed(m_displayWidth, m_displayHeight)) return false;
  const bool topDown = GetSourceType() & kSourceTopDown;
  // The sign of the height carries the row order: a top-down source of 480 lines passes -480.
  if (!CreateWithFormat(m_displayWidth, topDown ? -m_displayHeight : m_displayHeight, kPixelRgb24, false))
    return false;
  *recreated = true;
  // Checked again after creation because the library will write a whole frame of this size into
  // the buffer.
  return IsValid() && GetWidth() == m_displayWidth && GetHeight() == m_displayHeight && GetBitCount() == 24;
}

// Both callers have checked m_adapter and run PrepareBitmap first, as the library writes directly
// into this image's pixels. m_option goes out inverted: true is sent as flag 0.
HRESULT TImageKorrima::ReadFrameInto(int64_t frame) {
  // The library sizes its frames by this call; without it the buffer below may not fit.
  if (m_adapter->SetOutputFormat(static_cast<uint32_t>(m_displayWidth), static_cast<uint32_t>(m_displayHeight),
                                 static_cast<uint32_t>(m_outputMode), m_option ? 0 : 1, 0) != 0)
    return E_FAIL;
  // Goes in as the room available in the bitmap; the library may change it, and the new value is
  // not used here.
  uint32_t size = GetImageSize();
  KorrimaFrameInfo info{};
  const uint64_t wide = static_cast<uint64_t>(frame);
  if (m_adapter->ReadFrame(static_cast<uint32_t>(wide), static_cast<uint32_t>(wide >> 32), &info, GetBits(),
                           &size) != 0)
    return E_FAIL;
  // The library writes bottom-up rows.
  if (GetSourceType() & kSourceTopDown) FlipRowsVertically(this);
  return S_OK;
}

HRESULT TImageKorrima::Load(int32_t argument) {
  if (!m_adapter) return E_FAIL;
  bool recreated;
  if (!PrepareBitmap(&recreated)) return E_FAIL;
  // The divisor is the denominator times 1000 in 32 bits, as the library's figures are.
  const uint32_t divisor = m_adapter->GetFrameRateDenominator() * 1000u;
  // MulDiv works in 64 bits and rounds to the nearest: 1000 ms at 30000 over 1001 is 30000000 /
  // 1001000, about 29.97, so frame 30.
  const int frame = MulDiv(argument, static_cast<int>(m_adapter->GetFrameRateNumerator()), static_cast<int>(divisor));
  // MulDiv gives -1 for a zero divisor or a result that does not fit, so those cases, like a
  // negative time, end at frame 0.
  const int64_t wanted = frame < 0 ? 0 : frame;
  const HRESULT hr = ReadFrameInto(wanted);
  if (FAILED(hr)) return hr;
  // Set after the read has succeeded, so a failed seek leaves the position where it was.
  m_currentFrame = static_cast<int32_t>(wanted);
  SetPropertyInt(u"current_frame", m_currentFrame);
  return S_OK;
}

HRESULT TImageKorrima::LoadScaled(int32_t, int32_t) { return E_NOTIMPL; }

HRESULT TImageKorrima::LoadNextFrame() {
  if (!m_adapter) return E_FAIL;
  bool recreated;
  if (!PrepareBitmap(&recreated)) return E_FAIL;
  // A bitmap made anew restarts the sequence, as -1 + 1 is frame 0. That is how the first call
  // after opening delivers frame 0 instead of 1, and why a changed output size also starts over.
  if (recreated) m_currentFrame = -1;
  const int64_t wanted = static_cast<int64_t>(m_currentFrame) + 1;
  // Stays advanced when the read fails.
  m_currentFrame = static_cast<int32_t>(wanted);
  const HRESULT hr = ReadFrameInto(wanted);
  if (FAILED(hr)) return hr;
  // The property follows successful reads, so after a failed one it lags behind m_currentFrame.
  SetPropertyInt(u"current_frame", m_currentFrame);
  return S_OK;
}

void TImageKorrima::SetOption(bool flag) { m_option = flag; }

bool TImageKorrima::GetOption() { return m_option; }

// The adapter keeps ownership; the pointer is no longer valid once the media is closed or another
// source is set.
KorrimaMediaObject* TImageKorrima::GetMediaObject() { return m_adapter ? m_adapter->GetMediaObject() : nullptr; }

// Takes hold at the next load, where PrepareBitmap finds that the bitmap no longer fits.
void TImageKorrima::SetOutputSize(int32_t width, int32_t height) {
  if (width <= 0 || height <= 0 || !IsDecodeSizeAllowed(width, height)) return;
  m_displayWidth = width;
  m_displayHeight = height;
}

void TImageKorrima::SetOutputMode(int32_t mode) { m_outputMode = mode; }

// Unlike Close, this leaves the base class alone, so a picture already decoded stays.
HRESULT TImageKorrima::CloseMedia() {
  CloseAndReset();
  return S_OK;
}
