/*
 * Checks JPEG files from two sides: the segment structure of the bytes and the pixels of a decoded
 * image. Segments walks the file from its start, and Find searches the list that walk returns.
 * CornerAt and MaxDifference read scanlines directly at three bytes a pixel, so both need 24-bit
 * images.
 */
#include "tests/support/JpegTestSupport.h"

#include <cstdlib>
#include <cstring>

#include "imagelib/core/TStreamMemory.h"
#include "imagelib/exif/TExifTagManager.h"

namespace jpeg_test {

int CornerAt(const TImage& image, bool right, bool bottom) {
  // A quarter of the way in is the middle of the near half: a width of 16 samples column 4, or 12
  // for the right.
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
    // The big-endian length counts its own two bytes: 00 05 means three payload bytes, with the
    // next marker at + 7.
    const size_t length = size_t(j[at + 2]) << 8 | j[at + 3];
    // A length below 2 or past the end stops the walk, keeping the segments found so far.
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
