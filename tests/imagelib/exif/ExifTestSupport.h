// Helpers of the Exif tests: raw payload reading and building, and tree comparison.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "imagelib/core/TStreamMemory.h"
#include "imagelib/exif/TExifTagManager.h"

namespace exif_test {

using Bytes = std::vector<uint8_t>;

inline Bytes StreamBytes(TStreamMemory& s) {
  return Bytes(s.GetData(), s.GetData() + static_cast<size_t>(s.GetSize()));
}

// Reads numbers of a payload at offsets counted from the byte-order mark (payload + 6).
struct PayloadView {
  const Bytes& bytes;
  bool motorola;
  uint16_t U16(size_t off) const {
    const uint8_t* p = bytes.data() + 6 + off;
    return motorola ? uint16_t(p[0] << 8 | p[1]) : uint16_t(p[1] << 8 | p[0]);
  }
  uint32_t U32(size_t off) const {
    uint32_t a = U16(off), b = U16(off + 2);
    return motorola ? (a << 16 | b) : (b << 16 | a);
  }
  // The value field of the entry with `tag` in the directory at `dir`; -1 when missing.
  int64_t Field(size_t dir, uint16_t tag) const {
    uint16_t n = U16(dir);
    for (uint16_t i = 0; i < n; ++i) {
      size_t e = dir + 2 + 12 * i;
      if (U16(e) == tag) return U32(e + 8);
    }
    return -1;
  }
  std::vector<uint16_t> Tags(size_t dir) const {
    std::vector<uint16_t> tags;
    uint16_t n = U16(dir);
    for (uint16_t i = 0; i < n; ++i) tags.push_back(U16(dir + 2 + 12 * i));
    return tags;
  }
  uint32_t Next(size_t dir) const { return U32(dir + 2 + 12 * U16(dir)); }
};

// Builds a TIFF part by hand, in either byte order. Offsets count from the mark.
struct PayloadBuilder {
  bool motorola = false;
  Bytes tiff;

  explicit PayloadBuilder(bool mm) : motorola(mm) {
    tiff = {uint8_t(mm ? 'M' : 'I'), uint8_t(mm ? 'M' : 'I')};
    Put16(42);
    Put32(8);
  }
  void Put16(uint16_t v) {
    if (motorola) {
      tiff.push_back(uint8_t(v >> 8));
      tiff.push_back(uint8_t(v));
    } else {
      tiff.push_back(uint8_t(v));
      tiff.push_back(uint8_t(v >> 8));
    }
  }
  void Put32(uint32_t v) {
    if (motorola) {
      Put16(uint16_t(v >> 16));
      Put16(uint16_t(v));
    } else {
      Put16(uint16_t(v));
      Put16(uint16_t(v >> 16));
    }
  }
  void Set32(size_t at, uint32_t v) {
    for (int k = 0; k < 4; ++k) {
      int shift = motorola ? 24 - 8 * k : 8 * k;
      tiff[at + k] = uint8_t(v >> shift);
    }
  }
  void Set16(size_t at, uint16_t v) {
    if (motorola) {
      tiff[at] = uint8_t(v >> 8);
      tiff[at + 1] = uint8_t(v);
    } else {
      tiff[at] = uint8_t(v);
      tiff[at + 1] = uint8_t(v >> 8);
    }
  }
  size_t Size() const { return tiff.size(); }
  void Append(const void* p, size_t n) {
    const uint8_t* b = static_cast<const uint8_t*>(p);
    tiff.insert(tiff.end(), b, b + n);
  }
  Bytes Payload() const {
    Bytes p = {'E', 'x', 'i', 'f', 0, 0};
    p.insert(p.end(), tiff.begin(), tiff.end());
    return p;
  }
};

// Same tags, types, counts and value bytes, in the same order, in both trees.
inline bool SameTree(const TExifTagIFD* a, const TExifTagIFD* b, std::string* where) {
  if (a->GetCount() != b->GetCount()) {
    *where = "entry count of directory " + std::to_string(a->GetTag());
    return false;
  }
  for (int32_t i = 0; i < a->GetCount(); ++i) {
    const TExifTagDataBase* x = a->GetAt(i);
    const TExifTagDataBase* y = b->GetAt(i);
    if (x->GetTag() != y->GetTag() || x->GetType() != y->GetType() || x->GetCount() != y->GetCount()) {
      *where = "entry " + std::to_string(x->GetTag()) + " / " + std::to_string(y->GetTag());
      return false;
    }
    if (x->IsDirectory()) {
      if (!SameTree(static_cast<const TExifTagIFD*>(x), static_cast<const TExifTagIFD*>(y), where)) return false;
    } else if (std::memcmp(x->GetData(), y->GetData(), x->GetDataSize()) != 0) {
      *where = "value of " + std::to_string(x->GetTag());
      return false;
    }
  }
  return true;
}

inline const uint8_t kThumb[] = {0xFF, 0xD8, 1, 2, 3, 4, 5, 0xFF, 0xD9};

// A block as a camera writes it: Motorola order, unknown tags, a MakerNote, GPS data, a
// thumbnail. Loading and storing again keeps all of it, only sorted.
struct CameraOffsets {
  size_t ifd0, make, exif, note, exposure, gps, lat, ifd1, thumb;
};

// Entry i of the directory at `dir` starts at dir + 2 + 12 i.
inline size_t EntryAt(size_t dir, int i) { return dir + 2 + 12 * size_t(i); }

inline PayloadBuilder CameraBlock(CameraOffsets* offsets = nullptr) {
  PayloadBuilder b(true);
  // IFD0 at 8: Orientation, Make, an unknown SLong, Exif pointer, GPS pointer (unsorted).
  const size_t ifd0 = 8;
  b.Put16(5);
  auto entry = [&](uint16_t tag, uint16_t type, uint32_t count, uint32_t value) {
    b.Put16(tag);
    b.Put16(type);
    b.Put32(count);
    b.Put32(value);
  };
  const size_t ifd0End = ifd0 + 2 + 12 * 5 + 4;
  const size_t makeAt = ifd0End;                 // "CameraMaker\0" 12 bytes
  const size_t exifAt = makeAt + 12;             // Exif: MakerNote, ExposureTime
  const size_t exifEnd = exifAt + 2 + 12 * 2 + 4;
  const size_t noteAt = exifEnd;                 // 40 bytes
  const size_t exposureAt = noteAt + 40;         // 8 bytes
  const size_t gpsAt = exposureAt + 8;           // GPS: one rational triple
  const size_t gpsEnd = gpsAt + 2 + 12 + 4;
  const size_t latAt = gpsEnd;                   // 24 bytes
  const size_t ifd1At = latAt + 24;
  const size_t ifd1End = ifd1At + 2 + 12 * 3 + 4;
  const size_t thumbAt = ifd1End;
  entry(274, 3, 1, 6u << 16);  // Short 6, left-aligned in Motorola order
  entry(271, 2, 12, uint32_t(makeAt));
  entry(0xC000, 9, 1, uint32_t(-7));
  entry(34853, 4, 1, uint32_t(gpsAt));
  entry(34665, 4, 1, uint32_t(exifAt));
  b.Put32(uint32_t(ifd1At));
  b.Append("CameraMaker", 12);
  b.Put16(2);
  entry(37500, 7, 40, uint32_t(noteAt));
  entry(33434, 5, 1, uint32_t(exposureAt));
  b.Put32(0);
  for (int i = 0; i < 40; ++i) b.tiff.push_back(uint8_t(0xA0 + i));
  b.Put32(10);
  b.Put32(1250);
  b.Put16(1);
  entry(2, 5, 3, uint32_t(latAt));
  b.Put32(0);
  for (uint32_t v : {51u, 1u, 30u, 1u, 15u, 100u}) b.Put32(v);
  b.Put16(3);
  entry(259, 3, 1, 6u << 16);
  entry(513, 4, 1, uint32_t(thumbAt));
  entry(514, 4, 1, sizeof(kThumb));
  b.Put32(0);
  b.Append(kThumb, sizeof(kThumb));
  if (offsets) *offsets = {ifd0, makeAt, exifAt, noteAt, exposureAt, gpsAt, latAt, ifd1At, thumbAt};
  return b;
}

}  // namespace exif_test
