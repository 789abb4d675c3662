// The picture conversion's stretch: a 4000 x 3000 photo shrunk to 640 x 480 with smoothing.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "compat/gdi/gdi.h"

namespace {

struct Bitmap {
  Bitmap(int width, int height) {
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bmp);
  }
  ~Bitmap() {
    SelectObject(dc, old);
    DeleteDC(dc);
    DeleteObject(bmp);
  }
  BITMAPINFO info{};
  void* bits = nullptr;
  HBITMAP bmp = nullptr;
  HDC dc = nullptr;
  HGDIOBJ old = nullptr;
};

void FillPhoto(Bitmap& b, int width, int height) {
  const int stride = ((width * 24 + 31) / 32) * 4;
  auto* p = static_cast<uint8_t*>(b.bits);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 3; ++x) {
      seed = seed * 1664525u + 1013904223u;
      p[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>((x + y + (seed >> 28)) & 0xFF);
    }
  }
}

void BM_HalftoneShrinkStretchBlt(benchmark::State& state) {
  Bitmap src(4000, 3000), dst(640, 480);
  FillPhoto(src, 4000, 3000);
  SetStretchBltMode(dst.dc, HALFTONE);
  for (auto _ : state) {
    StretchBlt(dst.dc, 0, 0, 640, 480, src.dc, 0, 0, 4000, 3000, SRCCOPY);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 4000LL * 3000LL);
}
BENCHMARK(BM_HalftoneShrinkStretchBlt)->Unit(benchmark::kMillisecond);

void BM_HalftoneShrinkStretchDIBits(benchmark::State& state) {
  Bitmap src(4000, 3000), dst(640, 480);
  FillPhoto(src, 4000, 3000);
  SetStretchBltMode(dst.dc, HALFTONE);
  for (auto _ : state) {
    StretchDIBits(dst.dc, 0, 0, 640, 480, 0, 0, 4000, 3000, src.bits, &src.info, DIB_RGB_COLORS, SRCCOPY);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * 4000LL * 3000LL);
}
BENCHMARK(BM_HalftoneShrinkStretchDIBits)->Unit(benchmark::kMillisecond);

}  // namespace
