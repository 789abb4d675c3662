// One picture decode as the library makes one: the format registry names the class by the
// bytes' signature (within the program's mask), then the new object reads the size,
// decodes at full size (and the further frames of an animation) and reduced. A small
// result is written again by its own class and by the JPEG class, as a conversion writes
// it; what they write must decode to the same size. The header inspection must have read
// the size that was decoded. Pictures are kept small here: the limit on what one decode
// may allocate is tested elsewhere, and a large picture only slows the run.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/gdiplus/image_header.h"
#include "fuzz/FuzzSupport.h"
#include "imagelib/core/ImageFormatRegistry.h"
#include "imagelib/core/TImage.h"
#include "imagelib/core/TStreamMemory.h"
#include "imagelib/formats/TImageBMP.h"
#include "imagelib/formats/TImageGIF.h"
#include "imagelib/formats/TImageJPEG.h"
#include "imagelib/formats/TImagePNG.h"
#include "imagelib/formats/TImageTIFF.h"

namespace fuzz {

inline constexpr int64_t kMaxFuzzPixels = 1 << 22;
inline constexpr int64_t kMaxReencodePixels = 1 << 12;
inline constexpr int kMaxFrames = 8;

// The picture format classes, in the library's registration order.
inline void RegisterFormats() {
  static const bool once = [] {
    TImageBMP bmp;
    TImageJPEG jpeg;
    TImageTIFF tiff;
    TImagePNG png;
    TImageGIF gif;
    for (TImage* prototype : std::initializer_list<TImage*>{&bmp, &jpeg, &tiff, &png, &gif})
      RegisterImageFormat(prototype);
    return true;
  }();
  (void)once;
}

// Writes the picture with the encoder's class; what was written decodes to the same size.
inline void Reencode(TImage& picture, TImage& encoder) {
  TStreamMemory out;
  if (FAILED(encoder.EncodeStream(&picture, &out))) return;
  const uint32_t id = static_cast<uint32_t>(encoder.GetFormatId());
  std::unique_ptr<TImage> again(CreateImageByData(out.GetData(), static_cast<size_t>(out.GetSize()), id));
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(again->SetSource(out.GetData(), kSourceMemory, static_cast<size_t>(out.GetSize()), 0) == S_OK);
  FUZZ_CHECK(SUCCEEDED(again->Load(0)));
  FUZZ_CHECK(again->GetWidth() == picture.GetWidth() && again->GetHeight() == picture.GetHeight());
}

// Inspection reads only the header, as the listing of a picture's forms does; a picture it
// announces must decode at the size it announced (turned, for a JPEG, by its Exif
// orientation, as the decode turns it).
inline void CheckInspectedSize(TImage& decoded, const uint8_t* data, size_t size) {
  compat::gdiplus::ByteSource bytes(std::vector<uint8_t>(data, data + size));
  compat::gdiplus::ImageHeader header;
  if (!compat::gdiplus::ReadImageHeader(bytes, &header)) return;
  int64_t width = header.width, height = header.height;
  const int32_t orientation = decoded.GetPropertyInt(u"orientation");
  if (decoded.GetFormatId() == kImageFormatJPEG && orientation >= 5 && orientation <= 8) std::swap(width, height);
  const int32_t decodedHeight = decoded.GetHeight();
  FUZZ_CHECK(decoded.GetWidth() == width && (decodedHeight < 0 ? -int64_t{decodedHeight} : decodedHeight) == height);
}

inline void FuzzDecoder(uint32_t mask, const uint8_t* data, size_t size) {
  RegisterFormats();
  std::unique_ptr<TImage> image(CreateImageByData(data, size, mask));
  if (!image) return;
  FUZZ_CHECK((static_cast<uint32_t>(image->GetFormatId()) & mask) != 0);
  if (image->SetSource(data, kSourceMemory, size, 0) != S_OK) return;
  int32_t width = 0, height = 0;
  if (FAILED(image->GetInfo(&width, &height))) return;
  // The stored size: a negative height stands for rows stored top-down.
  if (height < 0 && height != INT32_MIN) height = -height;
  if (width <= 0 || height <= 0) {
    FUZZ_CHECK(FAILED(image->Load(0)));  // nothing that could be decoded
    return;
  }
  if (int64_t{width} * height > kMaxFuzzPixels) return;

  if (SUCCEEDED(image->Load(0))) {
    FUZZ_CHECK(image->IsValid());
    FUZZ_CHECK(image->GetWidth() == width && image->GetHeight() == height);
    CheckInspectedSize(*image, data, size);
    if (int64_t{width} * height <= kMaxReencodePixels) {
      std::unique_ptr<TImage> own(image->CreateInstance());
      Reencode(*image, *own);
      TImageJPEG jpeg;
      Reencode(*image, jpeg);
    }
    for (int frame = 1; frame < kMaxFrames && SUCCEEDED(image->LoadNextFrame()); ++frame)
      FUZZ_CHECK(image->IsValid() && image->GetWidth() > 0 && image->GetHeight() > 0);
  }

  std::unique_ptr<TImage> scaled(CreateImageByData(data, size, mask));
  FUZZ_CHECK(scaled != nullptr);
  if (scaled->SetSource(data, kSourceMemory, size, 0) == S_OK &&
      SUCCEEDED(scaled->LoadScaled(width / 3 + 1, height / 5 + 1)))
    FUZZ_CHECK(scaled->IsValid() && scaled->GetWidth() > 0 && scaled->GetHeight() > 0);
}

}  // namespace fuzz
