#include <cstring>

#include "compat/gdiplus/image_header.h"

namespace compat::gdiplus {
namespace {

// Markers that begin a frame and give its size and components.
bool IsStartOfFrame(uint8_t m) {
  return m >= 0xC0 && m <= 0xCF && m != 0xC4 && m != 0xC8 && m != 0xCC;
}

// Baseline, extended and progressive frames, Huffman or arithmetic coded; lossless,
// hierarchical and differential frames are not read by the decoders.
bool IsDecodableFrame(uint8_t m) { return m == 0xC0 || m == 0xC1 || m == 0xC2 || m == 0xC9 || m == 0xCA; }

// Segments before the frame header are skipped by their lengths; a file that needs more
// than this many is taken as damaged.
constexpr int kMaxSegments = 4096;
constexpr int kMaxFillBytes = 1024;

// The decoder's header read takes at most 16 MiB; what it must read whole of the segments
// before the frame (tables, Exif blocks) fits in this, with room for the rest it reads.
constexpr uint64_t kMostHeaderPayload = 15u << 20;

// Whether the decoder reads this segment's payload whole: every segment but the application
// segments and comments, and of those only Exif blocks.
bool ReadWhole(FieldReader& f, uint8_t marker, uint64_t payloadAt, uint16_t length) {
  if (marker == 0xE1) {
    static constexpr uint8_t kExif[6] = {'E', 'x', 'i', 'f', 0, 0};
    uint8_t head[6] = {};
    return length >= 2 + sizeof head && f.source().Read(payloadAt, head, sizeof head) &&
           std::memcmp(head, kExif, sizeof kExif) == 0;
  }
  return !(marker >= 0xE0 && marker <= 0xEF) && marker != 0xFE;
}

}  // namespace

bool ReadJpegHeader(ByteSource& source, ImageHeader* out) {
  FieldReader f(source, ByteOrder::kBigEndian);
  uint64_t pos = 2;  // behind the start-of-image marker
  uint64_t payloadRead = 0;
  for (int segment = 0; segment < kMaxSegments; ++segment) {
    if (f.U8(pos) != 0xFF || !f.ok()) return false;
    uint8_t marker = 0xFF;
    for (int fill = 0; marker == 0xFF; ++fill) {
      if (fill == kMaxFillBytes) return false;
      marker = f.U8(++pos);
      if (!f.ok()) return false;
    }
    ++pos;
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD8)) continue;  // no length
    if (marker == 0xD9 || marker == 0xDA) return false;  // image data before any frame header
    const uint16_t length = f.U16(pos);
    if (!f.ok() || length < 2) return false;
    if (IsStartOfFrame(marker)) {
      if (length < 8) return false;
      const uint8_t precision = f.U8(pos + 2);
      const uint16_t height = f.U16(pos + 3);
      const uint16_t width = f.U16(pos + 5);
      const uint8_t components = f.U8(pos + 7);
      if (!f.ok() || width == 0 || height == 0) return false;  // a height given later is not followed
      PixelLayout layout;
      // Adobe's four-component files are CMYK or YCCK; both decode to CMYK.
      switch (components) {
        case 1: layout = {PixelLayout::Model::kGray, 8}; break;
        case 3: layout = {PixelLayout::Model::kRgb, 24}; break;
        case 4: layout = {PixelLayout::Model::kCmyk, 32}; break;
        default: return false;
      }
      SetBitmap(out, ImageFormatJPEG, layout, width, height);
      // The file is a picture all the same, but one that no 8-bit sequential or progressive
      // decoder reads: it has no pixel format to offer.
      if (precision != 8 || !IsDecodableFrame(marker)) out->pixelFormat = PixelFormatUndefined;
      // Neither is a file whose header the decoder cannot read within its bound.
      if (payloadRead > kMostHeaderPayload) out->pixelFormat = PixelFormatUndefined;
      return true;
    }
    if (ReadWhole(f, marker, pos + 2, length)) payloadRead += length - 2u;
    pos += length;
  }
  return false;
}

}  // namespace compat::gdiplus
