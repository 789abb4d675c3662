// What libtiff's RGBA reader makes of a directory, for the header inspection and the decoder
// alike, so that what is listed of a TIFF is what its decode gives.
#pragma once

#include <cstdint>

#include <tiffio.h>

namespace compat::gdiplus {

// libtiff holds a whole strip or tile while it reads, sized by the header alone: thousands of
// samples a pixel make it far larger than any picture, so such directories are not read. No
// real layout needs more than 64 bits a pixel.
inline constexpr uint64_t kTiffMostReadBuffer = uint64_t{512} << 20;
bool TiffReadBufferAllowed(TIFF* tif);

// libtiff's RGBA reader begun on the current directory, and ended with this object.
class TiffRgbaReader {
 public:
  explicit TiffRgbaReader(TIFF* tif);
  ~TiffRgbaReader();
  TiffRgbaReader(const TiffRgbaReader&) = delete;
  TiffRgbaReader& operator=(const TiffRgbaReader&) = delete;
  // False when the reader refuses the directory.
  bool begun() const { return begun_; }
  const TIFFRGBAImage& image() const { return img_; }

 private:
  TIFFRGBAImage img_{};
  bool begun_ = false;
};

// Whether the pixels of a reader begun on the directory carry its first extra sample as alpha.
// The reader takes that sample as alpha when it is declared so, and an unspecified one as
// associated alpha when a pixel has more than three samples; its palette, ink, YCbCr and Lab
// routines make opaque pixels whatever it took.
bool TiffReaderKeepsAlpha(const TIFFRGBAImage& img);

}  // namespace compat::gdiplus
