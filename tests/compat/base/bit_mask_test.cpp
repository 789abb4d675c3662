/*
 * Runs IsUsableChannelMask over a table of masks and pixel widths. A usable mask is one unbroken
 * run of set bits inside the pixel; zero also passes. 0x0001F000 fails because it reaches bit 16,
 * while a 16-bit pixel ends at bit 15.
 */
#include "compat/base/bit_mask.h"

#include <gtest/gtest.h>

namespace {

TEST(BitMask, ChannelMaskIsOneRunInsideThePixel) {
  struct Case {
    uint32_t mask;
    int bits;
    bool usable;
  } cases[] = {
      {0, 16, true},  // no such channel
      {0x001F, 16, true},
      {0x07E0, 16, true},
      {0x8000, 16, true},
      {0x0001F000, 16, false},  // past the 16-bit pixel
      {0x00010000, 16, false},
      {0xFF000000u, 32, true},
      {0xFFFFFFFFu, 32, true},
      {0x3FF00000, 32, true},
      {0x00FF00FF, 32, false},  // two runs
      {0x80000001u, 32, false},
      {0x00000005, 32, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compat::IsUsableChannelMask(c.mask, c.bits), c.usable)
        << std::hex << c.mask << " in " << std::dec << c.bits;
}

}  // namespace
