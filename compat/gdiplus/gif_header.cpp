#include "compat/gdiplus/image_header.h"

namespace compat::gdiplus {
namespace {

// Extension sub-blocks walked before the first image; more is taken as damage.
constexpr int kMaxBlocks = 65536;
// The decoder's library refuses image data whose first code size is over 8 bits.
constexpr uint8_t kWidestFirstCode = 8;

}  // namespace

bool ReadGifHeader(ByteSource& source, ImageHeader* out) {
  FieldReader f(source, ByteOrder::kLittleEndian);
  uint32_t width = f.U16(6);
  uint32_t height = f.U16(8);
  const uint8_t packed = f.U8(10);
  if (!f.ok()) return false;
  uint64_t pos = 13;
  if (packed & 0x80) pos += 3u << ((packed & 0x07) + 1);  // global colour table

  // A file counts as a picture once its first image descriptor is there.
  for (int blocks = 0; blocks < kMaxBlocks;) {
    const uint8_t introducer = f.U8(pos);
    if (!f.ok()) return false;
    if (introducer == 0x2C) {
      const uint32_t frameLeft = f.U16(pos + 1);
      const uint32_t frameTop = f.U16(pos + 3);
      const uint32_t frameWidth = f.U16(pos + 5);
      const uint32_t frameHeight = f.U16(pos + 7);
      const uint8_t framePacked = f.U8(pos + 9);
      if (!f.ok()) return false;
      // The logical screen is the picture; an empty screen takes the size that holds the
      // first frame, as the decoder does.
      if (width == 0 || height == 0) {
        if (frameWidth == 0 || frameHeight == 0) return false;
        width = frameLeft + frameWidth;
        height = frameTop + frameHeight;
      }
      if (width == 0 || height == 0) return false;
      PixelLayout layout{PixelLayout::Model::kPalette, 8};
      // The decoder draws nothing of a first frame that reaches outside the screen, and has
      // no colours for a frame without a table: such a file is offered only as it is.
      if (frameLeft + frameWidth > width || frameTop + frameHeight > height) layout.bitsPerPixel = 0;
      if ((packed & 0x80) == 0 && (framePacked & 0x80) == 0) layout.bitsPerPixel = 0;
      // Nor does it read a frame whose local table is not all there, or whose codes start
      // wider than its library reads.
      const uint64_t codeSizeAt = pos + 10 + ((framePacked & 0x80) ? 3u << ((framePacked & 0x07) + 1) : 0);
      uint8_t codeSize = 0;
      if (!source.Read(codeSizeAt, &codeSize, 1) || codeSize > kWidestFirstCode) layout.bitsPerPixel = 0;
      SetBitmap(out, ImageFormatGIF, layout, width, height);
      return true;
    }
    if (introducer != 0x21) return false;  // the trailer, or damage, before any image
    pos += 2;  // introducer and label
    for (;;) {
      const uint8_t size = f.U8(pos);
      if (!f.ok() || ++blocks >= kMaxBlocks) return false;
      pos += 1 + size;
      if (size == 0) break;
    }
  }
  return false;
}

}  // namespace compat::gdiplus
