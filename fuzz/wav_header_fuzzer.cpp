// The WAV header reader of the host's transcoder over a file's bytes. The first byte tells how
// much longer than its bytes the file claims to be (a file that shrank after its size was
// taken: the reads past its bytes fail). Whatever the bytes, the reader never asks for a byte
// past the size it was given, keeps its walk bounded, and what it accepts is a 16-bit PCM
// layout whose samples lie inside the file.
#include <cstring>

#include "fuzz/FuzzSupport.h"
#include "host/transcode/WavFormat.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const uint64_t missing = static_cast<uint64_t>(data[0]) * 64;
  const uint8_t* file = data + 1;
  const uint64_t present = size - 1;
  const uint64_t fileSize = present + missing;

  size_t reads = 0;
  auto info = haulhost::ParseWav(
      [&](uint64_t offset, void* buffer, size_t n) {
        ++reads;
        FUZZ_CHECK(n > 0 && offset <= fileSize && n <= fileSize - offset);
        if (offset + n > present) return false;
        std::memcpy(buffer, file + offset, n);
        return true;
      },
      fileSize);
  // The RIFF header, one head per chunk walked, and the format chunk's two parts.
  FUZZ_CHECK(reads <= 1 + 1024 + 2);
  if (!info) return 0;

  FUZZ_CHECK(info->channels > 0 && info->sampleRate > 0);
  FUZZ_CHECK(info->blockAlign == info->channels * 2u);
  FUZZ_CHECK(info->byteRate == static_cast<uint64_t>(info->sampleRate) * info->blockAlign);
  FUZZ_CHECK(info->dataSize > 0 && info->dataSize % info->blockAlign == 0);
  FUZZ_CHECK(info->dataOffset >= 12 + 8 + 16 + 8);
  FUZZ_CHECK(info->dataOffset <= fileSize && info->dataSize <= fileSize - info->dataOffset);
  return 0;
}
