/*
 * Checks a rectangle class and the free functions that fit one size into another. The rectangle
 * results go through a helper that compares left, top, right and bottom in that order, so a
 * failure shows which side is off. Tables drive the intersection, union and fitting tests: a row
 * goes through the related calls in turn, so their results must agree on the same input. The rows
 * include empty, inverted and negative sizes as well as values that leave the 32-bit range.
 */
#include "imagelib/core/TRect.h"

#include <gtest/gtest.h>

#include <climits>

namespace {

void ExpectRect(const RECT& r, LONG l, LONG t, LONG rr, LONG b) {
  EXPECT_EQ(r.left, l);
  EXPECT_EQ(r.top, t);
  EXPECT_EQ(r.right, rr);
  EXPECT_EQ(r.bottom, b);
}

TEST(TRect, ConstructorsNormaliseAndCopy) {
  ExpectRect(TRect(), 0, 0, 0, 0);
  // The sides are sorted per axis: 10 and 5 become left 5 and right 10, 20 and 2 become top 2 and
  // bottom 20.
  ExpectRect(TRect(10, 20, 5, 2), 5, 2, 10, 20);
  ExpectRect(TRect(-4, 3), -4, 0, 0, 3);
  RECT raw{9, 8, 1, 2};  // a RECT is copied as it stands, not normalised
  ExpectRect(TRect(raw), 9, 8, 1, 2);
  TRect t;
  t = raw;
  ExpectRect(t, 9, 8, 1, 2);
  t.Normalize();
  ExpectRect(t, 1, 2, 9, 8);
}

TEST(TRect, SizesAndPoints) {
  TRect r(10, 20, 40, 60);
  EXPECT_EQ(r.Width(), 30);
  EXPECT_EQ(r.Height(), 40);
  // The setter returns the new right side, 10 + 5 = 15, not the width; left stays put.
  EXPECT_EQ(r.SetWidth(5), 15);
  EXPECT_EQ(r.SetHeight(7), 27);
  ExpectRect(r, 10, 20, 15, 27);
  // Left and top belong to the rectangle, right and bottom do not: with sides 10, 20, 15, 27 the
  // last point inside is 14, 26.
  EXPECT_TRUE(r.PtInRect(10, 20));
  EXPECT_TRUE(r.PtInRect(14, 26));
  EXPECT_FALSE(r.PtInRect(15, 26));
  EXPECT_FALSE(r.PtInRect(14, 27));
  EXPECT_FALSE(r.PtInRect(9, 20));
  EXPECT_TRUE(r.Offset(-10, 5));
  ExpectRect(r, 0, 25, 5, 32);
  EXPECT_FALSE(r.IsEmpty());
  EXPECT_TRUE(TRect(3, 3, 3, 9).IsEmpty());
  RECT inverted{5, 0, 1, 9};
  EXPECT_TRUE(TRect(inverted).IsEmpty());
  // Extreme sides wrap instead of trapping.
  TRect wide;
  wide = RECT{INT_MIN, 0, INT_MAX, 1};
  // INT_MAX - INT_MIN is 2^32 - 1, which is -1 in 32 bits.
  EXPECT_EQ(wide.Width(), -1);
}

TEST(TRect, IntersectAndUnion) {
  struct Case {
    RECT a, b;
    bool meets;
    RECT intersection;
    RECT uni;
  } cases[] = {
      {{0, 0, 10, 10}, {5, 5, 20, 20}, true, {5, 5, 10, 10}, {0, 0, 20, 20}},
      {{0, 0, 10, 10}, {10, 0, 20, 10}, false, {0, 0, 0, 0}, {0, 0, 20, 10}},  // touching edges only
      {{0, 0, 10, 10}, {2, 2, 2, 8}, false, {0, 0, 0, 0}, {0, 0, 10, 10}},     // b empty
      {{3, 3, 3, 3}, {4, 4, 9, 9}, false, {0, 0, 0, 0}, {4, 4, 9, 9}},         // a empty
  };
  for (const auto& c : cases) {
    // Starts with non-zero sides, so a failed intersection must be seen to clear them.
    TRect r(1, 1, 2, 2);
    EXPECT_EQ(r.Intersect(c.a, c.b), c.meets);
    ExpectRect(r, c.intersection.left, c.intersection.top, c.intersection.right, c.intersection.bottom);
    TRect self(c.a);
    EXPECT_EQ(self.Intersect(c.b), c.meets);
    ExpectRect(self, c.intersection.left, c.intersection.top, c.intersection.right, c.intersection.bottom);
    TRect u;
    // An empty operand is ignored, so the union succeeds as long as one of the two has an area.
    EXPECT_TRUE(u.Union(c.a, c.b));
    ExpectRect(u, c.uni.left, c.uni.top, c.uni.right, c.uni.bottom);
  }
  TRect u(4, 4, 5, 5);
  EXPECT_FALSE(u.Union(RECT{0, 0, 0, 0}, RECT{1, 1, 1, 5}));
  ExpectRect(u, 0, 0, 0, 0);
}

TEST(Fitting, FitInsideAndCover) {
  // For 300x400 in 160x120 the height limits the inside fit: 300 * 120 / 400 = 90. Covering uses
  // the full width: 400 * 160 / 300 = 213.3, cut to 213. In the last row the cover height would be
  // 65535 * 65535, so it stops at INT32_MAX.
  struct Case {
    int32_t w, h, bw, bh;
    int32_t insideW, insideH;
    int32_t coverW, coverH;
  } cases[] = {
      {400, 300, 160, 120, 160, 120, 160, 120},
      {300, 400, 160, 120, 90, 120, 160, 213},
      {1000, 10, 160, 120, 160, 1, 12000, 120},
      {10, 0, 160, 120, 0, 0, 0, 0},
      {10, 10, 160, 0, 0, 0, 0, 0},
      {0, 10, 160, 120, 0, 120, 0, 0},  // no width: nothing to cover with
      {0, 10, 0, 120, 0, 0, 0, 0},      // would divide by zero
      {-40, 30, 160, 120, 0, 0, 0, 0},  // negative sizes fit as nothing
      {40, 30, -160, 120, 0, 0, 0, 0},
      // Products beyond 32 bits.
      {60000, 50000, 60000, 40000, 48000, 40000, 60000, 50000},
      {1, 65535, 65535, 65535, 1, 65535, 65535, INT32_MAX},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " in " << c.bw << "x" << c.bh);
    int32_t w = -1, h = -1;
    FitInside(c.w, c.h, c.bw, c.bh, &w, &h);
    EXPECT_EQ(w, c.insideW);
    EXPECT_EQ(h, c.insideH);
    FitCover(c.w, c.h, c.bw, c.bh, &w, &h);
    EXPECT_EQ(w, c.coverW);
    EXPECT_EQ(h, c.coverH);
  }
}

TEST(Fitting, CenteredFitRect) {
  RECT out{7, 7, 7, 7};
  RECT src{0, 0, 300, 400}, box{0, 0, 160, 120};
  CenteredFitRect(&out, &src, &box);
  // The source fits as 90x120, and the spare width of 70 is halved: left 35, right 35 + 90 = 125.
  ExpectRect(out, 35, 0, 125, 120);
  RECT offsetBox{100, 50, 260, 170}, wideSrc{10, 10, 410, 110};
  CenteredFitRect(&out, &wideSrc, &offsetBox);
  // Only the size of the source counts, 400x100, which fits as 160x40. The spare height of 80 puts
  // the top at 50 + 40 = 90.
  ExpectRect(out, 100, 90, 260, 130);
}

}  // namespace
