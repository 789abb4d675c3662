#include "tests/support/JpegTestSupport.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "compat/base/types.h"

#include <jpeglib.h>

#include "imagelib/core/TStreamMemory.h"
#include "imagelib/exif/TExifTagManager.h"

namespace jpeg_test {

Bytes MakeJpeg(const Recipe& recipe) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = recipe.width;
  c.image_height = recipe.height;
  c.input_components = recipe.components;
  c.in_color_space = recipe.components == 1 ? JCS_GRAYSCALE : recipe.components == 4 ? JCS_CMYK : JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, recipe.quality, TRUE);
  if (recipe.progressive) jpeg_simple_progression(&c);
  c.write_JFIF_header = recipe.jfif ? TRUE : FALSE;
  jpeg_start_compress(&c, TRUE);
  for (const Marker& m : recipe.markers) jpeg_write_marker(&c, m.code, m.data.data(), unsigned(m.data.size()));
  std::vector<uint8_t> row(size_t(recipe.width) * recipe.components);
  while (c.next_scanline < c.image_height) {
    for (int x = 0; x < recipe.width; ++x) {
      uint8_t px[4] = {0, 0, 0, 0};
      if (recipe.pixel) {
        recipe.pixel(x, int(c.next_scanline), px);
      } else {
        Quadrants(recipe.width, recipe.height, x, int(c.next_scanline), px);
      }
      std::memcpy(&row[size_t(x) * recipe.components], px, recipe.components);
    }
    JSAMPROW r = row.data();
    jpeg_write_scanlines(&c, &r, 1);
  }
  jpeg_finish_compress(&c);
  Bytes bytes(out, out + outSize);
  jpeg_destroy_compress(&c);
  std::free(out);
  return bytes;
}

void Quadrants(int w, int h, int x, int y, uint8_t* rgb) {
  static const uint8_t kColours[4][3] = {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}, {255, 255, 255}};
  const int q = (x >= w / 2 ? 1 : 0) + (y >= h / 2 ? 2 : 0);
  std::memcpy(rgb, kColours[q], 3);
}

int CornerAt(const TImage& image, bool right, bool bottom) {
  const int x = image.GetWidth() / 4 + (right ? image.GetWidth() / 2 : 0);
  const int y = image.GetHeight() / 4 + (bottom ? image.GetHeight() / 2 : 0);
  const uint8_t* p = image.GetScanlineConst(y) + x * 3;  // B, G, R
  auto near = [](int v, int want) { return std::abs(v - want) < 40; };
  static const uint8_t kBgr[4][3] = {{0, 0, 255}, {0, 255, 0}, {255, 0, 0}, {255, 255, 255}};
  for (int c = 0; c < 4; ++c) {
    if (near(p[0], kBgr[c][0]) && near(p[1], kBgr[c][1]) && near(p[2], kBgr[c][2])) return c;
  }
  return -1;
}

std::vector<Segment> Segments(const Bytes& j) {
  std::vector<Segment> out;
  size_t at = 2;
  while (at + 4 <= j.size() && j[at] == 0xFF) {
    const int marker = j[at + 1];
    const size_t length = size_t(j[at + 2]) << 8 | j[at + 3];
    if (length < 2 || at + 2 + length > j.size()) break;
    out.push_back({marker, at, Bytes(j.begin() + long(at + 4), j.begin() + long(at + 2 + length))});
    if (marker == 0xDA) break;
    at += 2 + length;
  }
  return out;
}

std::optional<Segment> Find(const std::vector<Segment>& s, int marker) {
  for (const Segment& seg : s) {
    if (seg.marker == marker) return seg;
  }
  return std::nullopt;
}

Bytes ExifPayload(int orientation) {
  TExifTagManager m;
  m.Create();
  m.GetMainIFD()->AddShort(kExifOrientation, uint16_t(orientation));
  const uint8_t thumb[] = {0xFF, 0xD8, 0xFF, 0xD9};
  m.SetThumbnailData(thumb, sizeof(thumb));
  TStreamMemory s;
  m.Store(&s);
  return Bytes(s.GetData(), s.GetData() + s.GetSize());
}

int MaxDifference(const TImage& a, const TImage& b) {
  int worst = 0;
  for (int y = 0; y < a.GetHeight(); ++y) {
    const uint8_t* p = a.GetScanlineConst(y);
    const uint8_t* q = b.GetScanlineConst(y);
    for (int i = 0; i < a.GetWidth() * 3; ++i) worst = std::max(worst, std::abs(int(p[i]) - int(q[i])));
  }
  return worst;
}

}  // namespace jpeg_test
