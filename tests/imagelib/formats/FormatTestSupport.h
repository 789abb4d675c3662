// Helpers shared by the format-class tests: loading from memory, encoding into memory,
// a stream that fails, pixel access, and a sweep of damaged copies of a fixture.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <initializer_list>
#include <memory>
#include <vector>

#include "compat/base/hresult.h"
#include "imagelib/core/TException.h"
#include "imagelib/core/TImage.h"
#include "imagelib/core/TStreamMemory.h"

using Bytes = std::vector<uint8_t>;

// Sets the bytes as a memory source and loads them; `flags` go into the source type.
inline HRESULT LoadFromMemory(TImage& image, const Bytes& bytes, int32_t argument = 0, DWORD flags = 0) {
  const HRESULT hr = image.SetSource(bytes.data(), kSourceMemory | flags, bytes.size());
  if (FAILED(hr)) return hr;
  return image.Load(argument);
}

inline HRESULT InfoFromMemory(TImage& image, const Bytes& bytes, int32_t* width, int32_t* height) {
  const HRESULT hr = image.SetSource(bytes.data(), kSourceMemory, bytes.size());
  if (FAILED(hr)) return hr;
  return image.GetInfo(width, height);
}

// Encodes `image` with the format object into memory.
inline Bytes EncodeToMemory(TImage& format, TImage& image, HRESULT* result) {
  TStreamMemory stream;
  *result = format.EncodeStream(&image, &stream);
  const uint8_t* data = stream.GetData();
  return data ? Bytes(data, data + stream.GetSize()) : Bytes{};
}

// A memory stream whose writes fail once `budget` bytes are written: by throwing a
// TException pointer, as a file stream does, or by a short count.
class FailingStream : public TStreamMemory {
 public:
  FailingStream(DWORD budget, bool throws) : budget_(budget), throws_(throws) {}
  using TStreamMemory::Write;
  DWORD Write(const void* buffer, DWORD count) override {
    if (count > budget_) {
      if (throws_) throw new TException(u"write failed", 0);
      count = budget_;
    }
    budget_ -= count;
    return TStreamMemory::Write(buffer, count);
  }

 private:
  DWORD budget_;
  bool throws_;
};

// Encoding `source` with fresh objects of the format into streams that fail after each
// budget, by throwing and by a short count, gives E_FAIL; an image without a bitmap gives
// E_FAIL and writes nothing.
inline void ExpectEncodingFailures(TImage& format, TImage& source, std::initializer_list<DWORD> budgets) {
  for (DWORD budget : budgets) {
    for (bool throws : {true, false}) {
      FailingStream stream(budget, throws);
      std::unique_ptr<TImage> encoder(format.CreateInstance());
      EXPECT_EQ(encoder->EncodeStream(&source, &stream), E_FAIL) << budget << (throws ? " throwing" : " short");
    }
  }
  TImage empty;
  TStreamMemory stream;
  EXPECT_EQ(format.EncodeStream(&empty, &stream), E_FAIL);
  EXPECT_EQ(format.EncodeStream(nullptr, &stream), E_FAIL);
  EXPECT_EQ(stream.GetSize(), 0);
}

// The size of what the format writes for `source`.
inline DWORD EncodedSize(TImage& format, TImage& source) {
  HRESULT hr;
  const DWORD size = DWORD(EncodeToMemory(format, source, &hr).size());
  EXPECT_EQ(hr, S_OK);
  return size;
}

// Bytes 0, 1, 2 (B, G, R) of a 24- or 32-bit pixel as 0xRRGGBB.
inline uint32_t Rgb(const TImage& image, int x, int y) {
  const uint8_t* p = image.GetScanlineConst(y) + x * (image.GetBitCount() / 8);
  return uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0];
}

inline uint8_t Index8(const TImage& image, int x, int y) { return image.GetScanlineConst(y)[x]; }

// The colour of an 8-bit image's pixel through its palette, as 0xRRGGBB.
inline uint32_t PaletteRgb(const TImage& image, int x, int y) {
  const RGBQUAD& q = image.GetPalette()[Index8(image, x, y)];
  return uint32_t{q.rgbRed} << 16 | uint32_t{q.rgbGreen} << 8 | q.rgbBlue;
}

// Every prefix (every `step` bytes, and each of the last 64) and copies with single
// bytes changed are decoded by fresh objects of the format; none may crash, and the
// callback sees each result.
inline void SweepDamagedCopies(TImage& prototype, const Bytes& fixture,
                               const std::function<void(size_t length, HRESULT)>& onPrefix, size_t step = 1) {
  for (size_t length = 0; length < fixture.size(); ++length) {
    if (length % step != 0 && fixture.size() - length > 64) continue;
    Bytes cut(fixture.begin(), fixture.begin() + static_cast<std::ptrdiff_t>(length));
    std::unique_ptr<TImage> image(prototype.CreateInstance());
    const HRESULT hr = image->Decode(cut.data(), cut.size(), 0, nullptr);
    if (onPrefix) onPrefix(length, hr);
  }
  uint32_t seed = 12345;
  for (int i = 0; i < 300; ++i) {
    Bytes damaged = fixture;
    seed = seed * 1103515245u + 12345u;
    const size_t at = (seed >> 8) % damaged.size();
    seed = seed * 1103515245u + 12345u;
    damaged[at] = static_cast<uint8_t>(seed >> 16);
    std::unique_ptr<TImage> image(prototype.CreateInstance());
    image->Decode(damaged.data(), damaged.size(), 0, nullptr);
    int32_t w, h;
    image->ReadInfo(damaged.data(), damaged.size(), &w, &h, nullptr);
  }
}
