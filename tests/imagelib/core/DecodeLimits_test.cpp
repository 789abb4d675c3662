/*
 * Checks which sizes IsDecodeSizeAllowed accepts: sides up to 65535, a negative height by its
 * magnitude, and at most 120,000,000 pixels.
 */
#include "imagelib/core/DecodeLimits.h"

#include <gtest/gtest.h>

namespace {

TEST(DecodeLimits, SidesAndPixelCount) {
  // The INT64_MAX row would overflow if the sides were multiplied unchecked.
  struct Case {
    int64_t w, h;
    bool allowed;
  } cases[] = {
      {1, 1, true},          {100, -50, true},  // top-down height
      {0, 10, false},        {10, 0, false},        {-1, 10, false},
      {65535, 1, true},      {65536, 1, false},     {1, -65536, false},
      {12000, 10000, true},  // exactly the pixel bound
      {12001, 10000, false}, {65535, 65535, false}, {INT64_MAX, INT64_MAX, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsDecodeSizeAllowed(c.w, c.h), c.allowed) << c.w << "x" << c.h;
  }
}

}  // namespace
