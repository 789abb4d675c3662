/*
 * Builds small JPEG files byte by byte and checks which orientation is read from their Exif block.
 * Tiff writes the block in either byte order, Jpeg puts it among the other segments, and the
 * result goes to ParseJpegOrientation from memory or to ReadJpegOrientation through a file in a
 * temporary folder. Values from 1 to 8 have to come back as they are; where no usable value is
 * found the answer is 1, the picture as stored.
 */
#include "server/conversion/JpegOrientation.h"

#include <gtest/gtest.h>

#include <vector>

#include "tests/imagelib/core/TempDir.h"

namespace conversion {
namespace {

using Bytes = std::vector<uint8_t>;

void Put16(Bytes& b, uint16_t v, bool big) {
  if (big) {
    b.push_back(v >> 8);
    b.push_back(v & 0xFF);
  } else {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
  }
}
void Put32(Bytes& b, uint32_t v, bool big) {
  Put16(b, big ? v >> 16 : v & 0xFFFF, big);
  Put16(b, big ? v & 0xFFFF : v >> 16, big);
}

// A TIFF block whose IFD0 holds a resolution entry and then the orientation entry.
Bytes Tiff(uint16_t orientation, bool big, uint16_t type = 3) {
  Bytes t = big ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
  Put16(t, 42, big);
  Put32(t, 8, big);
  Put16(t, 2, big);
  Put16(t, 0x011A, big);  // XResolution, a rational elsewhere: skipped
  Put16(t, 5, big);
  Put32(t, 1, big);
  // Where the rational 72/1 lies: 8 header bytes, 2 for the entry count, two entries of 12 and 4
  // for the next IFD make 38. A further entry would move it.
  Put32(t, 38, big);
  Put16(t, 0x0112, big);
  Put16(t, type, big);
  Put32(t, 1, big);
  // A two-byte value fills the first half of the four-byte field in both byte orders; the zero
  // after it is padding.
  Put16(t, orientation, big);
  Put16(t, 0, big);
  Put32(t, 0, big);  // no next IFD
  Put32(t, 72, big);
  Put32(t, 1, big);
  return t;
}

// The first IFD0 entry of a little-endian block given type 59.
Bytes UnknownTypeFirst(Bytes tiff) {
  tiff[12] = 59;
  tiff[13] = 0;
  return tiff;
}

void Segment(Bytes& jpeg, uint8_t marker, const Bytes& body) {
  jpeg.push_back(0xFF);
  jpeg.push_back(marker);
  // The length counts its own two bytes but not the marker, and is big-endian whatever order the
  // TIFF block uses.
  Put16(jpeg, static_cast<uint16_t>(body.size() + 2), true);
  jpeg.insert(jpeg.end(), body.begin(), body.end());
}

Bytes Jpeg(const Bytes& tiff, bool withApp0 = true) {
  Bytes j{0xFF, 0xD8};
  if (withApp0) Segment(j, 0xE0, {'J', 'F', 'I', 'F', 0, 1, 1, 0, 0, 1, 0, 1, 0, 0});
  Bytes exif{'E', 'x', 'i', 'f', 0, 0};
  exif.insert(exif.end(), tiff.begin(), tiff.end());
  Segment(j, 0xE1, exif);
  Segment(j, 0xDB, Bytes(65, 1));
  j.insert(j.end(), {0xFF, 0xDA, 0x00, 0x02, 0x12, 0x34, 0xFF, 0xD9});
  return j;
}

TEST(JpegOrientation, ReadsTheExifEntry) {
  for (bool big : {false, true}) {
    for (uint16_t o = 1; o <= 8; ++o) {
      // Even values get an APP0 segment before the Exif one, odd values do not.
      const Bytes j = Jpeg(Tiff(o, big), o % 2 == 0);
      EXPECT_EQ(ParseJpegOrientation(j.data(), j.size()), o) << "big-endian " << big;
    }
  }
}

TEST(JpegOrientation, AnythingElseIsAsStored) {
  const Bytes good = Jpeg(Tiff(6, false));
  Bytes notJpeg = good;
  notJpeg[1] = 0xD9;
  Bytes exifAfterScan{0xFF, 0xD8, 0xFF, 0xDA, 0x00, 0x02};
  const Bytes rest = Jpeg(Tiff(6, false));
  // Skips the FF D8 of the second file, so that its Exif segment comes after the start of a scan,
  // where the search has to have ended.
  exifAfterScan.insert(exifAfterScan.end(), rest.begin() + 2, rest.end());
  struct Case {
    const char* name;
    Bytes bytes;
  } cases[] = {
      {"not a JPEG", notJpeg},
      {"out-of-range value", Jpeg(Tiff(9, true))},
      {"value of the wrong type", Jpeg(Tiff(6, true, 4))},
      // The Exif reader ends IFD0 at a type outside the eight, so the decode never turns it.
      {"after an entry of an unknown type", Jpeg(UnknownTypeFirst(Tiff(6, false)))},
      {"no Exif block before the scan", exifAfterScan},
      {"empty", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(ParseJpegOrientation(c.bytes.data(), c.bytes.size()), 1) << c.name;

  // Every truncation of a good file stays within the bytes it was given.
  for (size_t n = 0; n < good.size(); ++n) {
    // Each cut is a vector of its own, so a read past n bytes cannot quietly land in the rest of
    // the good file.
    const Bytes cut(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    const int o = ParseJpegOrientation(cut.data(), cut.size());
    EXPECT_TRUE(o == 1 || o == 6) << n;
  }
}

TEST(JpegOrientation, ReadsFromAFile) {
  TempDir dir;
  EXPECT_EQ(ReadJpegOrientation(dir.Write("turned.jpg", Jpeg(Tiff(6, false))).c_str()), 6);
  EXPECT_EQ(ReadJpegOrientation(dir.Wide("missing.jpg").c_str()), 1);
  EXPECT_EQ(ReadJpegOrientation(dir.Wide("").c_str()), 1);  // a folder
  EXPECT_EQ(ReadJpegOrientation(nullptr), 1);
  EXPECT_TRUE(OrientationSwapsSides(6));
  EXPECT_FALSE(OrientationSwapsSides(3));
}

}  // namespace
}  // namespace conversion
