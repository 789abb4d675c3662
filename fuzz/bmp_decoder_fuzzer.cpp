// BMP files through the format registry: Windows and OS/2 headers, palettes, RLE4, RLE8, bit-field
// masks.
#include "fuzz/DecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDecoder(kImageFormatBMP, data, size);
  return 0;
}
