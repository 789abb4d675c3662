#include "server/conversion/JpegOrientation.h"

#include <vector>

#include "imagelib/core/TException.h"
#include "imagelib/core/TStreamFile.h"

namespace conversion {
namespace {

// The Exif block sits in the first segments; a segment is at most 64 KB, and a file whose
// orientation comes later than this counts as having none.
constexpr size_t kReadLimit = 256 * 1024;
constexpr uint16_t kOrientationTag = 0x0112;
constexpr uint16_t kTypeShort = 3;

class Reader {
 public:
  Reader(const uint8_t* bytes, size_t size, bool bigEndian) : m_bytes(bytes), m_size(size), m_big(bigEndian) {}
  bool Has(size_t offset, size_t count) const { return offset <= m_size && count <= m_size - offset; }
  uint16_t U16(size_t offset) const {
    const uint8_t* p = m_bytes + offset;
    return m_big ? static_cast<uint16_t>(p[0] << 8 | p[1]) : static_cast<uint16_t>(p[1] << 8 | p[0]);
  }
  uint32_t U32(size_t offset) const {
    const uint8_t* p = m_bytes + offset;
    return m_big ? (uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3])
                 : (uint32_t{p[3]} << 24 | uint32_t{p[2]} << 16 | uint32_t{p[1]} << 8 | p[0]);
  }

 private:
  const uint8_t* m_bytes;
  size_t m_size;
  bool m_big;
};

// The orientation entry of IFD0 of a TIFF block; 0 when there is none.
int OrientationInTiff(const uint8_t* tiff, size_t size) {
  if (size < 8) return 0;
  bool big;
  if (tiff[0] == 'I' && tiff[1] == 'I') {
    big = false;
  } else if (tiff[0] == 'M' && tiff[1] == 'M') {
    big = true;
  } else {
    return 0;
  }
  const Reader r(tiff, size, big);
  if (r.U16(2) != 42) return 0;
  const size_t ifd = r.U32(4);
  if (!r.Has(ifd, 2)) return 0;
  const size_t count = r.U16(ifd);
  for (size_t i = 0; i < count; ++i) {
    const size_t entry = ifd + 2 + i * 12;
    if (!r.Has(entry, 12)) return 0;
    if (r.U16(entry) != kOrientationTag) continue;
    if (r.U16(entry + 2) != kTypeShort || r.U32(entry + 4) < 1) return 0;
    const int value = r.U16(entry + 8);
    return value >= 1 && value <= 8 ? value : 0;
  }
  return 0;
}

}  // namespace

int ParseJpegOrientation(const uint8_t* bytes, size_t size) {
  if (bytes == nullptr || size < 4 || bytes[0] != 0xFF || bytes[1] != 0xD8) return 1;
  size_t pos = 2;
  while (pos + 4 <= size) {
    if (bytes[pos] != 0xFF) return 1;
    const uint8_t marker = bytes[pos + 1];
    if (marker == 0xFF) {  // fill byte
      ++pos;
      continue;
    }
    if (marker == 0xDA || marker == 0xD9) return 1;  // the scan begins: no Exif block came
    if (marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) {
      pos += 2;
      continue;
    }
    const size_t length = static_cast<size_t>(bytes[pos + 2]) << 8 | bytes[pos + 3];
    if (length < 2) return 1;
    const size_t body = pos + 4;
    const size_t bodySize = length - 2;
    if (bodySize > size - body) return 1;
    if (marker == 0xE1 && bodySize >= 6 && bytes[body] == 'E' && bytes[body + 1] == 'x' &&
        bytes[body + 2] == 'i' && bytes[body + 3] == 'f' && bytes[body + 4] == 0 && bytes[body + 5] == 0) {
      const int value = OrientationInTiff(bytes + body + 6, bodySize - 6);
      return value == 0 ? 1 : value;
    }
    pos = body + bodySize;
  }
  return 1;
}

int ReadJpegOrientation(const char16_t* path) {
  if (path == nullptr) return 1;
  TStreamFile file;
  try {
    if (!file.Open(path, TStream::kModeRead)) return 1;
    std::vector<uint8_t> head(kReadLimit);
    const DWORD got = file.Read(head.data(), static_cast<DWORD>(head.size()));
    return ParseJpegOrientation(head.data(), got);
  } catch (TException* e) {
    delete e;
    return 1;
  }
}

}  // namespace conversion
