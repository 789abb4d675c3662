// PNG files through the format registry: every colour type and depth, palettes with transparency,
// text chunks.
#include "fuzz/DecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDecoder(kImageFormatPNG, data, size);
  return 0;
}
