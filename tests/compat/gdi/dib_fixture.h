// Small DIB sections selected into their own memory DCs, for the drawing tests.
#pragma once

#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "compat/gdi/gdi.h"

namespace gditest {

// A bitmap layout as a test names it.
struct Format {
  const char* name;
  int bits;
  // BI_RGB means the standard layout for the bit depth, which for 16 bits is 5-5-5, so that format
  // needs no masks.
  DWORD compression = BI_RGB;
  // Red, green, blue, in that order; used only with BI_BITFIELDS.
  DWORD masks[3] = {0, 0, 0};
};

inline const Format kIndexed1{"1-bit", 1};
inline const Format kIndexed4{"4-bit", 4};
inline const Format kIndexed8{"8-bit", 8};
inline const Format kRgb555{"5-5-5", 16};
inline const Format kRgb565{"5-6-5", 16, BI_BITFIELDS, {0xF800, 0x07E0, 0x001F}};
inline const Format kRgb444{"4-4-4", 16, BI_BITFIELDS, {0x0F00, 0x00F0, 0x000F}};
inline const Format kBgr24{"24-bit", 24};
inline const Format kBgra32{"32-bit", 32};
inline const Format kRgb101010{"10-10-10", 32, BI_BITFIELDS, {0x3FF00000, 0x000FFC00, 0x000003FF}};

// Colour tables the indexed fixtures get unless a test gives its own.
inline std::vector<RGBQUAD> DefaultColors(int bits) {
  std::vector<RGBQUAD> c;
  // RGBQUAD stores blue first, so {0, 0, 255, 0} in the table below is red.
  if (bits == 1) return {{0, 0, 0, 0}, {255, 255, 255, 0}};
  // black, white, red, green, blue, yellow, then a gray ramp
  c = {{0, 0, 0, 0}, {255, 255, 255, 0}, {0, 0, 255, 0}, {0, 255, 0, 0}, {255, 0, 0, 0}, {0, 255, 255, 0}};
  const int n = 1 << bits;
  for (int i = static_cast<int>(c.size()); i < n; ++i) {
    // Spreads the index over 0 to 255. With 4 bits, index 6 gives 6 * 255 / 15 = 102; with 8 bits
    // the gray equals the index. The ramp starts after the six fixed colours.
    const BYTE v = static_cast<BYTE>(i * 255 / (n - 1));
    c.push_back({v, v, v, 0});
  }
  return c;
}

// BITMAPINFO with room for masks and a full colour table.
struct Info {
  // header must stay first with colors directly after it, because get() passes this struct off as
  // a BITMAPINFO.
  BITMAPINFOHEADER header{};
  RGBQUAD colors[256]{};

  BITMAPINFO* get() { return reinterpret_cast<BITMAPINFO*>(this); }

  Info(const Format& f, int width, int height, const std::vector<RGBQUAD>* table = nullptr) {
    header.biSize = sizeof(BITMAPINFOHEADER);
    header.biWidth = width;
    // A negative height makes the bitmap top-down.
    header.biHeight = height;
    header.biPlanes = 1;
    header.biBitCount = static_cast<WORD>(f.bits);
    header.biCompression = f.compression;
    if (f.compression == BI_BITFIELDS) {
      // With BI_BITFIELDS the three masks sit where a colour table would otherwise begin.
      std::memcpy(colors, f.masks, sizeof f.masks);
    } else if (f.bits <= 8) {
      const std::vector<RGBQUAD> c = table ? *table : DefaultColors(f.bits);
      header.biClrUsed = static_cast<DWORD>(c.size());
      // A table passed in may have at most 256 entries, the size of colors.
      std::memcpy(colors, c.data(), c.size() * sizeof(RGBQUAD));
    }
  }
};

// Owns a bitmap and the memory DC it is selected into, giving tests both GDI drawing and direct
// access to the stored bytes. Check ok() before use, as the constructor does not report failure.
class Dib {
 public:
  Dib(const Format& f, int width, int height, const std::vector<RGBQUAD>* table = nullptr)
      : format_(f), width_(width), height_(height) {
    Info info(f, width, height, table);
    void* bits = nullptr;
    bitmap_ = CreateDIBSection(nullptr, info.get(), DIB_RGB_COLORS, &bits, nullptr, 0);
    // The pixel memory belongs to the bitmap and is valid only until the bitmap is deleted.
    bits_ = static_cast<uint8_t*>(bits);
    dc_ = CreateCompatibleDC(nullptr);
    old_ = SelectObject(dc_, bitmap_);
  }
  ~Dib() {
    // The bitmap must be deselected first, since GDI does not delete one that is still selected
    // into a DC.
    SelectObject(dc_, old_);
    DeleteDC(dc_);
    DeleteObject(bitmap_);
  }
  // A copy would delete the same handles twice.
  Dib(const Dib&) = delete;
  Dib& operator=(const Dib&) = delete;

  bool ok() const { return bitmap_ != nullptr && bits_ != nullptr && dc_ != nullptr; }
  HDC dc() const { return dc_; }
  HBITMAP bitmap() const { return bitmap_; }
  uint8_t* bits() const { return bits_; }
  int width() const { return width_; }
  int height() const { return height_ < 0 ? -height_ : height_; }
  // Rows are padded to whole 32-bit units: 9 pixels of 24 bits are 216 bits, (216 + 31) / 32 = 7
  // units, 28 bytes.
  int stride() const { return ((width_ * format_.bits + 31) / 32) * 4; }
  // Row y counted from the top of the picture.
  uint8_t* row(int y) const { return bits_ + static_cast<size_t>(height_ < 0 ? y : height() - 1 - y) * stride(); }

  void Set(int x, int y, COLORREF c) { SetPixel(dc_, x, y, c); }
  COLORREF Get(int x, int y) const { return GetPixel(dc_, x, y); }
  void Fill(COLORREF c) {
    for (int y = 0; y < height(); ++y)
      for (int x = 0; x < width(); ++x) Set(x, y, c);
  }

 private:
  Format format_;
  int width_;
  int height_;
  HBITMAP bitmap_ = nullptr;
  uint8_t* bits_ = nullptr;
  HDC dc_ = nullptr;
  HGDIOBJ old_ = nullptr;
};

inline COLORREF Gray(int v) { return RGB(static_cast<BYTE>(v), static_cast<BYTE>(v), static_cast<BYTE>(v)); }

}  // namespace gditest
