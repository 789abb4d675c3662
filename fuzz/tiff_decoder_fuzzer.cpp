// TIFF files through the format registry: what the codec library's RGBA reader takes.
#include "fuzz/DecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDecoder(kImageFormatTIFF, data, size);
  return 0;
}
