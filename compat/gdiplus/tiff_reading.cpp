/*
 * Guards the reading of a TIFF directory: it bounds the strip or tile libtiff must hold, owns the
 * RGBA reader's begin and end, and tells whether its pixels carry alpha.
 */
#include "compat/gdiplus/tiff_reading.h"

namespace compat::gdiplus {

bool TiffReadBufferAllowed(TIFF* tif) {
  uint16_t samples = 1, bits = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  // Four samples of 16 bits make exactly 64 and pass; five make 80 and fail.
  if (uint32_t{samples} * bits > 64) return false;
  const uint64_t piece = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  // libtiff gives 0 for a size it cannot compute.
  return piece != 0 && piece <= kTiffMostReadBuffer;
}

TiffRgbaReader::TiffRgbaReader(TIFF* tif) {
  char message[1024] = {};
  begun_ = TIFFRGBAImageBegin(&img_, tif, 0, message) == 1;
}

// A reader that failed to begin has ended itself.
TiffRgbaReader::~TiffRgbaReader() {
  if (begun_) TIFFRGBAImageEnd(&img_);
}

bool TiffReaderKeepsAlpha(const TIFFRGBAImage& img) {
  if (img.alpha != EXTRASAMPLE_ASSOCALPHA && img.alpha != EXTRASAMPLE_UNASSALPHA) return false;
  switch (img.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
    case PHOTOMETRIC_RGB: return true;
    default: return false;
  }
}

}  // namespace compat::gdiplus
