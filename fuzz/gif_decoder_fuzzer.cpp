// GIF files through the format registry: GIF87a and GIF89a, transparency, interlacing, the frames
// of an animation.
#include "fuzz/DecoderFuzz.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  fuzz::FuzzDecoder(kImageFormatGIF, data, size);
  return 0;
}
