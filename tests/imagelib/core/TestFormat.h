// A small format class for the tests: "TIMG", width and height (u16 LE), bits per pixel
// (24 or 32), then the pixels top row first, B, G, R (and A), no padding.
#pragma once

#include <cstring>
#include <functional>
#include <vector>

#include "compat/base/hresult.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/core/TImage.h"
#include "imagelib/core/TStream.h"

class TTestFormat : public TImage {
 public:
  static constexpr size_t kHeader = 9;

  // What the last format call was handed (a file view is gone once the call returns, so
  // its bytes are kept).
  const uint8_t* lastBytes = nullptr;
  std::vector<uint8_t> lastCopy;
  size_t lastSize = 0;
  int32_t lastArgument = -1;
  int32_t lastScaledWidth = 0, lastScaledHeight = 0;
  int calls = 0;
  HRESULT decodeResult = S_OK;  // forced result of Decode and DecodeScaled when failing
  std::function<void()> beforeRead;  // runs as a format call starts, before it reads

  static std::vector<uint8_t> Encode(int w, int h, int bpp, const std::vector<uint8_t>& pixels) {
    std::vector<uint8_t> out = {'T',
                                'I',
                                'M',
                                'G',
                                static_cast<uint8_t>(w),
                                static_cast<uint8_t>(w >> 8),
                                static_cast<uint8_t>(h),
                                static_cast<uint8_t>(h >> 8),
                                static_cast<uint8_t>(bpp)};
    out.insert(out.end(), pixels.begin(), pixels.end());
    return out;
  }

  bool IsSignature(const void* bytes, size_t size) override {
    return size >= 4 && std::memcmp(bytes, "TIMG", 4) == 0;
  }
  ImageFormatId GetFormatId() override { return ImageFormatId(0x1000); }
  TImage* CreateInstance() override { return new TTestFormat; }
  const char16_t* GetExtension(int index) override {
    static const char16_t* const kExtensions[] = {u"tim", u"timg"};
    return index >= 0 && index < 2 ? kExtensions[index] : nullptr;
  }
  const char16_t* GetResourceType() override { return u"TESTIMG"; }

  HRESULT ReadInfo(const void* bytes, size_t size, int32_t* width, int32_t* height, void*) override {
    Record(bytes, size);
    int w, h, bpp;
    if (!Header(bytes, size, &w, &h, &bpp)) return E_FAIL;
    *width = w;
    *height = h;
    return S_OK;
  }

  HRESULT Decode(const void* bytes, size_t size, int32_t argument, void*) override {
    Record(bytes, size);
    lastArgument = argument;
    return DecodePixels(bytes, size);
  }

  HRESULT DecodeScaled(int32_t width, int32_t height, const void* bytes, size_t size, bool) override {
    Record(bytes, size);
    lastScaledWidth = width;
    lastScaledHeight = height;
    return DecodePixels(bytes, size);
  }

  HRESULT EncodeStream(TImage* image, TStream* stream) override {
    if (!image || !stream || !image->IsValid()) return E_FAIL;
    const int w = image->GetWidth(), h = image->GetHeight(), bpp = image->GetBitCount();
    const auto header = Encode(w, h, bpp, {});
    stream->Write(header.data(), static_cast<uint32_t>(header.size()));
    for (int y = 0; y < h; ++y) stream->Write(image->GetScanlineConst(y), static_cast<uint32_t>(w * bpp / 8));
    return S_OK;
  }

 private:
  void Record(const void* bytes, size_t size) {
    if (beforeRead) beforeRead();
    ++calls;
    lastBytes = static_cast<const uint8_t*>(bytes);
    lastSize = size;
    lastCopy.assign(lastBytes, lastBytes + size);
  }

  static bool Header(const void* bytes, size_t size, int* w, int* h, int* bpp) {
    const auto* b = static_cast<const uint8_t*>(bytes);
    if (size < kHeader || std::memcmp(b, "TIMG", 4) != 0) return false;
    *w = b[4] | b[5] << 8;
    *h = b[6] | b[7] << 8;
    *bpp = b[8];
    return *bpp == 24 || *bpp == 32;
  }

  HRESULT DecodePixels(const void* bytes, size_t size) {
    if (FAILED(decodeResult)) return decodeResult;
    int w, h, bpp;
    if (!Header(bytes, size, &w, &h, &bpp)) return E_FAIL;
    if (!IsDecodeSizeAllowed(w, h)) return E_OUTOFMEMORY;
    const size_t row = size_t(w) * bpp / 8;
    if (size - kHeader < row * h) return E_FAIL;
    const bool topDown = GetSourceType() & kSourceTopDown;
    if (!Create(w, topDown ? -h : h, bpp)) return E_OUTOFMEMORY;
    const auto* p = static_cast<const uint8_t*>(bytes) + kHeader;
    for (int y = 0; y < h; ++y) std::memcpy(GetScanline(y), p + row * y, row);
    return S_OK;
  }
};
