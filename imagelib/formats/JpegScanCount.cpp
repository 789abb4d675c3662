#include "imagelib/formats/JpegScanCount.h"

#include <cstring>

#include "imagelib/formats/JpegGlue.h"

namespace {

// Markers that stand alone, without a length: TEM, RST0 to RST7, SOI, EOI.
bool IsStandalone(uint8_t marker) { return marker == 0x01 || (marker >= 0xD0 && marker <= 0xD9); }

// The offset of the next marker in entropy-coded data from `at`: an FF followed by a byte
// that is neither 00 (a stuffed FF), FF (fill) nor a restart marker; `size` when none.
size_t NextMarker(const uint8_t* data, size_t size, size_t at) {
  while (at < size) {
    const void* ff = std::memchr(data + at, 0xFF, size - at);
    if (ff == nullptr) return size;
    size_t i = static_cast<size_t>(static_cast<const uint8_t*>(ff) - data);
    while (i + 1 < size && data[i + 1] == 0xFF) ++i;
    if (i + 1 >= size) return size;
    const uint8_t next = data[i + 1];
    if (next != 0x00 && !(next >= 0xD0 && next <= 0xD7)) return i;
    at = i + 2;
  }
  return size;
}

}  // namespace

JpegScanCount CountJpegScans(const uint8_t* data, size_t size, uint32_t stopAfter) {
  JpegScanCount count;
  if (data == nullptr || size < 2 || data[0] != 0xFF || data[1] != 0xD8) return count;
  size_t at = 2;
  bool sequential = false;
  while (at + 1 < size) {
    if (data[at] != 0xFF) {
      // Garbage between segments: the codec looks for the next marker, and so does this.
      at = NextMarker(data, size, at);
      continue;
    }
    const uint8_t marker = data[at + 1];
    if (marker == 0xFF) {
      ++at;
      continue;
    }
    if (marker == 0xD9) break;
    if (IsStandalone(marker)) {
      at += 2;
      continue;
    }
    if (at + 3 >= size) break;
    const size_t length = static_cast<size_t>(data[at + 2]) << 8 | data[at + 3];
    if (length < 2) break;
    if (marker == 0xC2 || marker == 0xCA) count.progressive = true;
    if (marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC && !count.progressive)
      sequential = true;
    at += 2 + length;
    if (marker == 0xDA) {
      if (++count.scans > stopAfter) break;
      // A sequential scan is decoded once, as its data comes: its cost grows with the file,
      // not with pixels x scans, and the codec's own scan limit still holds.
      if (sequential) break;
      at = NextMarker(data, size, at);
    }
  }
  return count;
}

bool IsJpegScanWorkAllowed(const void* data, size_t size, uint64_t width, uint64_t height) {
  const JpegScanCount count = CountJpegScans(static_cast<const uint8_t*>(data), size, kMaxJpegScans);
  if (count.scans > static_cast<uint32_t>(kMaxJpegScans)) return false;
  const uint64_t pixels = width * height;
  return count.scans == 0 || pixels <= kMaxJpegScanPixels / count.scans;
}
