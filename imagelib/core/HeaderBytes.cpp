#include "imagelib/core/HeaderBytes.h"

#include <algorithm>

#include "compat/kernel/kernel.h"

namespace {

// A format call is handed at most 4 GiB - 1 bytes, as a mapped view would be.
constexpr uint64_t kMaxAddressable = 0xFFFFFFFFu;
constexpr uint32_t kMaxSegments = 1u << 16;
constexpr size_t kPrefix = 64 * 1024;

class Section {
 public:
  Section(HANDLE file, uint64_t base, uint8_t* buffer, size_t size)
      : file_(file), base_(base), buffer_(buffer), size_(size) {}

  // Copies [at, at + n) into the buffer, clipped to the section and the bound; the bytes
  // actually there.
  size_t Copy(uint64_t at, uint64_t n) {
    if (at >= size_) return 0;
    n = std::min<uint64_t>(n, size_ - at);
    n = std::min<uint64_t>(n, kMaxHeaderBytes - std::min(read_, kMaxHeaderBytes));
    size_t done = 0;
    while (done < n) {
      LARGE_INTEGER position;
      position.QuadPart = static_cast<LONGLONG>(base_ + at + done);
      if (!SetFilePointerEx(file_, position, nullptr, FILE_BEGIN)) break;
      DWORD got = 0;
      const DWORD want = static_cast<DWORD>(std::min<uint64_t>(n - done, 1u << 20));
      if (!ReadFile(file_, buffer_ + at + done, want, &got, nullptr) || got == 0) break;
      done += got;
    }
    read_ += done;
    return done;
  }
  // The copied bytes, or 0 past what could be read.
  uint8_t At(uint64_t at) const { return at < size_ ? buffer_[at] : 0; }
  uint32_t Be16(uint64_t at) const { return uint32_t{At(at)} << 8 | At(at + 1); }
  uint32_t Be32(uint64_t at) const { return Be16(at) << 16 | Be16(at + 2); }
  uint64_t Read() const { return read_; }
  size_t Size() const { return size_; }

 private:
  HANDLE file_;
  uint64_t base_;
  uint8_t* buffer_;
  size_t size_;
  uint64_t read_ = 0;
};

// How much of an application segment's payload the codec reads: the JFIF and Adobe
// headers (APP0, APP14) are read to their fixed lengths, an APP1 whole only when it is an
// Exif block; the rest of them, and every other APPn and comment, is skipped unread.
uint64_t JpegPayloadRead(Section& s, uint8_t marker, uint64_t payloadAt, uint64_t payload) {
  if (marker == 0xE0) return std::min<uint64_t>(payload, 14);
  if (marker == 0xEE) return std::min<uint64_t>(payload, 12);
  if (marker == 0xE1) {
    static constexpr uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    if (payload < sizeof kExif || s.Copy(payloadAt, sizeof kExif) < sizeof kExif) return 0;
    for (size_t i = 0; i < sizeof kExif; ++i)
      if (s.At(payloadAt + i) != kExif[i]) return 0;
    return payload;
  }
  if ((marker >= 0xE2 && marker <= 0xEF) || marker == 0xFE) return 0;
  return payload;
}

// SOI, then every segment up to and with the first SOS, with what the codec reads of it.
void WalkJpeg(Section& s) {
  if (s.Copy(0, 2) < 2 || s.At(0) != 0xFF || s.At(1) != 0xD8) return;
  uint64_t at = 2;
  for (uint32_t segments = 0; segments < kMaxSegments && at < s.Size(); ++segments) {
    if (s.Copy(at, 4) < 2) return;
    if (s.At(at) != 0xFF) {
      // Not a segment where one should be: the codec hunts for the next marker.
      s.Copy(at, kPrefix);
      return;
    }
    const uint8_t marker = s.At(at + 1);
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xD8 || marker == 0xD9 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      if (marker == 0xD9) return;
      at += 2;
      continue;
    }
    const uint64_t length = s.Be16(at + 2);
    const uint64_t payload = length > 2 ? length - 2 : 0;
    s.Copy(at + 4, JpegPayloadRead(s, marker, at + 4, payload));
    if (marker == 0xDA) {
      s.Copy(at + 2 + length, 2);
      return;
    }
    at += 2 + length;
  }
}

// The header, the first directory and every value it points to.
void WalkTiff(Section& s) {
  if (s.Copy(0, 16) < 8) return;
  const bool little = s.At(0) == 'I';
  auto u16 = [&](uint64_t at) { return little ? uint32_t{s.At(at)} | uint32_t{s.At(at + 1)} << 8 : s.Be16(at); };
  auto u32 = [&](uint64_t at) { return little ? u16(at) | u16(at + 2) << 16 : s.Be32(at); };
  auto u64 = [&](uint64_t at) {
    return little ? uint64_t{u32(at)} | uint64_t{u32(at + 4)} << 32 : uint64_t{s.Be32(at)} << 32 | s.Be32(at + 4);
  };
  const bool big = u16(2) == 43;
  const uint64_t directory = big ? u64(8) : u32(4);
  const uint64_t countBytes = big ? 8 : 2, entryBytes = big ? 20 : 12, inlineBytes = big ? 8 : 4;
  if (s.Copy(directory, countBytes) < countBytes) return;
  const uint64_t count = big ? u64(directory) : u16(directory);
  const uint64_t entries = directory + countBytes;
  // A directory that runs past the end of the section is refused by the codec as soon as it
  // reads the count; its entries, which are not there, are not walked.
  if (count > (s.Size() - entries) / entryBytes) return;
  const uint64_t got = s.Copy(entries, count * entryBytes + inlineBytes);
  const uint64_t walked = std::min(count, got / entryBytes);
  static constexpr uint8_t kTypeBytes[] = {0, 1, 1, 2, 4, 8, 1, 1, 2, 4, 8, 4, 8, 4, 0, 0, 8, 8, 8};
  for (uint64_t i = 0; i < walked && s.Read() < kMaxHeaderBytes; ++i) {
    const uint64_t entry = entries + i * entryBytes;
    const uint32_t type = u16(entry + 2);
    const uint64_t values = big ? u64(entry + 4) : u32(entry + 4);
    const uint64_t each = type < sizeof(kTypeBytes) ? kTypeBytes[type] : 0;
    if (each == 0 || values > kMaxHeaderBytes / each) continue;
    if (values * each > inlineBytes) s.Copy(big ? u64(entry + 12) : u32(entry + 8), values * each);
  }
}

// The signature and the length and type of every chunk before the first IDAT; critical
// chunks (IHDR, PLTE) whole, with their CRCs. An ancillary chunk says nothing of the size and
// is not read: the codec finds its CRC wrong and drops it, as it may drop any ancillary chunk.
void WalkPng(Section& s) {
  if (s.Copy(0, 8) < 8) return;
  uint64_t at = 8;
  for (uint32_t chunks = 0; chunks < kMaxSegments && at < s.Size(); ++chunks) {
    if (s.Copy(at, 8) < 8) return;
    const uint64_t length = s.Be32(at);
    if (s.At(at + 4) == 'I' && s.At(at + 5) == 'D' && s.At(at + 6) == 'A' && s.At(at + 7) == 'T') return;
    const bool critical = (s.At(at + 4) & 0x20) == 0;
    if (critical) s.Copy(at + 8, length + 4);
    at += 12 + length;
  }
}

// The header and the tables at the start and, for a screen of no size (which the decoder
// takes from the first image), the records up to that image's descriptor: of extensions only
// the lengths of their sub-blocks, which lead from one to the next.
void WalkGif(Section& s) {
  const uint64_t prefix = s.Copy(0, kPrefix);
  const bool sized = (s.At(6) | s.At(7)) != 0 && (s.At(8) | s.At(9)) != 0;
  if (prefix < 13 || sized) return;
  auto have = [&](uint64_t at, uint64_t n) { return at + n <= prefix || s.Copy(at, n) == n; };
  const uint8_t packed = s.At(10);
  uint64_t at = 13;
  if (packed & 0x80) at += 3u << ((packed & 0x07) + 1);
  for (uint32_t blocks = 0; blocks < kMaxSegments;) {
    if (!have(at, 1)) return;
    if (s.At(at) == 0x2C) {
      have(at, 10);
      return;
    }
    if (s.At(at) != 0x21) return;
    at += 2;  // introducer and label
    for (;;) {
      if (!have(at, 1) || ++blocks >= kMaxSegments) return;
      const uint8_t size = s.At(at);
      at += 1 + uint64_t{size};
      if (size == 0) break;
    }
  }
}

}  // namespace

namespace {

struct Closer {
  HANDLE h;
  ~Closer() {
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
  }
};

// Opens the file and gives a zeroed buffer of the section's length; false as ReadHeaderBytes.
bool OpenSection(const char16_t* path, uint64_t offset, uint64_t length, HANDLE* file, HeaderBytes* out) {
  *file = CreateFileW(reinterpret_cast<LPCWSTR>(path), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (*file == INVALID_HANDLE_VALUE) return false;
  LARGE_INTEGER fileSize;
  if (!GetFileSizeEx(*file, &fileSize) || fileSize.QuadPart < 0) return false;
  const uint64_t total = static_cast<uint64_t>(fileSize.QuadPart);
  if (offset >= total) return false;
  if (length == 0 || length > total - offset) length = total - offset;
  if (length > kMaxAddressable) return false;
  const size_t size = static_cast<size_t>(length);
  // Large blocks come as fresh pages: the parts never written are never backed.
  out->data.reset(static_cast<uint8_t*>(std::calloc(size, 1)));
  if (!out->data) return false;
  out->size = size;
  return true;
}

}  // namespace

bool ReadHeaderBytes(const char16_t* path, uint64_t offset, uint64_t length, ImageFormatId format,
                     HeaderBytes* out) {
  if (path == nullptr || out == nullptr) return false;
  if (format != kImageFormatJPEG && format != kImageFormatTIFF && format != kImageFormatPNG &&
      format != kImageFormatGIF && format != kImageFormatBMP)
    return false;
  HANDLE file = INVALID_HANDLE_VALUE;
  const bool opened = OpenSection(path, offset, length, &file, out);
  Closer closer{file};
  if (!opened) return false;
  Section section(file, offset, out->data.get(), out->size);
  switch (format) {
    case kImageFormatJPEG:
      WalkJpeg(section);
      break;
    case kImageFormatTIFF:
      WalkTiff(section);
      break;
    case kImageFormatPNG:
      WalkPng(section);
      break;
    case kImageFormatGIF:
      WalkGif(section);
      break;
    default:  // BMP keeps its header and palette at the start
      section.Copy(0, kPrefix);
      break;
  }
  out->bytesRead = section.Read();
  return true;
}

bool ReadSignatureBytes(const char16_t* path, uint64_t offset, uint64_t length, HeaderBytes* out, size_t* prefix) {
  if (path == nullptr || out == nullptr || prefix == nullptr) return false;
  HANDLE file = INVALID_HANDLE_VALUE;
  const bool opened = OpenSection(path, offset, length, &file, out);
  Closer closer{file};
  if (!opened) return false;
  Section section(file, offset, out->data.get(), out->size);
  *prefix = section.Copy(0, kSignaturePrefix);
  // The JPEG test follows the segment lengths past the prefix.
  if (section.At(0) == 0xFF && section.At(1) == 0xD8) WalkJpeg(section);
  out->bytesRead = section.Read();
  return true;
}
