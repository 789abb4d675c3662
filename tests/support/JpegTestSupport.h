// Helpers of the JPEG tests: files made with the codec directly, segment parsing, pixel
// comparison.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "imagelib/core/TImage.h"

namespace jpeg_test {

using Bytes = std::vector<uint8_t>;

struct Marker {
  int code;
  Bytes data;
};

struct Recipe {
  int width = 64;
  int height = 48;
  int components = 3;  // 1 grey, 3 colour, 4 Adobe CMYK
  bool progressive = false;
  bool jfif = true;
  int quality = 95;
  // Colour of picture pixel (x, y): R, G, B (grey uses R; CMYK gives the four samples).
  std::function<void(int x, int y, uint8_t* out)> pixel;
  std::vector<Marker> markers;  // written after the header, in order
};

Bytes MakeJpeg(const Recipe& recipe);

// Four flat quadrants: top-left red, top-right green, bottom-left blue, bottom-right white.
void Quadrants(int w, int h, int x, int y, uint8_t* rgb);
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
