// The header of a 16-bit PCM WAV file, read strictly and within the file's bounds.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>

namespace haulhost {

struct WavInfo {
  uint32_t sampleRate = 0;
  uint16_t channels = 0;
  uint16_t blockAlign = 0;  // bytes per frame: channels * 2
  uint32_t byteRate = 0;    // sampleRate * blockAlign
  uint64_t dataOffset = 0;  // where the samples start in the file
  uint64_t dataSize = 0;    // whole frames only
};

// Reads exactly size bytes at offset, or fails.
using WavReadAt = std::function<bool(uint64_t offset, void* buffer, size_t size)>;

// Nothing when the file is not a RIFF WAVE of 16-bit PCM frames (format tag 1, or
// WAVE_FORMAT_EXTENSIBLE with the PCM sub-format and 16 valid bits) with a non-empty data
// chunk that follows its format chunk. A data chunk that claims more than the file holds keeps
// the whole frames that are there.
std::optional<WavInfo> ParseWav(const WavReadAt& read, uint64_t fileSize);

// Little-endian 16-bit samples to big-endian, for the bytes [offset, offset + size) of the
// data; in holds the whole samples that cover them, starting at the even offset below.
void SwapSamplesToBigEndian(const uint8_t* in, uint64_t offset, size_t size, uint8_t* out);

}  // namespace haulhost
