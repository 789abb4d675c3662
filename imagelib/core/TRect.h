// A RECT with member operations, and the size-fitting helpers.
#pragma once

#include "compat/base/types.h"

class TRect : public RECT {
 public:
  TRect();
  TRect(const RECT& r);
  TRect(LONG l, LONG t, LONG r, LONG b);
  TRect(LONG width, LONG height);
  ~TRect() = default;

  TRect& operator=(const RECT& r);

  void Set(LONG l, LONG t, LONG r, LONG b);
  LONG Width() const;
  LONG Height() const;
  LONG SetWidth(LONG w);
  LONG SetHeight(LONG h);
  void Normalize();

  bool Intersect(const RECT& other);
  bool Intersect(const RECT& a, const RECT& b);
  bool Union(const RECT& other);
  bool Union(const RECT& a, const RECT& b);
  bool Offset(LONG dx, LONG dy);
  bool IsEmpty() const;
  bool PtInRect(LONG x, LONG y) const;

  operator RECT*() { return this; }
  operator const RECT*() const { return this; }
};

static_assert(sizeof(TRect) == sizeof(RECT));

// The largest size of the source's aspect ratio that fits in the box.
void FitInside(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t* outWidth,
               int32_t* outHeight);
// The smallest size of the source's aspect ratio that covers the box.
void FitCover(int32_t width, int32_t height, int32_t boxWidth, int32_t boxHeight, int32_t* outWidth,
              int32_t* outHeight);
// The FitInside size of the source within the box, centred in the box.
void CenteredFitRect(RECT* out, const RECT* source, const RECT* box);
