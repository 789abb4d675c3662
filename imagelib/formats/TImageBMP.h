// Windows device-independent bitmap files and bitmap resources: Windows and OS/2
// information headers, colour tables, bit-field masks, RLE8 and RLE4. The bitmap a TImage
// holds already is the in-memory form of a BMP file, so no codec library is involved.
#pragma once

#include "imagelib/core/TImage.h"

class TImageBMP : public TImage {
 public:
  TImageBMP() = default;
  ~TImageBMP() override = default;

  bool IsSignature(const void* bytes, size_t size) override;
  ImageFormatId GetFormatId() override { return kImageFormatBMP; }
  TImage* CreateInstance() override { return new TImageBMP; }
  const char16_t* GetExtension(int index) override;
  // The integer resource type RT_BITMAP.
  const char16_t* GetResourceType() override;
  HRESULT ReadInfo(const void* bytes, size_t size, int32_t* width, int32_t* height, void* reserved) override;
  HRESULT Decode(const void* bytes, size_t size, int32_t argument, void* reserved) override;
  HRESULT EncodeStream(TImage* image, TStream* stream) override;

  // Expand run-length data into the bitmap that Decode created. Runs, absolute runs and
  // deltas that reach past a row go on in the next row; nothing is written past the
  // last one. False when the data ends before the picture is done, which Decode turns
  // into E_UNEXPECTED.
  bool DecodeRle8(const uint8_t* data, size_t size);
  bool DecodeRle4(const uint8_t* data, size_t size);

 private:
  HRESULT DecodeBitmap(const uint8_t* bytes, size_t size, bool& created);
  void MakeUnusedAlphaOpaque();
};
