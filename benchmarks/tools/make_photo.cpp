// make_photo PATH [WIDTH HEIGHT]: writes a camera-like JPEG (Exif block with thumbnail,
// quality 90) of smooth shading with fine grain, 4000 x 3000 unless told, for the
// picture benchmark. Smooth areas and grain compress like a photo, unlike pure noise.
// A PATH ending in ".bmp" gets the same pixels as a 24-bit BMP instead: a source that the
// server converts to every JPEG profile its size allows.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "compat/base/utf.h"
#include "imagelib/core/TStreamMemory.h"
#include "imagelib/formats/TImageBMP.h"
#include "imagelib/formats/TImageJPEG.h"

namespace {

bool ParseSide(const char* text, int32_t* out) {
  char* end = nullptr;
  const long v = std::strtol(text, &end, 10);
  if (end == text || *end != '\0' || v < 16 || v > 20000) return false;
  *out = static_cast<int32_t>(v);
  return true;
}

void Paint(TImage& image) {
  const int32_t w = image.GetWidth(), h = image.GetHeight();
  uint32_t seed = 2463534242u;
  for (int32_t y = 0; y < h; ++y) {
    uint8_t* row = image.GetScanline(y);
    const double fy = static_cast<double>(y) / h;
    for (int32_t x = 0; x < w; ++x) {
      const double fx = static_cast<double>(x) / w;
      seed ^= seed << 13;
      seed ^= seed >> 17;
      seed ^= seed << 5;
      const int grain = static_cast<int>(seed & 15) - 8;
      const double sky = 0.5 + 0.5 * std::sin(fx * 7.0 + std::cos(fy * 5.0) * 2.0);
      const double hill = 0.5 + 0.5 * std::cos(fx * 13.0 - fy * 9.0);
      const int b = static_cast<int>(220 * sky * (1.0 - fy) + 30 * hill) + grain;
      const int g = static_cast<int>(120 * hill + 90 * fy) + grain;
      const int r = static_cast<int>(200 * fy * hill + 40 * sky) + grain;
      row[3 * x + 0] = static_cast<uint8_t>(b < 0 ? 0 : b > 255 ? 255 : b);
      row[3 * x + 1] = static_cast<uint8_t>(g < 0 ? 0 : g > 255 ? 255 : g);
      row[3 * x + 2] = static_cast<uint8_t>(r < 0 ? 0 : r > 255 ? 255 : r);
    }
  }
}

bool EndsWithBmp(const char* path) {
  const size_t n = std::strlen(path);
  return n >= 4 && (std::strcmp(path + n - 4, ".bmp") == 0 || std::strcmp(path + n - 4, ".BMP") == 0);
}

}  // namespace

int main(int argc, char** argv) {
  int32_t width = 4000, height = 3000;
  if (!(argc == 2 || (argc == 4 && ParseSide(argv[2], &width) && ParseSide(argv[3], &height)))) {
    std::fprintf(stderr, "usage: make_photo PATH [WIDTH HEIGHT] (sides 16 to 20000)\n");
    return 2;
  }
  TImage image;
  if (!image.Create(width, height, 24)) {
    std::fprintf(stderr, "make_photo: cannot make a %d x %d picture\n", width, height);
    return 1;
  }
  Paint(image);
  const auto path = compat::Utf8ToUtf16Strict(argv[1]);
  if (!path) {
    std::fprintf(stderr, "make_photo: not a usable path: %s\n", argv[1]);
    return 2;
  }
  TImage* format = EndsWithBmp(argv[1]) ? static_cast<TImage*>(new TImageBMP)
                                        : new TImageJPEG(TImageJPEG::kHeaderExif, 90, 72, 72);
  if (FAILED(image.SaveAs(format, path->c_str(), true))) {
    std::fprintf(stderr, "make_photo: cannot write %s\n", argv[1]);
    return 1;
  }
  return 0;
}
