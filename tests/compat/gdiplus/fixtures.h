// Tiny picture headers built byte by byte, and a private folder to put them in.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <string>
#include <vector>

#include <unistd.h>

#include "compat/base/utf.h"
#include "compat/gdiplus/gdiplus.h"
#include "tests/support/TempFolder.h"

namespace gdiptest {

using Bytes = std::vector<uint8_t>;

class Builder {
 public:
  Builder& u8(uint32_t v) {
    b_.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  Builder& le16(uint32_t v) { return u8(v).u8(v >> 8); }
  Builder& le32(uint32_t v) { return le16(v).le16(v >> 16); }
  Builder& be16(uint32_t v) { return u8(v >> 8).u8(v); }
  Builder& be32(uint32_t v) { return be16(v >> 16).be16(v); }
  Builder& text(const std::string& s) {
    b_.insert(b_.end(), s.begin(), s.end());
    return *this;
  }
  Builder& bytes(const Bytes& v) {
    b_.insert(b_.end(), v.begin(), v.end());
    return *this;
  }
  Builder& zeros(size_t n) {
    b_.insert(b_.end(), n, 0);
    return *this;
  }
  size_t size() const { return b_.size(); }
  Bytes build() const { return b_; }

 private:
  Bytes b_;
};

// BMP: file header and an information header of the given size.
inline Bytes Bmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0, uint32_t headerSize = 40,
                 std::initializer_list<uint32_t> masks = {}) {
  Builder b;
  b.text("BM").le32(0).le32(0).le32(0);
  if (headerSize == 12) {
    b.le32(12).le16(static_cast<uint32_t>(width)).le16(static_cast<uint32_t>(height)).le16(1).le16(bits);
  } else {
    b.le32(headerSize).le32(static_cast<uint32_t>(width)).le32(static_cast<uint32_t>(height)).le16(1).le16(bits);
    b.le32(compression).le32(0).le32(0).le32(0).le32(0).le32(0);
    size_t written = 40;
    for (uint32_t m : masks) {
      b.le32(m);
      written += 4;
    }
    if (headerSize > written) b.zeros(headerSize - written);
  }
  b.zeros(64);  // colour table and pixels, as far as anything looks
  return b.build();
}

// The same header, followed by room for any colour table and every row it announces.
inline Bytes WholeBmp(int32_t width, int32_t height, uint16_t bits, uint32_t compression = 0,
                      uint32_t headerSize = 40, std::initializer_list<uint32_t> masks = {}) {
  Bytes b = Bmp(width, height, bits, compression, headerSize, masks);
  const uint64_t stride = (static_cast<uint64_t>(width) * bits + 31) / 32 * 4;
  const uint64_t rows = static_cast<uint64_t>(height < 0 ? -static_cast<int64_t>(height) : height);
  b.resize(b.size() + 4 * 256 + 12 + stride * rows, 0);
  return b;
}

// The chunk check value: CRC-32 of the type and the data.
inline uint32_t PngCrc(const std::string& type, const Bytes& data) {
  uint32_t crc = 0xFFFFFFFFu;
  auto add = [&](uint8_t byte) {
    crc ^= byte;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  };
  for (char c : type) add(static_cast<uint8_t>(c));
  for (uint8_t v : data) add(v);
  return ~crc;
}

inline Builder& PngChunk(Builder& b, const std::string& type, const Bytes& data) {
  b.be32(static_cast<uint32_t>(data.size())).text(type).bytes(data).be32(PngCrc(type, data));
  return b;
}

// PNG: signature, IHDR and the listed chunks before IDAT and IEND.
inline Bytes Png(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                 std::initializer_list<std::string> before = {}) {
  Builder b;
  b.u8(0x89).text("PNG\r\n").u8(0x1A).u8('\n');
  Builder ihdr;
  ihdr.be32(width).be32(height).u8(depth).u8(colorType).u8(0).u8(0).u8(0);
  PngChunk(b, "IHDR", ihdr.build());
  for (const std::string& c : before) PngChunk(b, c, Bytes(c == "PLTE" ? 6 : 2, 0));
  PngChunk(b, "IDAT", Bytes(4, 0));
  PngChunk(b, "IEND", {});
  return b.build();
}

// JPEG: start of image, an application segment, then a frame header.
inline Bytes Jpeg(uint16_t width, uint16_t height, uint8_t components, uint8_t frameMarker = 0xC0) {
  Builder b;
  b.u8(0xFF).u8(0xD8);
  b.u8(0xFF).u8(0xE0).be16(16).text("JFIF").u8(0).u8(1).u8(2).u8(0).be16(1).be16(1).u8(0).u8(0);
  b.u8(0xFF).u8(0xDB).be16(67).zeros(65);  // a quantisation table to skip
  // A progressive Huffman frame has no standard code tables: its DC table 0, of one code.
  if (frameMarker == 0xC2) b.u8(0xFF).u8(0xC4).be16(20).u8(0x00).u8(1).zeros(15).u8(0);
  b.u8(0xFF).u8(frameMarker).be16(static_cast<uint32_t>(8 + 3 * components)).u8(8).be16(height).be16(width);
  b.u8(components);
  for (int i = 0; i < components; ++i) b.u8(i + 1).u8(0x11).u8(0);
  // A scan of every component, then the end at once: a picture whose data is all missing.
  b.u8(0xFF).u8(0xDA).be16(static_cast<uint32_t>(6 + 2 * components)).u8(components);
  for (int i = 0; i < components; ++i) b.u8(i + 1).u8(0);
  const bool progressive = frameMarker == 0xC2 || frameMarker == 0xCA;
  b.u8(0).u8(progressive ? 0 : 63).u8(0).u8(0xFF).u8(0xD9);
  return b.build();
}

// GIF: header, logical screen, optional global table, an extension and one frame.
inline Bytes Gif(uint16_t width, uint16_t height, bool globalTable = true, const char* version = "GIF89a") {
  Builder b;
  b.text(version).le16(width).le16(height).u8(globalTable ? 0xF7 : 0x00).u8(0).u8(0);
  if (globalTable) b.zeros(3 * 256);
  b.u8(0x21).u8(0xF9).u8(4).zeros(4).u8(0);                      // graphic control
  b.u8(0x21).u8(0xFE).u8(5).text("hello").u8(3).text("abc").u8(0);  // comment in two blocks
  b.u8(0x2C).le16(0).le16(0).le16(width).le16(height).u8(0);
  b.u8(8).u8(2).u8(0x4C).u8(0x01).u8(0).u8(0x3B);
  return b.build();
}

// TIFF: header and a first directory of (tag, type, count, value) entries; values that
// do not fit in an entry come from `extra`, placed behind the directory.
struct TiffEntry {
  uint16_t tag, type;
  uint32_t count, value;
};

// Room for the first strip the codec library cuts a single uncompressed strip into.
inline constexpr uint32_t kTiffTail = 8192;

// A first directory of the given entries, with the strip (and, for a palette, the colour
// map) that a reader needs added where they are not given.
inline Bytes Tiff(bool bigEndian, const std::vector<TiffEntry>& given, const std::vector<uint16_t>& extra = {}) {
  std::vector<TiffEntry> entries = given;
  auto has = [&](uint16_t tag) {
    for (const TiffEntry& e : given)
      if (e.tag == tag) return true;
    return false;
  };
  uint32_t bits = 1;
  bool palette = false;
  for (const TiffEntry& e : given) {
    if (e.tag == 258 && e.count == 1) bits = e.value;
    if (e.tag == 262 && e.value == 3) palette = true;
  }
  const size_t added = (has(273) ? 0 : 1) + (has(279) ? 0 : 1) + (palette && !has(320) && bits <= 8 ? 1 : 0);
  const uint32_t tailOffset = static_cast<uint32_t>(8 + 2 + 12 * (given.size() + added) + 4 + 2 * extra.size());
  if (!has(273)) entries.push_back({273, 4, 1, tailOffset});
  if (!has(279)) entries.push_back({279, 4, 1, 16});
  const uint32_t mapEntries = palette && !has(320) && bits <= 8 ? 3u << bits : 0;
  if (mapEntries) entries.push_back({320, 3, mapEntries, tailOffset + kTiffTail});
  Builder b;
  auto w16 = [&](uint32_t v) -> Builder& { return bigEndian ? b.be16(v) : b.le16(v); };
  auto w32 = [&](uint32_t v) -> Builder& { return bigEndian ? b.be32(v) : b.le32(v); };
  b.text(bigEndian ? "MM" : "II");
  w16(42);
  w32(8);
  w16(static_cast<uint32_t>(entries.size()));
  const uint32_t extraOffset = static_cast<uint32_t>(8 + 2 + 12 * entries.size() + 4);
  for (const TiffEntry& e : entries) {
    w16(e.tag);
    w16(e.type);
    w32(e.count);
    if (e.value == 0xFFFFFFFFu) {
      w32(extraOffset);
    } else if (e.type == 3 && e.count <= 2) {
      w16(e.value);  // short values sit at the start of the field
      w16(0);
    } else {
      w32(e.value);
    }
  }
  w32(0);
  for (uint16_t v : extra) w16(v);
  b.zeros(kTiffTail);
  b.zeros(2 * mapEntries);
  return b.build();
}

inline Bytes Icon(uint8_t width, uint8_t height, uint16_t bits = 32) {
  Builder b;
  b.le16(0).le16(1).le16(1);
  b.u8(width).u8(height).u8(0).u8(0).le16(1).le16(bits).le32(40).le32(22);
  b.zeros(40);
  return b.build();
}

using TempDir = haulserv::test::TempFolder;

inline std::u16string Wide(const std::filesystem::path& p) { return *compat::Utf8ToUtf16Strict(p.string()); }

// Keeps the imaging API started for a test.
class Started {
 public:
  Started() {
    Gdiplus::GdiplusStartupInput input;
    EXPECT_EQ(GdiplusStartup(&token_, &input, nullptr), Gdiplus::Ok);
  }
  ~Started() { GdiplusShutdown(token_); }

 private:
  ULONG_PTR token_ = 0;
};

struct Inspected {
  GpStatus status = Gdiplus::GenericError;
  Gdiplus::ImageType type = Gdiplus::ImageTypeUnknown;
  GUID format = GUID_NULL;
  Gdiplus::PixelFormat pixelFormat = -1;
  UINT width = 0, height = 0;
};

inline Inspected Inspect(const std::filesystem::path& file) {
  Inspected r;
  GpImage* image = nullptr;
  r.status = GdipLoadImageFromFile(Wide(file).c_str(), &image);
  if (r.status != Gdiplus::Ok) {
    EXPECT_EQ(image, nullptr);
    return r;
  }
  EXPECT_EQ(GdipGetImageType(image, &r.type), Gdiplus::Ok);
  EXPECT_EQ(GdipGetImageRawFormat(image, &r.format), Gdiplus::Ok);
  EXPECT_EQ(GdipGetImagePixelFormat(image, &r.pixelFormat), Gdiplus::Ok);
  EXPECT_EQ(GdipGetImageWidth(image, &r.width), Gdiplus::Ok);
  EXPECT_EQ(GdipGetImageHeight(image, &r.height), Gdiplus::Ok);
  EXPECT_EQ(GdipDisposeImage(image), Gdiplus::Ok);
  return r;
}

}  // namespace gdiptest
