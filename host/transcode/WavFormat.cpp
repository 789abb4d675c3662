#include "host/transcode/WavFormat.h"

#include <cstring>

namespace haulhost {

namespace {

constexpr uint16_t kFormatPcm = 1;
constexpr uint16_t kFormatExtensible = 0xFFFE;
// The format chunk of WAVE_FORMAT_EXTENSIBLE: the 16 plain bytes, cbSize, then 22 bytes of
// valid bits, channel mask and sub-format.
constexpr uint32_t kExtensibleSize = 40;
constexpr uint16_t kExtensionSize = 22;
constexpr uint8_t kSubFormatPcm[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                       0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};
// Enough for any real file; a longer walk means a damaged or hostile one.
constexpr int kMaxChunks = 1024;

uint16_t U16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t U32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
         (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

std::optional<WavInfo> ParseWav(const WavReadAt& read, uint64_t fileSize) {
  uint8_t riff[12];
  if (fileSize < sizeof riff || !read(0, riff, sizeof riff)) return std::nullopt;
  if (std::memcmp(riff, "RIFF", 4) != 0 || std::memcmp(riff + 8, "WAVE", 4) != 0) return std::nullopt;
  // The RIFF size is often wrong in files cut or streamed by recorders; the file's own size
  // bounds the walk instead.
  WavInfo info;
  bool haveFormat = false;
  uint64_t at = sizeof riff;
  for (int i = 0; i < kMaxChunks && at + 8 <= fileSize; ++i) {
    uint8_t head[8];
    if (!read(at, head, sizeof head)) return std::nullopt;
    const uint32_t size = U32(head + 4);
    const uint64_t body = at + 8;
    if (std::memcmp(head, "fmt ", 4) == 0) {
      if (haveFormat || size < 16 || body + 16 > fileSize) return std::nullopt;
      uint8_t f[16];
      if (!read(body, f, sizeof f)) return std::nullopt;
      const uint16_t tag = U16(f), channels = U16(f + 2), blockAlign = U16(f + 12), bits = U16(f + 14);
      const uint32_t rate = U32(f + 4), byteRate = U32(f + 8);
      if (tag == kFormatExtensible) {
        // The channel mask is not looked at: the samples are passed on as they are.
        if (size < kExtensibleSize || body + kExtensibleSize > fileSize) return std::nullopt;
        uint8_t x[kExtensibleSize - 16];
        if (!read(body + 16, x, sizeof x)) return std::nullopt;
        const uint16_t extension = U16(x), validBits = U16(x + 2);
        if (extension < kExtensionSize || validBits != 16 || std::memcmp(x + 8, kSubFormatPcm, 16) != 0)
          return std::nullopt;
      } else if (tag != kFormatPcm) {
        return std::nullopt;
      }
      if (bits != 16 || channels == 0 || rate == 0) return std::nullopt;
      if (blockAlign != channels * 2u ||
          static_cast<uint64_t>(byteRate) != static_cast<uint64_t>(rate) * blockAlign)
        return std::nullopt;
      info.sampleRate = rate;
      info.channels = channels;
      info.blockAlign = blockAlign;
      info.byteRate = byteRate;
      haveFormat = true;
    } else if (std::memcmp(head, "data", 4) == 0) {
      if (!haveFormat) return std::nullopt;
      uint64_t available = fileSize - body;
      uint64_t data = size < available ? size : available;
      data -= data % info.blockAlign;
      if (data == 0) return std::nullopt;
      info.dataOffset = body;
      info.dataSize = data;
      return info;
    }
    at = body + size + (size & 1);  // chunks are padded to an even size
  }
  return std::nullopt;
}

void SwapSamplesToBigEndian(const uint8_t* in, uint64_t offset, size_t size, uint8_t* out) {
  const size_t skew = static_cast<size_t>(offset & 1);
  for (size_t i = 0; i < size; ++i) out[i] = in[(i + skew) ^ 1];
}

}  // namespace haulhost
