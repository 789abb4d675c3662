// Helpers of the JPEG tests: the fixture writer, segment parsing, Exif blocks, pixel
// comparison.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "imagelib/core/TImage.h"
#include "tests/support/images/JpegFixture.h"

namespace jpeg_test {

using Bytes = std::vector<uint8_t>;

// The files come from the picture fixtures, which the fuzz seed maker shares.
using Marker = haulserv::fixture::JpegMarker;
using Recipe = haulserv::fixture::JpegRecipe;
using haulserv::fixture::MakeJpeg;
using haulserv::fixture::Quadrants;

enum Corner { kRed, kGreen, kBlue, kWhite };
// The colour at the centre of each quadrant of a decoded 24-bit image, as a Corner; -1 when
// it matches none.
int CornerAt(const TImage& image, bool right, bool bottom);

struct Segment {
  int marker;
  size_t offset;  // of the FF byte
  Bytes payload;  // after the length bytes
};
// The segments before the first SOS (SOS itself included, without its scan data).
std::vector<Segment> Segments(const Bytes& jpeg);
// A copy of the first segment with the marker.
std::optional<Segment> Find(const std::vector<Segment>& s, int marker);

// An Exif APP1 payload: the default block with the given orientation and a tiny thumbnail.
Bytes ExifPayload(int orientation);

// Largest channel difference between two 24-bit images of the same size.
int MaxDifference(const TImage& a, const TImage& b);

}  // namespace jpeg_test
