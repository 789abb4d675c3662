// The server's picture path: a 4000 x 3000 photo decoded at its stored size (and scaled),
// turned by its Exif orientation, and a 640 x 480 picture encoded with a fresh Exif block
// and thumbnail.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "imagelib/core/TStreamMemory.h"
#include "imagelib/effects/TEffectImage.h"
#include "imagelib/formats/TImageJPEG.h"

namespace {

void FillPhoto(TImage& image) {
  uint32_t seed = 12345;
  for (int y = 0; y < image.GetHeight(); ++y) {
    uint8_t* row = image.GetScanline(y);
    for (int x = 0; x < image.GetWidth() * 3; ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = static_cast<uint8_t>((x / 3 + y + (seed >> 29)) & 0xFF);
    }
  }
}

const std::vector<uint8_t>& Photo() {
  static const std::vector<uint8_t> bytes = [] {
    TImage image;
    image.Create(4000, 3000, 24);
    FillPhoto(image);
    TStreamMemory s;
    image.SaveToStream(new TImageJPEG(TImageJPEG::kHeaderNone, 90, 0, 0), &s, true);
    return std::vector<uint8_t>(s.GetData(), s.GetData() + s.GetSize());
  }();
  return bytes;
}

void BM_DecodeStoredSize(benchmark::State& state) {
  const auto& photo = Photo();
  for (auto _ : state) {
    TImageJPEG j;
    benchmark::DoNotOptimize(j.Decode(photo.data(), photo.size(), 0, nullptr));
  }
  state.SetItemsProcessed(state.iterations() * 4000LL * 3000LL);
}
BENCHMARK(BM_DecodeStoredSize)->Unit(benchmark::kMillisecond);

// The server's own decode of a picture it converts: the scaled entry asked for the stored
// size, which reads at full size with the fast settings.
void BM_DecodeScaledToStoredSize(benchmark::State& state) {
  const auto& photo = Photo();
  for (auto _ : state) {
    TImageJPEG j;
    benchmark::DoNotOptimize(j.DecodeScaled(4000, 3000, photo.data(), photo.size(), false));
  }
  state.SetItemsProcessed(state.iterations() * 4000LL * 3000LL);
}
BENCHMARK(BM_DecodeScaledToStoredSize)->Unit(benchmark::kMillisecond);

void BM_DecodeScaledFast(benchmark::State& state) {
  const auto& photo = Photo();
  for (auto _ : state) {
    TImageJPEG j;
    benchmark::DoNotOptimize(j.DecodeScaled(640, 480, photo.data(), photo.size(), false));
  }
}
BENCHMARK(BM_DecodeScaledFast)->Unit(benchmark::kMillisecond);

void BM_RotateFlip(benchmark::State& state) {
  TImage image;
  image.Create(4000, 3000, 24);
  FillPhoto(image);
  for (auto _ : state) benchmark::DoNotOptimize(TEffectImage::RotateFlip(&image, static_cast<uint32_t>(state.range(0))));
  state.SetItemsProcessed(state.iterations() * 4000LL * 3000LL);
}
BENCHMARK(BM_RotateFlip)->Arg(3)->Arg(6)->Arg(8)->Unit(benchmark::kMillisecond);

void BM_EncodeWithExif(benchmark::State& state) {
  TImage image;
  image.Create(640, 480, 24);
  FillPhoto(image);
  for (auto _ : state) {
    TStreamMemory s;
    TImageJPEG encoder(static_cast<int32_t>(state.range(0)), 84, 0, 0);
    benchmark::DoNotOptimize(encoder.EncodeStream(&image, &s));
  }
}
BENCHMARK(BM_EncodeWithExif)->Arg(TImageJPEG::kHeaderExif)->Arg(TImageJPEG::kHeaderNone)->Unit(benchmark::kMillisecond);

// A picture encoded at its own size, as a conversion to JPEG_LRG does with a picture that
// fits: 24-bit rows go to the encoder as they are, other depths are turned into 24 bits
// row by row.
void BM_EncodeStoredSize(benchmark::State& state) {
  const int bits = static_cast<int>(state.range(0));
  TImage image;
  image.Create(4000, 3000, bits);
  uint32_t seed = 777;
  for (int y = 0; y < image.GetHeight(); ++y) {
    uint8_t* row = image.GetScanline(y);
    for (int x = 0; x < image.GetStride(); ++x) {
      seed = seed * 1664525u + 1013904223u;
      row[x] = static_cast<uint8_t>((x + y + (seed >> 29)) & 0xFF);
    }
  }
  for (auto _ : state) {
    TStreamMemory s;
    TImageJPEG encoder(TImageJPEG::kHeaderExif, 84, 0, 0);
    benchmark::DoNotOptimize(encoder.EncodeStream(&image, &s));
  }
  state.SetItemsProcessed(state.iterations() * 4000LL * 3000LL);
}
BENCHMARK(BM_EncodeStoredSize)->Arg(24)->Arg(32)->Arg(8)->Unit(benchmark::kMillisecond);

}  // namespace
