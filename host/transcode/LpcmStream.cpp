/*
 * Serves a WAV file's samples as big-endian LPCM, reading from disk just the part each request
 * needs. Open parses the header and passes the open handle to the stream, whose destructor closes
 * it. Positions count bytes from the first sample; the header's offset is added when Read goes to
 * the file. Seek and SetStartTime move the position, SetEndTime sets the limit, and Read advances
 * towards it. The start has to be set before the end, because the end is checked against the
 * current position.
 */
#include "host/transcode/LpcmStream.h"

#include <algorithm>

#include "compat/kernel/kernel.h"

namespace haulhost {

namespace {

constexpr size_t kMaxRead = 1024 * 1024;

HANDLE OpenForReading(const std::u16string& path) {
  return CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                     FILE_ATTRIBUTE_NORMAL, nullptr);
}

// ReadFile may return less than asked, so this loops until the whole size is in; a file that ends
// early counts as a failure.
bool ReadAt(HANDLE file, uint64_t offset, void* buffer, size_t size) {
  LARGE_INTEGER to;
  to.QuadPart = static_cast<LONGLONG>(offset);
  if (!SetFilePointerEx(file, to, nullptr, FILE_BEGIN)) return false;
  auto* p = static_cast<uint8_t*>(buffer);
  while (size) {
    DWORD got = 0;
    DWORD want = static_cast<DWORD>(std::min<size_t>(size, 1u << 20));
    if (!ReadFile(file, p, want, &got, nullptr) || got == 0) return false;
    p += got;
    size -= got;
  }
  return true;
}

std::optional<WavInfo> ParseOpenFile(HANDLE file) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size) || size.QuadPart < 0) return std::nullopt;
  return ParseWav([file](uint64_t offset, void* buffer, size_t n) { return ReadAt(file, offset, buffer, n); },
                  static_cast<uint64_t>(size.QuadPart));
}

}  // namespace

std::optional<WavInfo> LpcmStream::Inspect(const std::u16string& path) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return std::nullopt;
  auto info = ParseOpenFile(file);
  CloseHandle(file);
  return info;
}

std::unique_ptr<LpcmStream> LpcmStream::Open(const std::u16string& path) {
  HANDLE file = OpenForReading(path);
  if (file == INVALID_HANDLE_VALUE) return nullptr;
  auto info = ParseOpenFile(file);
  if (!info) {
    CloseHandle(file);
    return nullptr;
  }
  return std::unique_ptr<LpcmStream>(new LpcmStream(file, *info));
}

LpcmStream::~LpcmStream() { CloseHandle(file_); }

int32_t LpcmStream::TimeOf(uint64_t position) const {
  uint64_t ms = position * 1000 / info_.byteRate;
  return static_cast<int32_t>(std::min<uint64_t>(ms, INT32_MAX));
}

int32_t LpcmStream::DurationMs() const { return TimeOf(info_.dataSize); }

// Rounds down to a whole frame, then caps at the data size. At 176,400 bytes a second and 4-byte
// frames, 5 ms gives byte 882, cut to 880; TimeOf turns that back into 4 ms, which is why the
// setters report the actual time.
int64_t LpcmStream::FrameAt(int32_t ms) const {
  uint64_t byte = static_cast<uint64_t>(ms) * info_.byteRate / 1000;
  byte -= byte % info_.blockAlign;
  return static_cast<int64_t>(std::min<uint64_t>(byte, info_.dataSize));
}

HRESULT LpcmStream::Seek(int64_t offset) {
  if (offset < 0) return E_INVALIDARG;
  // Past the end is no error: the position stops at the data size, and the next Read gives nothing
  // and sets end.
  position_ = std::min<uint64_t>(static_cast<uint64_t>(offset), info_.dataSize);
  return S_OK;
}

HRESULT LpcmStream::SetStartTime(int32_t ms, int32_t* actualMs, int64_t* position) {
  if (ms < 0) return E_INVALIDARG;
  const uint64_t start = static_cast<uint64_t>(FrameAt(ms));
  // A start at the end holds no byte: its range would run from the size to the size - 1.
  if (start >= info_.dataSize) return E_INVALIDARG;
  position_ = start;
  if (actualMs) *actualMs = TimeOf(position_);
  if (position) *position = static_cast<int64_t>(position_);
  return S_OK;
}

HRESULT LpcmStream::SetEndTime(int32_t ms, int32_t* actualMs, int64_t* lastByte) {
  if (ms < 0) return E_INVALIDARG;
  const uint64_t limit = static_cast<uint64_t>(FrameAt(ms));
  // An end that leaves no frame after the start holds no byte: there is no last byte to
  // announce, so the range is refused rather than answered as the whole stream.
  if (limit <= position_) return E_INVALIDARG;
  limit_ = limit;
  if (actualMs) *actualMs = TimeOf(limit_);
  if (lastByte) *lastByte = static_cast<int64_t>(limit_) - 1;
  return S_OK;
}

HRESULT LpcmStream::Read(size_t count, std::vector<uint8_t>* bytes, bool* end) {
  bytes->clear();
  count = std::min(count, kMaxRead);
  // Seek may land beyond a limit set earlier; the unsigned subtraction would then wrap to a huge
  // count.
  uint64_t due = position_ < limit_ ? limit_ - position_ : 0;
  size_t n = static_cast<size_t>(std::min<uint64_t>(count, due));
  if (n) {
    // Whole samples around the bytes asked for, so that an odd offset swaps correctly.
    const uint64_t first = position_ & ~uint64_t{1};
    // Two bytes from position 3 need bytes 2 to 5: first is 2 and stop is 6. The cap covers data
    // of odd size, whose last sample lacks its second byte.
    const uint64_t stop = std::min<uint64_t>((position_ + n + 1) & ~uint64_t{1}, info_.dataSize);
    std::vector<uint8_t> raw(static_cast<size_t>(stop - first));
    if (!ReadAt(file_, info_.dataOffset + first, raw.data(), raw.size()))
      return HRESULT_FROM_WIN32(ERROR_READ_FAULT);
    bytes->resize(n);
    SwapSamplesToBigEndian(raw.data(), position_, n, bytes->data());
    position_ += n;
  }
  if (end) *end = position_ >= limit_;
  return S_OK;
}

}  // namespace haulhost
