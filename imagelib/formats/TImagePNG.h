// PNG over libpng: palette, grey, RGB and RGBA pictures read from memory into bitmaps,
// with the transparency chunk and the text chunks as properties; images of 1, 4, 8, 16,
// 24 and 32 bits written to a TStream, transparency and comment taken back from them.
#pragma once

#include "imagelib/core/TImage.h"
#include "imagelib/formats/PngGlue.h"

class TImagePNG : public TImage {
 public:
  TImagePNG() = default;
  ~TImagePNG() override = default;

  bool IsSignature(const void* bytes, size_t size) override;
  ImageFormatId GetFormatId() override { return kImageFormatPNG; }
  TImage* CreateInstance() override { return new TImagePNG; }
  const char16_t* GetExtension(int index) override;
  const char16_t* GetResourceType() override { return u"PNG"; }
  HRESULT ReadInfo(const void* bytes, size_t size, int32_t* width, int32_t* height, void* reserved) override;
  HRESULT Decode(const void* bytes, size_t size, int32_t argument, void* reserved) override;
  HRESULT EncodeStream(TImage* image, TStream* stream) override;

  // libpng's version banner.
  static const char* GetLibraryVersion();

 private:
  struct ReadState;
  struct WriteState;
  HRESULT RunReadInfo(ReadState& state, int32_t* width, int32_t* height);
  HRESULT RunDecode(ReadState& state);
  HRESULT RunEncode(WriteState& state);
  // Sets the text properties; gives false when there is no memory for them.
  bool ReadTextProperties(png_structp png, png_infop info);
  // The transparency chunk as properties.
  void ReadTransparency(png_structp png, png_infop info, int colourType, int bitDepth);

  TStream* m_output = nullptr;
  PngMemoryInput m_input;
};
