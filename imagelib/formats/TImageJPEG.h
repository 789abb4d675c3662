// The JPEG format class (format id 0x400): reads JFIF, Exif, Adobe, progressive and CMYK
// files from memory through the codec, and writes baseline JPEG with, by default, an Exif
// block and a 160 x 120 thumbnail in place of the JFIF header.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "imagelib/core/TImage.h"
#include "imagelib/exif/TExifTagManager.h"

class TStream;
class TStreamMemory;
struct jpeg_decompress_struct;

class TImageJPEG : public TImage {
 public:
  enum HeaderMode : int32_t { kHeaderExif = 1, kHeaderNone = 2, kHeaderJfif102 = 3 };
  enum Kind : int { kNotJpeg = 0, kJfif = 1, kExif = 2 };
  static constexpr int32_t kDefaultQuality = 84;

  TImageJPEG();
  TImageJPEG(int32_t quality, int32_t xDensity, int32_t yDensity);
  TImageJPEG(int32_t mode, int32_t quality, int32_t xDensity, int32_t yDensity);
  // Holds a copy of the block when one is given.
  TImageJPEG(const TExifTagManager* exif, int32_t quality, int32_t xDensity, int32_t yDensity);
  ~TImageJPEG() override;

  bool IsSignature(const void* bytes, size_t size) override;
  ImageFormatId GetFormatId() override { return kImageFormatJPEG; }
  TImage* CreateInstance() override { return new TImageJPEG; }
  const char16_t* GetExtension(int index) override;
  const char16_t* GetResourceType() override { return u"JPEG"; }
  // The stored size, exchanged for Exif orientations 5 to 8.
  HRESULT ReadInfo(const void* bytes, size_t size, int32_t* width, int32_t* height, void* reserved) override;
  // Full size, accurate integer transform, then turned by the Exif orientation.
  HRESULT Decode(const void* bytes, size_t size, int32_t argument, void* reserved) override;
  // Reduced by 1/2, 1/4 or 1/8 towards the wanted size; `accurate` picks the accurate
  // integer transform, else the fast one.
  HRESULT DecodeScaled(int32_t width, int32_t height, const void* bytes, size_t size, bool accurate) override;
  // Baseline JPEG of `image`; E_ACCESSDENIED when the codec takes no row, E_FAIL when the
  // codec fails or the stream does not take the bytes.
  HRESULT EncodeStream(TImage* image, TStream* stream) override;

  TExifTagManager* GetExif() const { return m_exif.get(); }
  // A fresh default block in place of the held one.
  TExifTagManager* NewExif();
  void DropExif() { m_exif.reset(); }
  void SetExif(const TExifTagManager* exif);
  void SetQuality(int32_t quality) { m_quality = quality; }
  int32_t GetQuality() const { return m_quality; }
  int32_t GetHeaderMode() const { return m_mode; }

  // The Exif payload of a file written from `image`: the held block reused (with new pixel
  // sizes and thumbnail) when it has an IFD1, else a new block from the image's properties.
  // False when no thumbnail can be made or nothing was stored.
  static bool BuildExif(TImage* image, TExifTagManager* held, TStreamMemory* out);

  // 0 not JPEG, 1 JFIF, 2 Exif, from the header segments.
  static int GetJpegKind(const void* data, size_t size);
  static int GetJpegFileKind(const char16_t* path);

 private:
  struct Decoder;
  enum class Read { kInfo, kFull, kScaled };

  HRESULT Run(Read read, const void* bytes, size_t size, int32_t wantWidth, int32_t wantHeight, bool accurate,
              int32_t* outWidth, int32_t* outHeight);
  HRESULT DecodeLarge(int32_t width, int32_t height, const void* bytes, size_t size);
  void SetMarkerProperties(const Decoder& decoder);
  void Orient();
  // The APP1 processor: an Exif segment that loads replaces the held block and sets the
  // Exif properties; other APP1 segments are skipped.
  static int OnExifMarker(jpeg_decompress_struct* cinfo);
  void TakeExifBlock(std::unique_ptr<TExifTagManager> block) noexcept;

  int32_t m_mode = kHeaderExif;
  int32_t m_quality = kDefaultQuality;
  int32_t m_xDensity = 0;
  int32_t m_yDensity = 0;
  std::unique_ptr<TExifTagManager> m_exif;
};

// Lossless re-orientation through the DCT coefficients: 0 none, 1 mirror left to right,
// 2 mirror top to bottom, 3 transpose, 4 transverse, 5 turn 90, 6 turn 180, 7 turn 270
// degrees. With `applyOrientation` the Exif orientation is folded into the transform.
// Gives 1 on success, 0 otherwise.
int RotateJpegLossless(const void* data, size_t size, TStream* out, int transform, bool applyOrientation);
int RotateJpegFileLossless(const char16_t* inputPath, const char16_t* outputPath, int transform,
                           bool applyOrientation);
