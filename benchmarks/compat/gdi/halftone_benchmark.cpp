// The picture conversion's stretch: 12 and 48 MP photos shrunk to 640 x 480, and a 3:2 one to
// 640 x 427, with smoothing.
#include <benchmark/benchmark.h>

#include <cstdint>

#include "compat/gdi/gdi.h"

namespace {

// Times shrinking a 24-bit image in two ways: from a bitmap selected into a memory DC, and
// straight from its pixel array. Bitmap ties a DIB section, its pixel pointer and a DC to one
// lifetime, and FillPhoto writes the source through that pointer. Both images are set up before
// the loop, so only the blit is timed.
struct Bitmap {
  Bitmap(int width, int height) {
    info.bmiHeader = {sizeof(BITMAPINFOHEADER), width, height, 1, 24, BI_RGB, 0, 0, 0, 0, 0};
    bmp = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
    dc = CreateCompatibleDC(nullptr);
    old = SelectObject(dc, bmp);
  }
  ~Bitmap() {
    // The bitmap has to leave the DC first, as GDI does not delete one that is still selected.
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
  // Rows are padded to 4 bytes: a width of 427 has 1281 bytes of pixels but a stride of 1284.
  const int stride = ((width * 24 + 31) / 32) * 4;
  auto* p = static_cast<uint8_t*>(b.bits);
  uint32_t seed = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width * 3; ++x) {
      seed = seed * 1664525u + 1013904223u;
      // The seed's top four bits add 0 to 15 of noise to a diagonal ramp, the same on each run.
      p[static_cast<size_t>(y) * stride + x] = static_cast<uint8_t>((x + y + (seed >> 28)) & 0xFF);
    }
  }
}

void BM_HalftoneShrinkStretchBlt(benchmark::State& state) {
  const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
  const int dw = static_cast<int>(state.range(2)), dh = static_cast<int>(state.range(3));
  Bitmap src(w, h), dst(dw, dh);
  FillPhoto(src, w, h);
  SetStretchBltMode(dst.dc, HALFTONE);
  for (auto _ : state) {
    StretchBlt(dst.dc, 0, 0, dw, dh, src.dc, 0, 0, w, h, SRCCOPY);
    benchmark::ClobberMemory();
  }
  // Counts source pixels, so 4000 x 3000 gives 12,000,000 an iteration whatever the target size.
  state.SetItemsProcessed(state.iterations() * int64_t{w} * h);
}
BENCHMARK(BM_HalftoneShrinkStretchBlt)
    ->Args({4000, 3000, 640, 480})
    ->Args({8000, 6000, 640, 480})
    ->Args({6000, 4000, 640, 427})
    ->Unit(benchmark::kMillisecond);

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
