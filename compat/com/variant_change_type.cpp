// VariantChangeType: the platform's coercion rules, without the locale.
#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <string>

#include "compat/base/text.h"
#include "compat/com/dispatch.h"
#include "compat/com/variant.h"
#include "compat/com/variant_types.h"

namespace {

// A source value on its way to the target type.
struct Number {
  // Tells which of s, u, d and b holds the value; the others are meaningless. Signed and unsigned
  // are kept apart from real so that 64-bit integers do not pass through a double, which is exact
  // for all whole numbers only up to 2^53.
  enum Kind { kSigned, kUnsigned, kReal, kBool } kind = kSigned;
  int64_t s = 0;
  uint64_t u = 0;
  double d = 0;
  bool single = false;  // a VT_R4 source, written with 7 digits instead of 15
  bool b = false;
};

bool IsBlank(char16_t c) { return c == u' ' || c == u'\t'; }

std::u16string_view Trim(std::u16string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// The power of ten of the first significant digit of checked decimal text, plus one: above 0
// for numbers of 1 and more.
int64_t DecimalMagnitude(const std::string& a) {
  // The text must not be empty; ParseNumberText ensures this by requiring a digit first. Examples:
  // "250" gives 3, "0.05" gives -1, and "0.001e5" gives -2 + 5 = 3.
  size_t i = (a[0] == '+' || a[0] == '-') ? 1 : 0;
  int64_t mag = 0;
  bool seen = false;
  for (; i < a.size() && a[i] >= '0' && a[i] <= '9'; ++i) {
    // Leading zeros do not count, so "007" has magnitude 1.
    if (a[i] != '0') seen = true;
    if (seen) ++mag;
  }
  if (i < a.size() && a[i] == '.') {
    // Runs only while no significant digit has been found; each zero right after the point lowers
    // the magnitude by one.
    for (++i; i < a.size() && a[i] >= '0' && a[i] <= '9' && !seen; ++i) {
      if (a[i] != '0')
        seen = true;
      else
        --mag;
    }
    while (i < a.size() && a[i] >= '0' && a[i] <= '9') ++i;
  }
  // With nothing but zeros the value is zero, whatever the exponent says.
  if (!seen) return 0;
  if (i < a.size() && a[i] == 'e') {
    ++i;
    bool neg = false;
    if (i < a.size() && (a[i] == '+' || a[i] == '-')) neg = a[i++] == '-';
    int64_t e = 0;
    // The cap at 2^40 keeps an absurdly long exponent from overflowing while still dwarfing the
    // range of a double.
    for (; i < a.size(); ++i) e = std::min<int64_t>(e * 10 + (a[i] - '0'), int64_t(1) << 40);
    mag += neg ? -e : e;
  }
  return mag;
}

// Decimal text: optional sign, digits with an optional fraction, an optional exponent.
HRESULT ParseNumberText(std::u16string_view text, Number* out) {
  std::u16string_view s = Trim(text);
  // Takes only characters checked below, so narrowing them to char loses nothing and from_chars
  // never sees words such as "inf" or "nan".
  std::string a;
  size_t i = 0;
  if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) a += static_cast<char>(s[i++]);
  size_t digits = 0;
  bool integral = true;
  while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') a += static_cast<char>(s[i++]), ++digits;
  if (i < s.size() && s[i] == u'.') {
    integral = false;
    a += '.';
    ++i;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') a += static_cast<char>(s[i++]), ++digits;
  }
  // Digits on either side of the point will do: "5." and ".5" pass, while "", "-" and "." are
  // refused.
  if (digits == 0) return DISP_E_TYPEMISMATCH;
  if (i < s.size() && (s[i] == u'e' || s[i] == u'E')) {
    integral = false;
    a += 'e';
    ++i;
    if (i < s.size() && (s[i] == u'+' || s[i] == u'-')) a += static_cast<char>(s[i++]);
    size_t expDigits = 0;
    while (i < s.size() && s[i] >= u'0' && s[i] <= u'9') a += static_cast<char>(s[i++]), ++expDigits;
    if (expDigits == 0) return DISP_E_TYPEMISMATCH;
  }
  // Anything left over, such as the comma in "1,000", makes the whole text invalid.
  if (i != s.size()) return DISP_E_TYPEMISMATCH;
  if (integral) {
    // Whole numbers are read exactly, so 64-bit targets keep every digit.
    if (a[0] == '-') {
      // If this gives no value, the text falls through and is read as a double, so a whole number
      // too long for 64 bits can still reach the real types.
      if (auto v = compat::ParseInt64(std::string_view(a))) {
        out->kind = Number::kSigned;
        out->s = *v;
        return S_OK;
      }
    } else if (auto v = compat::ParseUInt64(std::string_view(a[0] == '+' ? a.substr(1) : a))) {
      // Whole numbers without a minus sign are stored as unsigned, so 18446744073709551615 can
      // reach VT_UI8 intact.
      out->kind = Number::kUnsigned;
      out->u = *v;
      return S_OK;
    }
  }
  // from_chars accepts a leading minus but not a plus.
  const char* b = a.data() + (a[0] == '+' ? 1 : 0);
  double v = 0;
  auto res = std::from_chars(b, a.data() + a.size(), v);
  // This one error covers both ends of the range, so the magnitude tells them apart: "1e400" gives
  // 401 and overflows, "1e-400" gives -399 and becomes 0.
  if (res.ec == std::errc::result_out_of_range) {
    // Too large overflows; too small to be told from zero reads as zero.
    if (DecimalMagnitude(a) > 0) return DISP_E_OVERFLOW;
    out->kind = Number::kReal;
    out->d = 0;
    return S_OK;
  }
  if (res.ec != std::errc() || res.ptr != a.data() + a.size()) return DISP_E_TYPEMISMATCH;
  out->kind = Number::kReal;
  out->d = v;
  return S_OK;
}

// No value means the text is neither word, and ToBool then tries it as a number. Numeric targets
// do not come here, so "true" converts to VT_BOOL but not to VT_I4.
std::optional<bool> ParseBoolWord(std::u16string_view text) {
  std::u16string_view s = Trim(text);
  if (compat::WStrEqualsFold(s, u"true")) return true;
  if (compat::WStrEqualsFold(s, u"false")) return false;
  return std::nullopt;
}

// The value of a scalar source; DISP_E_TYPEMISMATCH for types that are not numbers.
HRESULT ToNumber(const VARIANT& v, Number* n) {
  switch (v.vt) {
    case VT_EMPTY:
      // An empty variant counts as 0 for numbers and booleans; ToText handles it earlier, as an
      // empty string.
      n->kind = Number::kSigned, n->s = 0;
      return S_OK;
    case VT_I1:
      n->kind = Number::kSigned, n->s = v.cVal;
      return S_OK;
    case VT_I2:
      n->kind = Number::kSigned, n->s = v.iVal;
      return S_OK;
    case VT_I4:
      n->kind = Number::kSigned, n->s = v.lVal;
      return S_OK;
    case VT_INT:
      n->kind = Number::kSigned, n->s = v.intVal;
      return S_OK;
    case VT_I8:
      n->kind = Number::kSigned, n->s = v.llVal;
      return S_OK;
    case VT_UI1:
      n->kind = Number::kUnsigned, n->u = v.bVal;
      return S_OK;
    case VT_UI2:
      n->kind = Number::kUnsigned, n->u = v.uiVal;
      return S_OK;
    case VT_UI4:
      n->kind = Number::kUnsigned, n->u = v.ulVal;
      return S_OK;
    case VT_UINT:
      n->kind = Number::kUnsigned, n->u = v.uintVal;
      return S_OK;
    case VT_UI8:
      n->kind = Number::kUnsigned, n->u = v.ullVal;
      return S_OK;
    case VT_R4:
      n->kind = Number::kReal, n->d = v.fltVal, n->single = true;
      return S_OK;
    case VT_R8:
      n->kind = Number::kReal, n->d = v.dblVal;
      return S_OK;
    case VT_BOOL:
      // Any nonzero boolVal counts as true, not just VARIANT_TRUE.
      n->kind = Number::kBool, n->b = v.boolVal != VARIANT_FALSE;
      return S_OK;
    case VT_BSTR:
      // A null BSTR is read as empty text, which has no digits and so gives DISP_E_TYPEMISMATCH.
      return ParseNumberText(std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)), n);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Whole numbers from reals round half to even, as the platform does ("2.5" -> 2).
HRESULT ToSigned(const Number& n, int64_t lo, int64_t hi, int64_t* out) {
  switch (n.kind) {
    case Number::kSigned:
      if (n.s < lo || n.s > hi) return DISP_E_OVERFLOW;
      *out = n.s;
      return S_OK;
    case Number::kUnsigned:
      // Callers pass a hi that is not negative, so the cast keeps its value, and comparing as
      // unsigned handles sources above INT64_MAX.
      if (n.u > uint64_t(hi)) return DISP_E_OVERFLOW;
      *out = int64_t(n.u);
      return S_OK;
    // VARIANT_TRUE is -1, and each signed target can hold that.
    case Number::kBool:
      *out = n.b ? -1 : 0;
      return S_OK;
    case Number::kReal: {
      // A NaN would make both range comparisons below false and reach the integer cast, which is
      // undefined for it.
      if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
      // Rounding comes before the range test. For VT_I1, 127.4 becomes 127 and fits, 127.5 becomes
      // 128 and overflows, and -128.5 becomes -128 and fits. It relies on the default rounding
      // mode.
      double r = std::nearbyint(n.d);
      // hi + 1 is a power of two, so the comparison is exact.
      if (r < double(lo) || r >= double(hi) + 1.0) return DISP_E_OVERFLOW;
      *out = int64_t(r);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT ToUnsigned(const Number& n, uint64_t hi, uint64_t* out) {
  switch (n.kind) {
    case Number::kSigned:
      // The sign is tested first, because -1 cast to uint64_t would be the largest value and pass
      // for a 64-bit target.
      if (n.s < 0 || uint64_t(n.s) > hi) return DISP_E_OVERFLOW;
      *out = uint64_t(n.s);
      return S_OK;
    case Number::kUnsigned:
      if (n.u > hi) return DISP_E_OVERFLOW;
      *out = n.u;
      return S_OK;
    // hi is the target's maximum, so true becomes 255 for VT_UI1 and 65535 for VT_UI2.
    case Number::kBool:
      // VARIANT_TRUE is all bits set.
      *out = n.b ? hi : 0;
      return S_OK;
    case Number::kReal: {
      if (!std::isfinite(n.d)) return DISP_E_OVERFLOW;
      double r = std::nearbyint(n.d);
      // -0.4 rounds to -0, which is not below 0, and gives 0; -0.6 rounds to -1 and overflows.
      if (r < 0 || r >= double(hi) + 1.0) return DISP_E_OVERFLOW;
      *out = uint64_t(r);
      return S_OK;
    }
  }
  return DISP_E_TYPEMISMATCH;
}

double ToDouble(const Number& n) {
  switch (n.kind) {
    case Number::kSigned:
      // Whole numbers beyond 2^53 may be rounded to a neighbouring double here.
      return double(n.s);
    case Number::kUnsigned:
      return double(n.u);
    case Number::kBool:
      return n.b ? -1.0 : 0.0;
    case Number::kReal:
      return n.d;
  }
  return 0;
}

// Up to `digits` significant digits, trailing zeros dropped, exponent as "E+20" / "E-05".
std::u16string FormatReal(double v, int digits) {
  // Also catches -0, which to_chars would write as "-0".
  if (v == 0) return u"0";
  // Ample for a sign, a point, 15 digits and an exponent, so the call's error code is not tested.
  char buf[64];
  // General format switches to an exponent once the power of ten reaches `digits` or falls below
  // -4. With 15 digits, 1e14 is written in full, 1e15 becomes "1E+15" and 0.00001 becomes "1E-05".
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, digits);
  std::u16string out;
  for (const char* p = buf; p != res.ptr; ++p) out += static_cast<char16_t>(*p == 'e' ? 'E' : *p);
  return out;
}

HRESULT MakeString(std::u16string_view text, VARIANT* out) {
  BSTR s = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  if (!s) return E_OUTOFMEMORY;
  // The tag is set only after the allocation succeeded, so on failure out stays as it was. On
  // success out owns the string.
  out->vt = VT_BSTR;
  out->bstrVal = s;
  return S_OK;
}

HRESULT ToText(const VARIANT& v, USHORT flags, VARIANT* out) {
  // Must come before ToNumber, which would turn an empty variant into "0".
  if (v.vt == VT_EMPTY) return MakeString(u"", out);
  Number n;
  HRESULT hr = ToNumber(v, &n);
  if (FAILED(hr)) return hr;
  switch (n.kind) {
    case Number::kSigned:
      return MakeString(compat::ToWide(n.s), out);
    case Number::kUnsigned:
      return MakeString(compat::ToWideUnsigned(n.u), out);
    case Number::kBool:
      // Both flags give the same English words, since no locale is consulted.
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) return MakeString(n.b ? u"True" : u"False", out);
      return MakeString(n.b ? u"-1" : u"0", out);
    case Number::kReal:
      // A float has about 7 reliable digits; with 15, 0.1f would show the noise of its widening to
      // double.
      return MakeString(FormatReal(n.d, n.single ? 7 : 15), out);
  }
  return DISP_E_TYPEMISMATCH;
}

HRESULT ToBool(const VARIANT& v, VARIANT* out) {
  if (v.vt == VT_BSTR) {
    // The words are tried first; other text, such as "-1" or "2", goes on to the numeric test
    // below.
    if (auto w = ParseBoolWord(std::u16string_view(v.bstrVal ? v.bstrVal : u"", SysStringLen(v.bstrVal)))) {
      out->vt = VT_BOOL;
      out->boolVal = *w ? VARIANT_TRUE : VARIANT_FALSE;
      return S_OK;
    }
  }
  Number n;
  HRESULT hr = ToNumber(v, &n);
  if (FAILED(hr)) return hr;
  bool b = false;
  switch (n.kind) {
    case Number::kSigned:
      b = n.s != 0;
      break;
    case Number::kUnsigned:
      b = n.u != 0;
      break;
    case Number::kBool:
      b = n.b;
      break;
    case Number::kReal:
      // Tested without rounding, so 0.5 is true, although it converts to 0 as an integer.
      b = n.d != 0;
      break;
  }
  out->vt = VT_BOOL;
  out->boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

HRESULT ToInterface(const VARIANT& v, VARTYPE vt, VARIANT* out) {
  if (v.vt != VT_UNKNOWN && v.vt != VT_DISPATCH) return DISP_E_TYPEMISMATCH;
  out->vt = vt;
  out->punkVal = nullptr;
  // A null interface converts to a null one of the new type.
  if (!v.punkVal) return S_OK;
  void* p = nullptr;
  // Asking the object is necessary because one held as VT_UNKNOWN need not support IDispatch. The
  // reference that comes back belongs to out.
  HRESULT hr = v.punkVal->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
  if (FAILED(hr)) return hr;
  out->punkVal = static_cast<IUnknown*>(p);
  return S_OK;
}

// Converts the by-value source `v` into `out` (owned), whose type differs from v's.
HRESULT Coerce(const VARIANT& v, USHORT flags, VARTYPE vt, VARIANT* out) {
  VariantInit(out);
  // Placed before the other checks, so any source, even an array or VT_NULL, can be turned into an
  // empty variant.
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL || v.vt == VT_NULL) return DISP_E_TYPEMISMATCH;
  if (v.vt & VT_ARRAY || vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  switch (vt) {
    case VT_BSTR:
      return ToText(v, flags, out);
    case VT_BOOL:
      return ToBool(v, out);
    case VT_UNKNOWN:
    case VT_DISPATCH:
      return ToInterface(v, vt, out);
    case VT_ERROR:
    case VT_CY:
    case VT_DATE:
      // Sources that already have one of these types do not get here; VariantChangeTypeEx copies
      // them directly.
      return DISP_E_TYPEMISMATCH;
    default:
      break;
  }
  // The remaining targets are numeric: the source is widened to a Number, then checked against the
  // target's range. The text "300" becomes unsigned 300, which fits VT_I2 but overflows VT_UI1.
  Number n;
  HRESULT hr = ToNumber(v, &n);
  if (FAILED(hr)) return hr;
  int64_t s = 0;
  uint64_t u = 0;
  switch (vt) {
    case VT_I1:
      hr = ToSigned(n, INT8_MIN, INT8_MAX, &s);
      // If the range check failed, s is still 0; hr is examined once, after the switch.
      out->cVal = static_cast<CHAR>(s);
      break;
    case VT_I2:
      hr = ToSigned(n, INT16_MIN, INT16_MAX, &s);
      out->iVal = static_cast<SHORT>(s);
      break;
    case VT_I4:
      hr = ToSigned(n, INT32_MIN, INT32_MAX, &s);
      out->lVal = static_cast<LONG>(s);
      break;
    case VT_INT:
      hr = ToSigned(n, INT32_MIN, INT32_MAX, &s);
      out->intVal = static_cast<INT>(s);
      break;
    case VT_I8:
      hr = ToSigned(n, INT64_MIN, INT64_MAX, &s);
      out->llVal = s;
      break;
    case VT_UI1:
      hr = ToUnsigned(n, UINT8_MAX, &u);
      out->bVal = static_cast<BYTE>(u);
      break;
    case VT_UI2:
      hr = ToUnsigned(n, UINT16_MAX, &u);
      out->uiVal = static_cast<USHORT>(u);
      break;
    case VT_UI4:
      hr = ToUnsigned(n, UINT32_MAX, &u);
      out->ulVal = static_cast<ULONG>(u);
      break;
    case VT_UINT:
      hr = ToUnsigned(n, UINT32_MAX, &u);
      out->uintVal = static_cast<UINT>(u);
      break;
    case VT_UI8:
      hr = ToUnsigned(n, UINT64_MAX, &u);
      out->ullVal = u;
      break;
    case VT_R4: {
      double d = ToDouble(n);
      // Only finite values can overflow: 1e39 is refused, while infinities and NaN carry over to
      // float.
      if (std::isfinite(d) && std::fabs(d) > std::numeric_limits<float>::max()) return DISP_E_OVERFLOW;
      out->fltVal = static_cast<float>(d);
      break;
    }
    case VT_R8:
      out->dblVal = ToDouble(n);
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  if (FAILED(hr)) {
    // Wipes the payload written above, so a failed conversion leaves an empty variant.
    VariantInit(out);
    return hr;
  }
  // Set last, so out never carries the new tag with a value that failed its check.
  out->vt = vt;
  return S_OK;
}

bool IsValidTarget(VARTYPE vt) {
  // The result is stored by value, so reference types are refused even though IsValidVariantType
  // accepts them.
  if (vt & VT_BYREF) return false;
  return compat::detail::IsValidVariantType(vt);
}

}  // namespace

HRESULT VariantChangeTypeEx(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, LCID /*lcid*/, USHORT wFlags,
                            VARTYPE vt) {
  if (!pvargDest || !pvarSrc) return E_INVALIDARG;
  if (!IsValidTarget(vt)) return DISP_E_BADVARTYPE;
  VARIANT view;
  // Follows a by-reference source, so the code below sees only plain values. The view borrows from
  // pvarSrc and is not cleared.
  HRESULT hr = compat::detail::DerefVariant(pvarSrc, &view);
  if (FAILED(hr)) return hr;
  VARIANT result;
  // VariantCopy clears its destination first, so result needs a valid tag before the call.
  VariantInit(&result);
  if (view.vt == vt) {
    // A deep copy, and the one route to a VT_CY, VT_DATE, VT_ERROR or array result.
    hr = VariantCopy(&result, &view);
  } else {
    hr = Coerce(view, wFlags, vt, &result);
  }
  if (FAILED(hr)) return hr;
  // The source was fully read; the destination (possibly the source itself) is replaced.
  hr = VariantClear(pvargDest);
  if (FAILED(hr)) {
    // The destination kept its old value, for instance a locked array, so the converted one is
    // released here.
    VariantClear(&result);
    return hr;
  }
  *pvargDest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* pvargDest, const VARIANTARG* pvarSrc, USHORT wFlags, VARTYPE vt) {
  // The locale argument only fills the parameter; the called function ignores it.
  return VariantChangeTypeEx(pvargDest, pvarSrc, LOCALE_USER_DEFAULT, wFlags, vt);
}
