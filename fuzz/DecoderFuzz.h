// One picture decode as the library makes one: the format registry names the class by the
// bytes' signature (within the program's mask), then the new object reads the size,
// decodes at full size and reduced, and the result is written again with the JPEG class,
// whose output must decode. Pictures are kept small here: the limit on what one decode may
// allocate is tested elsewhere, and a large picture only slows the run.
#pragma once

#include <cstdint>
#include <memory>

#include "compat/base/hresult.h"
#include "fuzz/FuzzSupport.h"
#include "imagelib/core/ImageFormatRegistry.h"
#include "imagelib/core/TImage.h"
#include "imagelib/core/TStreamMemory.h"
#include "imagelib/formats/TImageJPEG.h"

namespace fuzz {

inline constexpr int64_t kMaxFuzzPixels = 1 << 22;
inline constexpr int64_t kMaxReencodePixels = 1 << 12;

// The format classes that exist so far, in the library's registration order.
inline void RegisterFormats() {
  static const bool once = [] {
    TImageJPEG jpeg;
    RegisterImageFormat(&jpeg);
    return true;
  }();
  (void)once;
}

inline void FuzzDecoder(uint32_t mask, const uint8_t* data, size_t size) {
  RegisterFormats();
  std::unique_ptr<TImage> image(CreateImageByData(data, size, mask));
  if (!image) return;
  FUZZ_CHECK((static_cast<uint32_t>(image->GetFormatId()) & mask) != 0);
  if (image->SetSource(data, kSourceMemory, size, 0) != S_OK) return;
  int32_t width = 0, height = 0;
  if (FAILED(image->GetInfo(&width, &height))) return;
  FUZZ_CHECK(width > 0 && height > 0);
  if (int64_t{width} * height > kMaxFuzzPixels) return;

  if (SUCCEEDED(image->Load(0))) {
    FUZZ_CHECK(image->IsValid());
    FUZZ_CHECK(image->GetWidth() == width && image->GetHeight() == height);
    if (int64_t{width} * height <= kMaxReencodePixels) {
      TImageJPEG encoder;
      TStreamMemory out;
      if (SUCCEEDED(encoder.EncodeStream(image.get(), &out))) {
        TImageJPEG again;
        FUZZ_CHECK(again.SetSource(out.GetData(), kSourceMemory, static_cast<size_t>(out.GetSize()), 0) == S_OK);
        FUZZ_CHECK(SUCCEEDED(again.Load(0)));
        FUZZ_CHECK(again.GetWidth() == width && again.GetHeight() == height);
      }
    }
  }

  std::unique_ptr<TImage> scaled(CreateImageByData(data, size, mask));
  FUZZ_CHECK(scaled != nullptr);
  if (scaled->SetSource(data, kSourceMemory, size, 0) == S_OK &&
      SUCCEEDED(scaled->LoadScaled(width / 3 + 1, height / 5 + 1)))
    FUZZ_CHECK(scaled->IsValid() && scaled->GetWidth() > 0 && scaled->GetHeight() > 0);
}

}  // namespace fuzz
