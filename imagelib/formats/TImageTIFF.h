// TIFF over libtiff: whatever libtiff's RGBA reader accepts, old-style JPEG excepted,
// decoded into a 24-bit bitmap (32-bit with alpha, when asked) with the DotRange rescaling
// and the text tags as properties; 24-bit RGB files of one strip written, LZW-compressed by
// default.
#pragma once

#include "imagelib/core/TImage.h"

struct tiff;

class TImageTIFF : public TImage {
 public:
  TImageTIFF() = default;
  // Non-zero writes LZW, 0 uncompressed.
  explicit TImageTIFF(int32_t compress) : m_compress(compress) {}
  ~TImageTIFF() override = default;

  bool IsSignature(const void* bytes, size_t size) override;
  ImageFormatId GetFormatId() override { return kImageFormatTIFF; }
  TImage* CreateInstance() override { return new TImageTIFF; }
  const char16_t* GetExtension(int index) override;
  const char16_t* GetResourceType() override { return u"TIFF"; }
  HRESULT ReadInfo(const void* bytes, size_t size, int32_t* width, int32_t* height, void* reserved) override;
  HRESULT Decode(const void* bytes, size_t size, int32_t argument, void* reserved) override;
  HRESULT EncodeStream(TImage* image, TStream* stream) override;

  void SetCompress(int32_t compress) { m_compress = compress; }
  // Off: every picture decodes into 24 bits, any alpha dropped. On: a picture whose first
  // extra sample libtiff's RGBA reader takes as alpha (as the header inspection reports it)
  // decodes into 32 bits (B, G, R, A), the colours multiplied by their alpha as the reader
  // hands them out, for unassociated alpha as well.
  void SetKeepAlpha(bool keep) { m_keepAlpha = keep; }

  // The text tags of the current directory as properties.
  void ReadTagProperties(struct tiff* tif);

 private:
  int32_t m_compress = 1;
  bool m_keepAlpha = false;
};
