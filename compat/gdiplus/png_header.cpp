#include <png.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "compat/gdiplus/image_header.h"

namespace compat::gdiplus {
namespace {

// The codec's header read is shown what the decoder's header read holds: the signature,
// every chunk's length and type, and the critical chunks whole; an ancillary chunk's bytes
// read as zeros, never from the file, and the codec drops it for its check value. What is
// shown in all is bounded.
constexpr uint64_t kMostShown = 64u << 20;

struct Shown {
  ByteSource* source;
  std::vector<std::pair<uint64_t, uint64_t>> real;  // [from, to) read from the file, in order
  size_t next = 0;  // the first of them not yet passed: the codec reads forward only
  uint64_t position = 0;
  uint64_t shown = 0;
};

void ShowBytes(png_structp png, png_bytep out, size_t n) {
  auto* s = static_cast<Shown*>(png_get_io_ptr(png));
  if (n > kMostShown - s->shown || s->position + n > s->source->Size()) png_error(png, "past what is shown");
  std::memset(out, 0, n);
  const uint64_t end = s->position + n;
  while (s->next < s->real.size() && s->real[s->next].second <= s->position) ++s->next;
  for (size_t i = s->next; i < s->real.size() && s->real[i].first < end; ++i) {
    const auto [from, to] = s->real[i];
    const uint64_t a = std::max(from, s->position), b = std::min<uint64_t>(to, end);
    if (a < b && !s->source->Read(a, out + (a - s->position), static_cast<size_t>(b - a)))
      png_error(png, "read error");
  }
  s->position += n;
  s->shown += n;
}

[[noreturn]] void Refused(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void Unheard(png_structp, png_const_charp) {}

bool CodecReadsHeader(ByteSource& source, std::vector<std::pair<uint64_t, uint64_t>> real, uint32_t width,
                      uint32_t height) {
  Shown shown{&source, std::move(real)};
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, Refused, Unheard);
  if (!png) return false;
  png_infop info = png_create_info_struct(png);
  if (!info || setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, info ? &info : nullptr, nullptr);
    return false;
  }
  png_set_read_fn(png, &shown, ShowBytes);
  png_read_info(png, info);
  const bool ok = png_get_image_width(png, info) == width && png_get_image_height(png, info) == height;
  png_destroy_read_struct(&png, &info, nullptr);
  return ok;
}

// The decoder's header read follows at most this many chunks to the first image data.
constexpr int kMaxChunks = 1 << 16;

bool Is(const uint8_t type[4], const char* name) { return std::memcmp(type, name, 4) == 0; }

bool DepthAllowed(uint8_t colorType, uint8_t depth) {
  switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
  }
}

}  // namespace

bool ReadPngHeader(ByteSource& source, ImageHeader* out) {
  FieldReader f(source, ByteOrder::kBigEndian);
  uint8_t type[4] = {};
  if (f.U32(8) != 13 || !f.Bytes(12, type, 4) || !Is(type, "IHDR")) return false;
  const uint32_t width = f.U32(16);
  const uint32_t height = f.U32(20);
  const uint8_t depth = f.U8(24);
  const uint8_t colorType = f.U8(25);
  f.U32(29);  // the chunk's check value, so that a header cut short is refused
  if (!f.ok() || width == 0 || height == 0 || width > 0x7FFFFFFFu || height > 0x7FFFFFFFu) return false;
  if (!DepthAllowed(colorType, depth) || f.U8(26) != 0 || f.U8(27) != 0 || f.U8(28) > 1) return false;

  // The palette and the transparency chunk come before the first image data.
  bool palette = false, transparency = false, data = false, image = false;
  std::vector<std::pair<uint64_t, uint64_t>> real = {{0, 33}};
  uint64_t pos = 33;
  for (int chunk = 0; chunk < kMaxChunks && !data; ++chunk) {
    const uint32_t length = f.U32(pos);
    if (!f.Bytes(pos + 4, type, 4) || length > 0x7FFFFFFFu) break;
    const bool critical = (type[0] & 0x20) == 0;
    real.push_back({pos, critical ? pos + 12 + static_cast<uint64_t>(length) : pos + 8});
    if (Is(type, "IDAT") || Is(type, "IEND")) data = true;
    // The first image data must be there whole: the decoder reads every byte of it.
    if (Is(type, "IDAT")) image = pos + 12 + static_cast<uint64_t>(length) <= source.Size();
    if (Is(type, "PLTE")) palette = true;
    if (Is(type, "tRNS")) transparency = true;
    pos += 12 + static_cast<uint64_t>(length);
  }
  if (colorType == 3 && !palette) return false;

  PixelLayout layout;
  layout.alpha = transparency ? PixelLayout::Alpha::kColorKey : PixelLayout::Alpha::kNone;
  switch (colorType) {
    case 0: layout.model = PixelLayout::Model::kGray; layout.bitsPerPixel = depth; break;
    case 2: layout.model = PixelLayout::Model::kRgb; layout.bitsPerPixel = 3 * depth; break;
    case 3: layout.model = PixelLayout::Model::kPalette; layout.bitsPerPixel = depth; break;
    case 4:
      layout = {PixelLayout::Model::kGray, 2 * depth, PixelLayout::Alpha::kChannel};
      break;
    case 6:
      layout = {PixelLayout::Model::kRgb, 4 * depth, PixelLayout::Alpha::kChannel};
      break;
  }
  // Image data that cannot be reached, or is cut short, is a picture the decoder never reads:
  // offered only as it is.
  if (!image) layout.bitsPerPixel = 0;
  // Nor is one whose header the decoder's codec refuses.
  if (layout.bitsPerPixel != 0 && !CodecReadsHeader(source, std::move(real), width, height)) layout.bitsPerPixel = 0;
  SetBitmap(out, ImageFormatPNG, layout, width, height);
  return true;
}

}  // namespace compat::gdiplus
