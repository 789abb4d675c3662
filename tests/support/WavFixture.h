// WAV files built in memory, for the host's transcoding tests and the fuzz seeds.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace haulhost::test {

inline void PutLe(std::string& s, uint32_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s += static_cast<char>((v >> (8 * i)) & 0xFF);
}

struct WavRecipe {
  uint16_t format = 1;
  uint16_t channels = 2;
  uint32_t rate = 44100;
  uint16_t bits = 16;
  int32_t blockAlign = -1;  // -1: channels * bits / 8
  int64_t byteRate = -1;    // -1: rate * blockAlign
  std::string extraChunk;   // a whole chunk placed before "fmt "
  bool dataFirst = false;
  int64_t declaredData = -1;  // -1: the real size
  // With format 0xFFFE (WAVE_FORMAT_EXTENSIBLE) the format chunk carries these after its
  // first 16 bytes.
  uint16_t extensionSize = 22;  // cbSize
  int32_t validBits = -1;       // -1: bits
  uint32_t channelMask = 3;
  std::string subFormat = std::string("\x01\x00\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 16);
  int32_t formatSize = -1;  // -1: all the fields written; else the chunk cut or zero-padded to it
};

// A WAV file whose samples are 0x0100 + i (little-endian), i counting samples.
inline std::string MakeWav(const WavRecipe& recipe, size_t samples) {
  const uint16_t align = recipe.blockAlign >= 0 ? static_cast<uint16_t>(recipe.blockAlign)
                                              : static_cast<uint16_t>(recipe.channels * recipe.bits / 8);
  const uint32_t byteRate = recipe.byteRate >= 0 ? static_cast<uint32_t>(recipe.byteRate) : recipe.rate * align;
  std::string fields;
  PutLe(fields, recipe.format, 2);
  PutLe(fields, recipe.channels, 2);
  PutLe(fields, recipe.rate, 4);
  PutLe(fields, byteRate, 4);
  PutLe(fields, align, 2);
  PutLe(fields, recipe.bits, 2);
  if (recipe.format == 0xFFFE) {
    PutLe(fields, recipe.extensionSize, 2);
    PutLe(fields, recipe.validBits >= 0 ? static_cast<uint32_t>(recipe.validBits) : recipe.bits, 2);
    PutLe(fields, recipe.channelMask, 4);
    fields += recipe.subFormat;
  }
  if (recipe.formatSize >= 0) fields.resize(static_cast<size_t>(recipe.formatSize), '\0');
  std::string fmt = "fmt ";
  PutLe(fmt, static_cast<uint32_t>(fields.size()), 4);
  fmt += fields;
  if (fields.size() & 1) fmt += '\0';
  std::string data = "data";
  PutLe(
      data,
      recipe.declaredData >= 0 ? static_cast<uint32_t>(recipe.declaredData) : static_cast<uint32_t>(samples * 2),
      4);
  for (size_t i = 0; i < samples; ++i) PutLe(data, static_cast<uint32_t>(0x0100 + i), 2);
  std::string body = "WAVE" + recipe.extraChunk + (recipe.dataFirst ? data + fmt : fmt + data);
  std::string riff = "RIFF";
  PutLe(riff, static_cast<uint32_t>(body.size()), 4);
  return riff + body;
}

// The big-endian bytes of samples [first, first + count) of MakeWav's data.
inline std::string BigEndianSamples(size_t first, size_t count) {
  std::string s;
  for (size_t i = first; i < first + count; ++i) {
    uint32_t v = static_cast<uint32_t>(0x0100 + i) & 0xFFFF;
    s += static_cast<char>(v >> 8);
    s += static_cast<char>(v & 0xFF);
  }
  return s;
}

}  // namespace haulhost::test
