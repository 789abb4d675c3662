// JPEG files through the format registry: JFIF, Exif with its orientation, Adobe,
// progressive, CMYK; and the converter's own reading of the orientation.
#include "fuzz/DecoderFuzz.h"
#include "server/conversion/JpegOrientation.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDecoder(kImageFormatJPEG, data, size);
  int orientation = conversion::ParseJpegOrientation(data, size);
  FUZZ_CHECK(orientation >= 1 && orientation <= 8);
  return 0;
}
