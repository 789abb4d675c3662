// The JPEG class over any bytes: JFIF, Exif with its orientation, Adobe, progressive, CMYK.
#include "fuzz/DecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static TImageJPEG prototype;
  fuzz::FuzzDecoder(prototype, data, size);
  return 0;
}
