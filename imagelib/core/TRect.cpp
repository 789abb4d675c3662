/*
 * Does rectangle arithmetic on a RECT whose right and bottom edges are exclusive, and scales one
 * size into or over another. Coordinates passed one by one are put in order by Normalize, while a
 * copied RECT is taken as it stands, so the set operations test for emptiness first.
 * CenteredFitRect joins both halves: it measures the two rectangles, gets a size from FitInside
 * and places it in the box. Member operations wrap on overflow, whereas fitted results are clamped
 * to 32 bits.
 */
#include "imagelib/core/TRect.h"

#include <algorithm>
#include <limits>

namespace {

// Differences and sums wrap as 32-bit machine arithmetic does, without undefined behaviour.
LONG WrapSub(LONG a, LONG b) {
  // A left of -2147483648 and a right of 2147483647 give a width of -1.
  return static_cast<LONG>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
LONG WrapAdd(LONG a, LONG b) {
  return static_cast<LONG>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}

// Reversed edges count as empty too, so a RECT copied in without being normalised needs no
// separate test.
bool Empty(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }

void SetEmpty(RECT& r) { r.left = r.top = r.right = r.bottom = 0; }

// Matters in FitCover: a 1 by 100000 source over a box 100000 wide and 100 high needs a height of
// 10000000000, which becomes 2147483647.
int32_t Clamp32(int64_t v) {
  return static_cast<int32_t>(
      std::clamp<int64_t>(v, std::numeric_limits<int32_t>::min(), std::numeric_limits<int32_t>::max()));
}

}  // namespace

TRect::TRect() { SetEmpty(*this); }

TRect::TRect(const RECT& r) : RECT(r) {}

TRect::TRect(LONG l, LONG t, LONG r, LONG b) { Set(l, t, r, b); }

TRect::TRect(LONG width, LONG height) { Set(0, 0, width, height); }

TRect& TRect::operator=(const RECT& r) {
  static_cast<RECT&>(*this) = r;
  return *this;
}

void TRect::Set(LONG l, LONG t, LONG r, LONG b) {
  left = l;
  top = t;
  right = r;
  bottom = b;
  Normalize();
}

LONG TRect::Width() const { return WrapSub(right, left); }

LONG TRect::Height() const { return WrapSub(bottom, top); }

// Moves the right edge without normalising, so a negative width can leave right below left.
LONG TRect::SetWidth(LONG w) { return right = WrapAdd(left, w); }

LONG TRect::SetHeight(LONG h) { return bottom = WrapAdd(top, h); }

void TRect::Normalize() {
  if (right < left) std::swap(left, right);
  if (bottom < top) std::swap(top, bottom);
}

bool TRect::Intersect(const RECT& other) { return Intersect(RECT(*this), other); }

bool TRect::Intersect(const RECT& a, const RECT& b) {
  if (Empty(a) || Empty(b)) {
    SetEmpty(*this);
    return false;
  }
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right),
         std::min(a.bottom, b.bottom)};
  // Touching rectangles end here as well: spans 0 to 10 and 10 to 20 give left 10 and right 10.
  if (Empty(r)) {
    SetEmpty(*this);
    return false;
  }
  static_cast<RECT&>(*this) = r;
  return true;
}

bool TRect::Union(const RECT& other) { return Union(RECT(*this), other); }

bool TRect::Union(const RECT& a, const RECT& b) {
  // An empty operand must not take part in the minimum and maximum below, or its stray coordinates
  // would stretch the result.
  const bool emptyA = Empty(a), emptyB = Empty(b);
  if (emptyA && emptyB) {
    SetEmpty(*this);
    return false;
  }
  if (emptyA) {
    static_cast<RECT&>(*this) = b;
  } else if (emptyB) {
    static_cast<RECT&>(*this) = a;
  } else {
    left = std::min(a.left, b.left);
    top = std::min(a.top, b.top);
    right = std::max(a.right, b.right);
    bottom = std::max(a.bottom, b.bottom);
  }
  return true;
}

bool TRect::Offset(LONG dx, LONG dy) {
  left = WrapAdd(left, dx);
  right = WrapAdd(right, dx);
  top = WrapAdd(top, dy);
  bottom = WrapAdd(bottom, dy);
  return true;
}

bool TRect::IsEmpty() const { return Empty(*this); }

bool TRect::PtInRect(LONG x, LONG y) const { return left <= x && x < right && top <= y && y < bottom; }

// Products are taken in 64 bits so that large pictures neither overflow nor divide by
// zero; a negative size has no aspect ratio and fits as nothing.
void FitInside(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t* outWidth,
               int32_t* outHeight) {
  int32_t w = 0, h = 0;
  if (width >= 0 && height > 0 && boxWidth >= 0 && boxHeight > 0) {
    const int64_t tallness = int64_t{width} * boxHeight;
    const int64_t wideness = int64_t{height} * boxWidth;
    // Compares the aspect ratios by cross-multiplying. A 100 by 200 source in a 300 by 300 box
    // gives 30000 < 60000, so height is the limit and the result is 150 by 300.
    if (tallness < wideness) {
      w = Clamp32(tallness / height);
      h = boxHeight;
    } else if (width > 0) {
      w = boxWidth;
      h = Clamp32(wideness / width);
    }
  }
  if (outWidth) *outWidth = w;
  if (outHeight) *outHeight = h;
}

void FitCover(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t* outWidth,
              int32_t* outHeight) {
  int32_t w = 0, h = 0;
  if (width > 0 && height > 0 && boxWidth >= 0 && boxHeight > 0) {
    const int64_t tallness = int64_t{width} * boxHeight;
    const int64_t wideness = int64_t{height} * boxWidth;
    // The opposite choice to FitInside: 100 by 200 over 300 by 300 takes the full width and a
    // height of 60000 / 100 = 600.
    if (tallness < wideness) {
      w = boxWidth;
      h = Clamp32(wideness / width);
    } else {
      w = Clamp32(tallness / height);
      h = boxHeight;
    }
  }
  if (outWidth) *outWidth = w;
  if (outHeight) *outHeight = h;
}

void CenteredFitRect(RECT* out, const RECT* source, const RECT* box) {
  if (!out) return;
  SetEmpty(*out);
  if (!source || !box) return;
  const TRect src(*source), dst(*box);
  int32_t w = 0, h = 0;
  FitInside(src.Width(), src.Height(), dst.Width(), dst.Height(), &w, &h);
  // Half the spare room goes before the picture: a width of 150 in a box of 300 shifts left by 75.
  out->left = Clamp32(int64_t{box->left} + (int64_t{dst.Width()} - w) / 2);
  out->top = Clamp32(int64_t{box->top} + (int64_t{dst.Height()} - h) / 2);
  out->right = Clamp32(int64_t{out->left} + w);
  out->bottom = Clamp32(int64_t{out->top} + h);
}
