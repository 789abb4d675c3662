#include "imagelib/formats/TImageBMP.h"

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <optional>
#include <span>

#include "compat/base/bit_mask.h"
#include "compat/base/byte_reader.h"
#include "compat/base/hresult.h"
#include "compat/gdi/dib_layout.h"
#include "compat/gdi/surface.h"
#include "compat/version/resources.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/core/TException.h"
#include "imagelib/core/TImageShortage.h"
#include "imagelib/core/TStream.h"

namespace {

// The file header: "BM", the file's size, two reserved words, then where the bits start.
struct BmpFileHeader {
  static constexpr size_t kSize = 14;
  static constexpr size_t kBitsOffsetAt = 10;
};

// The information headers, each known by its size field. The Windows header
// (BITMAPINFOHEADER) begins every larger one.
struct BmpCoreHeader {  // OS/2 1.x
  uint32_t size;
  uint16_t width, height, planes, bitCount;
};
// The colour masks of bit fields follow a 40-byte header and are fields of the larger ones,
// at the same place.
struct BmpMasks {
  uint32_t red, green, blue, alpha;
};
struct BmpOs2v2Header {
  BITMAPINFOHEADER info;
  uint16_t units, reserved, recording, rendering;
  uint32_t halftoneSize1, halftoneSize2, colourEncoding, identifier;
};
struct BmpV4Header {
  BITMAPINFOHEADER info;
  BmpMasks masks;
  uint32_t colourSpace;
  uint8_t endpoints[36];
  uint32_t gamma[3];
};
struct BmpV5Header {
  BmpV4Header v4;
  uint32_t intent, profileData, profileSize, reserved;
};
static_assert(sizeof(BmpCoreHeader) == 12 && sizeof(BITMAPINFOHEADER) == 40 && sizeof(BmpOs2v2Header) == 64 &&
              sizeof(BmpV4Header) == 108 && sizeof(BmpV5Header) == 124);

// Between the Windows header and V4, two headers end inside the masks: after the colour
// masks (52 bytes) and after the alpha mask (56).
enum class BmpHeaderKind { kCore, kInfo, kInfoWithColourMasks, kInfoWithMasks, kOs2v2, kV4, kV5 };

std::optional<BmpHeaderKind> HeaderKind(uint32_t size) {
  switch (size) {
    case sizeof(BmpCoreHeader): return BmpHeaderKind::kCore;
    case sizeof(BITMAPINFOHEADER): return BmpHeaderKind::kInfo;
    case sizeof(BITMAPINFOHEADER) + offsetof(BmpMasks, alpha): return BmpHeaderKind::kInfoWithColourMasks;
    case sizeof(BITMAPINFOHEADER) + sizeof(BmpMasks): return BmpHeaderKind::kInfoWithMasks;
    case sizeof(BmpOs2v2Header): return BmpHeaderKind::kOs2v2;
    case sizeof(BmpV4Header): return BmpHeaderKind::kV4;
    case sizeof(BmpV5Header): return BmpHeaderKind::kV5;
    default: return std::nullopt;
  }
}

// The OS/2 2.x header holds something else where the others that reach it hold the alpha mask.
bool HasAlphaMask(BmpHeaderKind kind) {
  return kind == BmpHeaderKind::kInfoWithMasks || kind == BmpHeaderKind::kV4 || kind == BmpHeaderKind::kV5;
}

constexpr size_t kFileHeaderSize = BmpFileHeader::kSize;
constexpr uint32_t kCoreHeaderSize = sizeof(BmpCoreHeader);
constexpr uint32_t kInfoHeaderSize = sizeof(BITMAPINFOHEADER);
constexpr size_t kMasksAt = offsetof(BmpV4Header, masks);
constexpr size_t kColourMasksSize = offsetof(BmpMasks, alpha);
constexpr size_t kAlphaMaskAt = kMasksAt + offsetof(BmpMasks, alpha);

// Every read of the data is checked; one that runs past the end makes Decode and ReadInfo
// answer E_UNEXPECTED. No data at all reads as empty.
compat::ByteReader BmpReader(const uint8_t* data, size_t size) {
  return compat::ByteReader(data ? std::span<const uint8_t>(data, size) : std::span<const uint8_t>(),
                            compat::ByteOrder::kLittleEndian);
}

bool HasFileHeader(compat::ByteReader& r) { return r.Holds(0, 2) && r.U8(0) == 'B' && r.U8(1) == 'M'; }

// The run-length items, read one byte at a time.
class RleCursor {
 public:
  explicit RleCursor(std::span<const uint8_t> data) : data_(data, compat::ByteOrder::kLittleEndian) {}
  // Nothing once the data has ended.
  std::optional<uint8_t> Next() {
    const std::optional<uint8_t> b = data_.U8(position_);
    if (b) ++position_;
    return b;
  }
  void Skip(size_t count) { position_ = count > data_.Remaining(position_) ? data_.size() : position_ + count; }

 private:
  compat::ByteReader data_;
  size_t position_ = 0;
};

bool IsAllowedBitCount(int bits) {
  return bits == 1 || bits == 4 || bits == 8 || bits == 16 || bits == 24 || bits == 32;
}

// A BITMAPINFO with room for the three masks or 256 colours behind its header.
struct DecodeInfo {
  BITMAPINFOHEADER header;
  RGBQUAD table[256];
};
static_assert(sizeof(DecodeInfo) == 40 + 1024);

// Colour masks at the B, G, R bytes, with the alpha (if any) at the fourth.
bool IsBgraLayout(const uint32_t masks[3], uint32_t alphaMask) {
  return masks[0] == 0x00FF0000u && masks[1] == 0x0000FF00u && masks[2] == 0x000000FFu &&
         (alphaMask == 0 || alphaMask == 0xFF000000u);
}

// Reads 16- or 32-bit pixels of any masks into B, G, R, A bytes. The bits no mask covers
// are neither colour nor alpha: without an alpha mask a pixel is opaque.
class BitFields {
 public:
  // None for masks the graphics layer refuses too: no colour at all, or scattered bits.
  static std::optional<BitFields> For(const uint32_t masks[3], uint32_t alphaMask, int bits) {
    if ((masks[0] | masks[1] | masks[2]) == 0) return std::nullopt;
    for (int i = 0; i < 3; ++i)
      if (!compat::IsUsableChannelMask(masks[i], bits)) return std::nullopt;
    BitFields f;
    f.bytes_ = bits / 8;
    f.red_.Init(masks[0]);
    f.green_.Init(masks[1]);
    f.blue_.Init(masks[2]);
    f.hasAlpha_ = alphaMask != 0 && compat::IsUsableChannelMask(alphaMask, bits);
    if (f.hasAlpha_) f.alpha_.Init(alphaMask);
    return f;
  }
  void ToBgra(const uint8_t* stored, uint8_t* row, int32_t width) const {
    for (int32_t x = 0; x < width; ++x) {
      const uint8_t* q = stored + static_cast<size_t>(bytes_) * static_cast<size_t>(x);
      uint32_t v = 0;
      for (int i = 0; i < bytes_; ++i) v |= uint32_t{q[i]} << (8 * i);
      uint8_t* p = row + 4 * static_cast<size_t>(x);
      p[0] = blue_.Decode(v);
      p[1] = green_.Decode(v);
      p[2] = red_.Decode(v);
      p[3] = hasAlpha_ ? alpha_.Decode(v) : 255;
    }
  }

 private:
  compat::gdi::ChannelCodec red_, green_, blue_, alpha_;
  int bytes_ = 4;
  bool hasAlpha_ = false;
};

void MakeRowOpaque(uint8_t* row, int32_t width) {
  for (int32_t x = 0; x < width; ++x) row[4 * static_cast<size_t>(x) + 3] = 255;
}

bool WriteAll(TStream* stream, const void* bytes, uint32_t count) {
  return stream->Write(bytes, count) == count;
}

}  // namespace

bool TImageBMP::IsSignature(const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (!p || size <= 25) return false;
  compat::ByteReader r = BmpReader(p, size);
  if (!HasFileHeader(r)) return false;
  const std::optional<uint32_t> headerSize = r.U32(kFileHeaderSize);
  size_t bitCountAt;
  if (headerSize == kCoreHeaderSize) {
    bitCountAt = kFileHeaderSize + offsetof(BmpCoreHeader, bitCount);
  } else if (headerSize == kInfoHeaderSize) {
    bitCountAt = kFileHeaderSize + offsetof(BITMAPINFOHEADER, biBitCount);
  } else {
    return false;
  }
  const std::optional<uint16_t> bits = r.U16(bitCountAt);
  if (!bits) return false;
  return *bits == 0 || *bits == 24 || (*bits & (*bits - 1)) == 0;
}

const char16_t* TImageBMP::GetExtension(int index) { return index == 0 ? u"bmp" : nullptr; }

const char16_t* TImageBMP::GetResourceType() { return RT_BITMAP; }

HRESULT TImageBMP::ReadInfo(const void* bytes, size_t size, int32_t* width, int32_t* height, void*) {
  compat::ByteReader r = BmpReader(static_cast<const uint8_t*>(bytes), size);
  const size_t at = HasFileHeader(r) ? kFileHeaderSize : 0;
  const std::optional<uint32_t> headerSize = r.U32(at);
  if (!headerSize) return E_UNEXPECTED;
  if (*headerSize < kCoreHeaderSize) return E_FAIL;
  int32_t w, h;
  if (*headerSize < kInfoHeaderSize) {
    w = r.U16(at + offsetof(BmpCoreHeader, width)).value_or(0);
    h = r.U16(at + offsetof(BmpCoreHeader, height)).value_or(0);
    if (r.failed()) return E_UNEXPECTED;
  } else {
    w = r.I32(at + offsetof(BITMAPINFOHEADER, biWidth)).value_or(0);
    h = r.I32(at + offsetof(BITMAPINFOHEADER, biHeight)).value_or(0);
    if (r.failed()) return E_UNEXPECTED;
    // Its absolute value does not exist.
    if (h == INT_MIN) return E_FAIL;
  }
  if (width) *width = w;
  if (height) *height = h;
  return S_OK;
}

HRESULT TImageBMP::Decode(const void* bytes, size_t size, int32_t, void*) {
  bool created = false;
  HRESULT hr = E_UNEXPECTED;
  try {
    hr = DecodeBitmap(static_cast<const uint8_t*>(bytes), size, created);
  } catch (...) {
    // Reads do not throw; anything else that does still leaves a decode unfinished.
    TImageShortage::NoteIfOutOfMemory();
  }
  // A half-filled bitmap is not a picture.
  if (hr == E_UNEXPECTED && created) ReleaseBitmap();
  return hr;
}

HRESULT TImageBMP::DecodeBitmap(const uint8_t* bytes, size_t size, bool& created) {
  compat::ByteReader r = BmpReader(bytes, size);
  size_t at = 0;
  bool hasBitsOffset = false;
  uint32_t bitsOffset = 0;
  if (HasFileHeader(r)) {
    bitsOffset = r.U32(BmpFileHeader::kBitsOffsetAt).value_or(0);
    hasBitsOffset = true;
    at = kFileHeaderSize;
  }

  const uint32_t headerSize = r.U32(at).value_or(0);
  if (r.failed()) return E_UNEXPECTED;
  const std::optional<BmpHeaderKind> kind = HeaderKind(headerSize);
  if (!kind) return E_FAIL;

  DecodeInfo info;
  std::memset(&info, 0, sizeof info);
  BITMAPINFOHEADER& h = info.header;
  size_t tableAt;
  size_t entrySize;
  if (*kind == BmpHeaderKind::kCore) {
    h.biWidth = r.U16(at + offsetof(BmpCoreHeader, width)).value_or(0);
    h.biHeight = r.U16(at + offsetof(BmpCoreHeader, height)).value_or(0);
    h.biPlanes = r.U16(at + offsetof(BmpCoreHeader, planes)).value_or(0);
    h.biBitCount = r.U16(at + offsetof(BmpCoreHeader, bitCount)).value_or(0);
    if (r.failed()) return E_UNEXPECTED;
    tableAt = at + kCoreHeaderSize;
    entrySize = 3;
  } else {
    const std::optional<std::span<const uint8_t>> header = r.Bytes(at, kInfoHeaderSize);
    if (!header) return E_UNEXPECTED;
    std::memcpy(&h, header->data(), kInfoHeaderSize);
    tableAt = at + headerSize;
    entrySize = 4;
  }
  h.biSize = kInfoHeaderSize;

  const int bits = h.biBitCount;
  if (bits == 0 || !IsAllowedBitCount(bits)) return E_FAIL;
  if (*kind != BmpHeaderKind::kCore && h.biCompression > BI_BITFIELDS) return E_FAIL;
  if (h.biHeight == INT_MIN || h.biWidth <= 0 || h.biHeight == 0) return E_FAIL;

  size_t bitsAt = tableAt;
  if (bits <= 8) {
    const uint32_t full = 1u << bits;
    // Every stored entry lies before the bits, even those the bit count cannot reach.
    const uint64_t stored = h.biClrUsed ? h.biClrUsed : full;
    const uint64_t colours = std::min<uint64_t>({stored, 256, full, r.Remaining(tableAt) / entrySize});
    const std::optional<std::span<const uint8_t>> table = r.Bytes(tableAt, colours * entrySize);
    if (!table) return E_UNEXPECTED;
    for (uint64_t i = 0; i < colours; ++i) {
      const uint8_t* e = table->data() + i * entrySize;
      info.table[i] = RGBQUAD{e[0], e[1], e[2], 0};
    }
    h.biClrUsed = static_cast<DWORD>(colours);
    bitsAt = tableAt + stored * entrySize;
  } else {
    h.biClrUsed = 0;
    if (h.biCompression == BI_BITFIELDS) {
      const std::optional<std::span<const uint8_t>> masks = r.Bytes(at + kMasksAt, kColourMasksSize);
      if (!masks) return E_UNEXPECTED;
      std::memcpy(info.table, masks->data(), kColourMasksSize);
      if (*kind == BmpHeaderKind::kInfo) bitsAt = tableAt + kColourMasksSize;
    }
  }
  // Some writers pad the colour table; a far-off offset is not trusted.
  if (hasBitsOffset && bitsOffset > bitsAt && bitsOffset - bitsAt <= 15) bitsAt = bitsOffset;

  // Like the colour masks, an alpha mask means something only with bit fields.
  const DWORD compression = *kind == BmpHeaderKind::kCore ? BI_RGB : h.biCompression;
  uint32_t alphaMask = 0;
  if (HasAlphaMask(*kind)) {
    const std::optional<uint32_t> mask = r.U32(at + kAlphaMaskAt);
    if (!mask) return E_UNEXPECTED;
    if (compression == BI_BITFIELDS) alphaMask = *mask;
  }
  if (compression != BI_BITFIELDS) h.biCompression = BI_RGB;
  // 32-bit fields in any other place than B, G, R (and A) bytes are read into those bytes,
  // so that the picture's fourth byte is its alpha whatever the file's layout; so are 16-bit
  // fields with an alpha, which the 16-bit layouts have no room for.
  std::optional<BitFields> fields;
  if (compression == BI_BITFIELDS && (bits == 32 || bits == 16)) {
    uint32_t masks[3];
    std::memcpy(masks, info.table, sizeof masks);
    const bool alpha16 = bits == 16 && alphaMask != 0 && compat::IsUsableChannelMask(alphaMask, 16);
    if ((bits == 32 && !IsBgraLayout(masks, alphaMask)) || alpha16) {
      fields = BitFields::For(masks, alphaMask, bits);
      if (!fields) return E_FAIL;
      h.biCompression = BI_RGB;
      h.biBitCount = 32;
    }
  }
  // Bit fields without an alpha mask say the fourth byte is no alpha, whatever it holds.
  const bool opaqueFields = bits == 32 && compression == BI_BITFIELDS && !fields && alphaMask == 0;
  const bool storedTopDown = h.biHeight < 0;
  const int32_t height = storedTopDown ? -h.biHeight : h.biHeight;
  const int32_t width = h.biWidth;
  if (!IsDecodeSizeAllowed(width, height)) return E_FAIL;
  const uint64_t stride = static_cast<uint64_t>(compat::gdi::DibStride(width, bits));
  if (compression != BI_RLE8 && compression != BI_RLE4 && r.Remaining(bitsAt) / stride < uint64_t(height))
    return E_UNEXPECTED;

  h.biHeight = (GetSourceType() & kSourceTopDown) ? -height : height;
  h.biSizeImage = 0;
  if (!CreateFromBitmapInfo(reinterpret_cast<const BITMAPINFO*>(&info))) return E_FAIL;
  created = true;

  const std::span<const uint8_t> pixels = r.Tail(bitsAt);
  if (compression == BI_RLE8) {
    if (!DecodeRle8(pixels.data(), pixels.size())) return E_UNEXPECTED;
  } else if (compression == BI_RLE4) {
    if (!DecodeRle4(pixels.data(), pixels.size())) return E_UNEXPECTED;
  } else {
    for (int32_t j = 0; j < height; ++j) {
      uint8_t* row = GetScanline(storedTopDown ? j : height - j - 1);
      const std::optional<std::span<const uint8_t>> stored = r.Bytes(bitsAt + stride * j, stride);
      if (!stored) return E_UNEXPECTED;
      if (fields) {
        fields->ToBgra(stored->data(), row, width);
      } else {
        std::memcpy(row, stored->data(), stored->size());
      }
      if (opaqueFields) MakeRowOpaque(row, width);
    }
    if (bits == 32 && compression != BI_BITFIELDS) MakeUnusedAlphaOpaque();
  }
  return IsValid() ? S_OK : E_FAIL;
}

// Most 32-bit files without bit fields leave the fourth byte 0; read as alpha that would be
// a fully transparent picture. A file that puts anything there means alpha.
void TImageBMP::MakeUnusedAlphaOpaque() {
  const int32_t width = GetWidth(), height = GetHeight();
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t* row = GetScanlineConst(y);
    for (int32_t x = 0; x < width; ++x)
      if (row[4 * x + 3] != 0) return;
  }
  for (int32_t y = 0; y < height; ++y) {
    uint8_t* row = GetScanline(y);
    for (int32_t x = 0; x < width; ++x) row[4 * x + 3] = 255;
  }
}

namespace {

// Where run-length data lands: pixel positions counted in the rows of a bottom-up
// bitmap, so that a run past the end of a row goes on at the start of the next one.
// With nibbles a position is a 4-bit pixel, the high nibble first.
class RleTarget {
 public:
  RleTarget(TImage& image, bool nibbles)
      : image_(image),
        nibbles_(nibbles),
        rowUnits_(static_cast<uint64_t>(image.GetStride()) * (nibbles ? 2 : 1)),
        height_(static_cast<uint64_t>(image.GetHeight())) {}
  bool Done(uint64_t r) const { return r >= height_; }
  // Pixel x of row r (from the bottom); nothing past the last row is written.
  void Put(uint64_t x, uint64_t r, uint8_t v) {
    r += x / rowUnits_;
    x %= rowUnits_;
    if (r >= height_) return;
    uint8_t* row = image_.GetScanline(static_cast<int32_t>(height_ - r - 1));
    if (!nibbles_) {
      row[x] = v;
    } else {
      uint8_t& b = row[x / 2];
      b = (x & 1) ? uint8_t((b & 0xF0) | v) : uint8_t((b & 0x0F) | (v << 4));
    }
  }
  // The wrap after each item.
  void Normalise(uint64_t& x, uint64_t& r) const {
    r += x / rowUnits_;
    x %= rowUnits_;
  }

 private:
  TImage& image_;
  bool nibbles_;
  uint64_t rowUnits_;
  uint64_t height_;
};

// Pixel k of a run: the byte itself, or its nibbles in turn, the high one first.
uint8_t RunPixel(uint8_t v, int k, bool nibbles) { return !nibbles ? v : (k & 1) ? (v & 0x0F) : (v >> 4); }

// The items of both encodings: runs, end of line, end of bitmap, deltas, absolute runs.
bool ExpandRunLengths(TImage& image, std::span<const uint8_t> data, bool nibbles) {
  RleCursor in(data);
  RleTarget out(image, nibbles);
  uint64_t x = 0, r = 0;
  while (!out.Done(r)) {
    const std::optional<uint8_t> count = in.Next();
    const std::optional<uint8_t> value = in.Next();
    if (!count || !value) return false;
    const uint8_t n = *count, v = *value;
    if (n > 0) {
      for (int k = 0; k < n; ++k) out.Put(x + k, r, RunPixel(v, k, nibbles));
      x += n;
    } else if (v == 0) {
      if (x > 0) {
        x = 0;
        ++r;
      }
    } else if (v == 1) {
      break;
    } else if (v == 2) {
      const std::optional<uint8_t> dx = in.Next();
      const std::optional<uint8_t> dy = in.Next();
      if (!dx || !dy) return false;
      x += *dx;
      r += *dy;
    } else {
      uint8_t byte = 0;
      for (int k = 0; k < v; ++k) {
        if (!nibbles || (k & 1) == 0) {
          const std::optional<uint8_t> next = in.Next();
          if (!next) return false;
          byte = *next;
        }
        out.Put(x + k, r, RunPixel(byte, k, nibbles));
      }
      x += v;
      // Absolute data is padded to an even count of bytes.
      in.Skip((nibbles ? (v + 1) / 2 : v) & 1);
    }
    out.Normalise(x, r);
  }
  return true;
}

}  // namespace

bool TImageBMP::DecodeRle8(const uint8_t* data, size_t size) {
  return ExpandRunLengths(*this, data ? std::span<const uint8_t>(data, size) : std::span<const uint8_t>(), false);
}

bool TImageBMP::DecodeRle4(const uint8_t* data, size_t size) {
  return ExpandRunLengths(*this, data ? std::span<const uint8_t>(data, size) : std::span<const uint8_t>(), true);
}

HRESULT TImageBMP::EncodeStream(TImage* image, TStream* stream) {
  if (!image || !stream || !image->IsValid()) return E_FAIL;
  const BITMAPINFO* info = image->GetBitmapInfo();
  const void* bits = image->GetBitsConst();
  if (!info || !bits) return E_FAIL;
  const uint32_t infoSize = GetBitmapInfoSize(info);
  const uint32_t imageSize = image->GetImageSize();
  const uint64_t fileSize = kFileHeaderSize + uint64_t{infoSize} + imageSize;
  if (fileSize > UINT32_MAX) return E_FAIL;

  uint8_t header[kFileHeaderSize] = {'B', 'M'};
  const uint32_t offBits = static_cast<uint32_t>(kFileHeaderSize + infoSize);
  for (int i = 0; i < 4; ++i) {
    header[2 + i] = static_cast<uint8_t>(fileSize >> (8 * i));
    header[10 + i] = static_cast<uint8_t>(offBits >> (8 * i));
  }
  try {
    if (!WriteAll(stream, header, sizeof header) || !WriteAll(stream, info, infoSize) ||
        !WriteAll(stream, bits, imageSize))
      return E_FAIL;
  } catch (TException* e) {
    delete e;
    return E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
  return S_OK;
}
