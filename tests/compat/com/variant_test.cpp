/*
 * Checks how VARIANTs are converted, copied and cleared, and who owns the strings, objects and
 * arrays they hold. Plain conversions run through one table: small factories build the source and
 * expected values, a loop converts each source into an empty VARIANT, and a separate comparison
 * judges the result. The other tests fill raw VARIANTs by hand to reach what the table does not
 * show, such as reference counts, in-place conversion, by-reference values and locked arrays. Raw
 * VARIANTs free nothing by themselves, so those tests clear or release what they create. A
 * destination must be initialised first, because its old contents are freed when it is
 * overwritten.
 */
#include "compat/com/variant.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "tests/compat/com/counted_object.h"

namespace {

// Owned test values; a Value frees what it holds.
struct Value {
  // Public so that tests can pass its address straight to the API under test.
  VARIANT v;
  Value() { VariantInit(&v); }
  // Building the case vector from a braced list copies every Value in it. A memberwise copy would
  // leave two Values freeing the same BSTR, so this one makes a real copy, and it initialises v
  // first because VariantCopy clears its destination.
  Value(const Value& o) {
    VariantInit(&v);
    EXPECT_EQ(VariantCopy(&v, &o.v), S_OK);
  }
  ~Value() { VariantClear(&v); }
};

// Builds a Value from a type tag and a callback that fills the matching union member. The callback
// must store something the Value may own, since the destructor clears it.
template <class F>
Value Make(VARTYPE vt, F set) {
  Value x;
  x.v.vt = vt;
  set(x.v);
  return x;
}
Value Empty() { return Value(); }
// The tag is the whole value here, so the callback has nothing to set.
Value Null() { return Make(VT_NULL, [](VARIANT&) {}); }
Value I4(LONG n) { return Make(VT_I4, [n](VARIANT& v) { v.lVal = n; }); }
Value I8(LONGLONG n) { return Make(VT_I8, [n](VARIANT& v) { v.llVal = n; }); }
Value UI1(BYTE n) { return Make(VT_UI1, [n](VARIANT& v) { v.bVal = n; }); }
Value UI4(ULONG n) { return Make(VT_UI4, [n](VARIANT& v) { v.ulVal = n; }); }
Value UINTv(UINT n) { return Make(VT_UINT, [n](VARIANT& v) { v.uintVal = n; }); }
Value UI8(ULONGLONG n) { return Make(VT_UI8, [n](VARIANT& v) { v.ullVal = n; }); }
Value R4(float d) { return Make(VT_R4, [d](VARIANT& v) { v.fltVal = d; }); }
Value R8(double d) { return Make(VT_R8, [d](VARIANT& v) { v.dblVal = d; }); }
// VARIANT_TRUE is -1, all 16 bits set, not 1. Storing a C++ true directly would give a different
// bit pattern and fail the comparison.
Value Bool(bool b) { return Make(VT_BOOL, [b](VARIANT& v) { v.boolVal = b ? VARIANT_TRUE : VARIANT_FALSE; }); }
Value Err(SCODE e) { return Make(VT_ERROR, [e](VARIANT& v) { v.scode = e; }); }
// The allocated string passes to the Value, whose destructor frees it.
Value Str(const char16_t* s) { return Make(VT_BSTR, [s](VARIANT& v) { v.bstrVal = SysAllocString(s); }); }

// Compares on its own rather than through VariantValuesEqual: the conversions under test are
// checked against an independent oracle, so a fault shared by both cannot hide itself.
bool SameValue(const VARIANT& a, const VARIANT& b) {
  // The tag must match first, so an I4 of 1 and a UINT of 1 count as different. This is how the
  // table checks the result type as well as the number.
  if (a.vt != b.vt) return false;
  switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_BSTR:
      // Compares by stored length, so embedded zeros count. A null BSTR matches nothing, not even
      // another null, which means a conversion to text has to produce a real string even when it
      // is empty.
      return a.bstrVal && b.bstrVal && std::u16string(a.bstrVal, SysStringLen(a.bstrVal)) ==
                                           std::u16string(b.bstrVal, SysStringLen(b.bstrVal));
    case VT_R4:
      // Floating-point equality is exact here, though -0 equals 0 and a NaN would not match
      // itself.
      return a.fltVal == b.fltVal;
    case VT_R8:
      return a.dblVal == b.dblVal;
    // Signed and unsigned types of one width share storage in the union, so one member can compare
    // both. The tag check above already keeps -1 as VT_I1 apart from 255 as VT_UI1.
    case VT_UI1:
    case VT_I1:
      return a.bVal == b.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      return a.iVal == b.iVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return a.lVal == b.lVal;
    // In the table this branch serves the 64-bit integers, signed and unsigned.
    default:
      return a.llVal == b.llVal;
  }
}

// One row of the conversion table: convert source to target with flags, then expect hr and, on
// success, expected.
struct ChangeCase {
  const char* name;
  Value source;
  VARTYPE target;
  USHORT flags;
  HRESULT hr;
  // Read only when hr is a success code; failing rows pass an empty Value to fill the place.
  Value expected;
};

// Runs each row as its own traced check. Several rows sit right at a limit: 4294967296 is one more
// than a UINT holds, and 2147483647.4 still fits an I4 because it rounds down before the range
// check, while 2147483648.0 does not. The sum 0.1 + 0.2 is slightly above 0.3 as a double, but at
// 15 significant digits the excess disappears and the text is "0.3".
TEST(VariantChangeType, ConversionTable) {
  // NaN compares false with both ends of a range, so a conversion must reject it deliberately; its
  // row expects an overflow, not a type mismatch.
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<ChangeCase> cases = {
      // Doubles to text, locale-free, as the play speeds need them.
      {"R8 2", R8(2.0), VT_BSTR, 0, S_OK, Str(u"2")},
      {"R8 0.5", R8(0.5), VT_BSTR, 0, S_OK, Str(u"0.5")},
      {"R8 -1.25", R8(-1.25), VT_BSTR, 0, S_OK, Str(u"-1.25")},
      {"R8 1e20", R8(1e20), VT_BSTR, 0, S_OK, Str(u"1E+20")},
      {"R8 1e-5", R8(1e-5), VT_BSTR, 0, S_OK, Str(u"1E-05")},
      {"R8 third, 15 digits", R8(1.0 / 3), VT_BSTR, 0, S_OK, Str(u"0.333333333333333")},
      {"R8 0.1+0.2", R8(0.1 + 0.2), VT_BSTR, 0, S_OK, Str(u"0.3")},
      {"R8 -0", R8(-0.0), VT_BSTR, 0, S_OK, Str(u"0")},
      {"R4 0.1, 7 digits", R4(0.1f), VT_BSTR, 0, S_OK, Str(u"0.1")},
      {"I4 to text", I4(-42), VT_BSTR, 0, S_OK, Str(u"-42")},
      {"UI8 max to text", UI8(UINT64_MAX), VT_BSTR, 0, S_OK, Str(u"18446744073709551615")},
      {"BOOL true to text", Bool(true), VT_BSTR, 0, S_OK, Str(u"-1")},
      {"BOOL false to text", Bool(false), VT_BSTR, 0, S_OK, Str(u"0")},
      {"BOOL true alpha", Bool(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, Str(u"True")},
      {"BOOL false alpha", Bool(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, Str(u"False")},
      {"EMPTY to text", Empty(), VT_BSTR, 0, S_OK, Str(u"")},
      // Unsigned indexes, as the collections take them.
      {"EMPTY to UINT", Empty(), VT_UINT, 0, S_OK, UINTv(0)},
      {"NULL to UINT", Null(), VT_UINT, 0, DISP_E_TYPEMISMATCH, Value()},
      {"NULL to text", Null(), VT_BSTR, 0, DISP_E_TYPEMISMATCH, Value()},
      {"I4 1 to UINT", I4(1), VT_UINT, 0, S_OK, UINTv(1)},
      {"I4 -1 to UINT", I4(-1), VT_UINT, 0, DISP_E_OVERFLOW, Value()},
      {"text 0 to UINT", Str(u"0"), VT_UINT, 0, S_OK, UINTv(0)},
      {"text with blanks to UINT", Str(u" 7 "), VT_UINT, 0, S_OK, UINTv(7)},
      {"text too big for UINT", Str(u"4294967296"), VT_UINT, 0, DISP_E_OVERFLOW, Value()},
      {"word to UINT", Str(u"abc"), VT_UINT, 0, DISP_E_TYPEMISMATCH, Value()},
      {"empty text to UINT", Str(u""), VT_UINT, 0, DISP_E_TYPEMISMATCH, Value()},
      {"trailing junk to UINT", Str(u"12x"), VT_UINT, 0, DISP_E_TYPEMISMATCH, Value()},
      {"text 1.5 rounds to 2", Str(u"1.5"), VT_UINT, 0, S_OK, UINTv(2)},
      {"text 2.5 rounds to even", Str(u"2.5"), VT_UINT, 0, S_OK, UINTv(2)},
      {"text -0.4 to UINT", Str(u"-0.4"), VT_UINT, 0, S_OK, UINTv(0)},
      {"R8 to UINT", R8(3.0), VT_UINT, 0, S_OK, UINTv(3)},
      // Text to numbers.
      {"text 0.5 to R8", Str(u"0.5"), VT_R8, 0, S_OK, R8(0.5)},
      {"text -2e3 to R8", Str(u"-2e3"), VT_R8, 0, S_OK, R8(-2000)},
      {"text 1e400 overflows", Str(u"1e400"), VT_R8, 0, DISP_E_OVERFLOW, Value()},
      {"text 1e-400 is zero", Str(u"1e-400"), VT_R8, 0, S_OK, R8(0)},
      {"text exponent without digits", Str(u"1e"), VT_R8, 0, DISP_E_TYPEMISMATCH, Value()},
      {"text lone point", Str(u"."), VT_R8, 0, DISP_E_TYPEMISMATCH, Value()},
      {"text infinity", Str(u"inf"), VT_R8, 0, DISP_E_TYPEMISMATCH, Value()},
      {"text I8 max exact", Str(u"9223372036854775807"), VT_I8, 0, S_OK, I8(INT64_MAX)},
      {"text I8 min exact", Str(u"-9223372036854775808"), VT_I8, 0, S_OK, I8(INT64_MIN)},
      {"text true to BOOL", Str(u"true"), VT_BOOL, 0, S_OK, Bool(true)},
      {"text False to BOOL", Str(u"False"), VT_BOOL, 0, S_OK, Bool(false)},
      {"text 0 to BOOL", Str(u"0"), VT_BOOL, 0, S_OK, Bool(false)},
      {"text yes to BOOL", Str(u"yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, Value()},
      // Reals to whole numbers round half to even and check range.
      {"R8 2.5 to I4", R8(2.5), VT_I4, 0, S_OK, I4(2)},
      {"R8 3.5 to I4", R8(3.5), VT_I4, 0, S_OK, I4(4)},
      {"R8 -2.5 to I4", R8(-2.5), VT_I4, 0, S_OK, I4(-2)},
      {"R8 just under I4 max", R8(2147483647.4), VT_I4, 0, S_OK, I4(INT32_MAX)},
      {"R8 over I4 max", R8(2147483648.0), VT_I4, 0, DISP_E_OVERFLOW, Value()},
      {"R8 NaN to I4", R8(nan), VT_I4, 0, DISP_E_OVERFLOW, Value()},
      {"R8 too big for R4", R8(1e39), VT_R4, 0, DISP_E_OVERFLOW, Value()},
      {"I4 300 to UI1", I4(300), VT_UI1, 0, DISP_E_OVERFLOW, Value()},
      {"I4 255 to UI1", I4(255), VT_UI1, 0, S_OK, UI1(255)},
      {"UI8 max to I8", UI8(UINT64_MAX), VT_I8, 0, DISP_E_OVERFLOW, Value()},
      {"I8 -1 to UI8", I8(-1), VT_UI8, 0, DISP_E_OVERFLOW, Value()},
      {"UI4 max to I4", UI4(UINT32_MAX), VT_I4, 0, DISP_E_OVERFLOW, Value()},
      // Booleans: true is all bits set.
      {"BOOL true to UI1", Bool(true), VT_UI1, 0, S_OK, UI1(255)},
      {"BOOL true to I4", Bool(true), VT_I4, 0, S_OK, I4(-1)},
      {"BOOL true to R8", Bool(true), VT_R8, 0, S_OK, R8(-1)},
      {"R8 0.25 to BOOL", R8(0.25), VT_BOOL, 0, S_OK, Bool(true)},
      {"I4 0 to BOOL", I4(0), VT_BOOL, 0, S_OK, Bool(false)},
      // What is not a number.
      {"ERROR to I4", Err(E_FAIL), VT_I4, 0, DISP_E_TYPEMISMATCH, Value()},
      {"I4 to NULL", I4(1), VT_NULL, 0, DISP_E_TYPEMISMATCH, Value()},
      {"I4 to EMPTY", I4(1), VT_EMPTY, 0, S_OK, Empty()},
      {"bad target", I4(1), VARTYPE(0x7F), 0, DISP_E_BADVARTYPE, Value()},
      {"by-reference target", I4(1), VARTYPE(VT_I4 | VT_BYREF), 0, DISP_E_BADVARTYPE, Value()},
      {"same type copies", Str(u"same"), VT_BSTR, 0, S_OK, Str(u"same")},
  };
  for (const ChangeCase& c : cases) {
    // Names the row in any failure message, since all rows share the same checks.
    SCOPED_TRACE(c.name);
    // A new empty destination for each row, so nothing carries over and a failed conversion must
    // leave it empty.
    Value out;
    // Flags come before the target type. Both are 16-bit integers, so swapping them would still
    // compile.
    HRESULT hr = VariantChangeType(&out.v, &c.source.v, c.flags, c.target);
    EXPECT_EQ(hr, c.hr);
    // Branches on the expected result, not the actual one, so a conversion that wrongly succeeds
    // still goes through the failure check.
    if (SUCCEEDED(c.hr)) {
      EXPECT_TRUE(SameValue(out.v, c.expected.v)) << "vt " << out.v.vt;
    } else {
      EXPECT_EQ(out.v.vt, VT_EMPTY);
    }
  }
}

TEST(VariantChangeType, ObjectsAndInvalidSources) {
  auto* obj = new comtest::CountedObject(7);
  VARIANT src;
  src.vt = VT_UNKNOWN;
  // src takes over the creation reference without raising the count. It is never cleared; the
  // Release at the end gives that reference back.
  src.punkVal = obj;
  VARIANT out;
  VariantInit(&out);
  EXPECT_EQ(VariantChangeType(&out, &src, 0, VT_BSTR), DISP_E_TYPEMISMATCH);
  // Changing to VT_DISPATCH needs the object to offer IDispatch, which this one does not. The
  // count of 1 afterwards shows that neither failed attempt kept a reference.
  EXPECT_EQ(VariantChangeType(&out, &src, 0, VT_DISPATCH), E_NOINTERFACE);
  EXPECT_EQ(obj->Refs(), 1u);
  ASSERT_EQ(VariantChangeType(&out, &src, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(out.punkVal, static_cast<IUnknown*>(obj));
  // The result holds a reference of its own, so clearing out brings the count back to 1.
  EXPECT_EQ(obj->Refs(), 2u);
  VariantClear(&out);
  EXPECT_EQ(obj->Refs(), 1u);

  VARIANT bad;
  VariantInit(&bad);
  bad.vt = VT_VARIANT;  // only valid by reference
  EXPECT_EQ(VariantChangeType(&out, &bad, 0, VT_I4), DISP_E_BADVARTYPE);
  obj->Release();
}

TEST(VariantChangeType, InPlaceReplacesAndFreesTheSource) {
  VARIANT v;
  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"12");
  // Source and destination are the same VARIANT, so the text must be read before it is freed, and
  // freed before the number takes its place.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);
  EXPECT_EQ(v.vt, VT_I4);
  EXPECT_EQ(v.lVal, 12);

  v.vt = VT_BSTR;
  v.bstrVal = SysAllocString(u"twelve");
  EXPECT_EQ(VariantChangeType(&v, &v, 0, VT_I4), DISP_E_TYPEMISMATCH);
  // A failed conversion leaves the value alone.
  ASSERT_EQ(v.vt, VT_BSTR);
  // The old string is still readable, so the failed attempt did not free it before finding that
  // "twelve" is not a number. The test still has to clear it.
  EXPECT_EQ(std::u16string(v.bstrVal), u"twelve");
  VariantClear(&v);
}

TEST(VariantChangeType, ReadsThroughReferences) {
  LONG n = 5;
  VARIANT ref;
  // With VT_BYREF the VARIANT holds only a pointer to n, so n must outlive its use.
  ref.vt = VT_I4 | VT_BYREF;
  ref.plVal = &n;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(std::u16string(out.bstrVal), u"5");
  VariantClear(&out);

  BSTR s = SysAllocString(u"shared");
  VARIANT sref;
  sref.vt = VT_BSTR | VT_BYREF;
  sref.pbstrVal = &s;
  // The same type still gives a copy the destination owns.
  ASSERT_EQ(VariantChangeType(&out, &sref, 0, VT_BSTR), S_OK);
  // Different pointers show that the string was duplicated. Had it been shared, clearing out would
  // free s while the caller still held it.
  EXPECT_NE(out.bstrVal, s);
  VariantClear(&out);
  VariantClear(&sref);  // a reference owns nothing
  EXPECT_EQ(std::u16string(s), u"shared");
  SysFreeString(s);
}

TEST(Variant, CopyAndClearOwnWhatTheyHold) {
  std::atomic<int> gone{0};
  auto* obj = new comtest::CountedObject(1, &gone);
  VARIANT a;
  a.vt = VT_UNKNOWN;
  a.punkVal = obj;  // takes the creation reference
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(obj->Refs(), 2u);
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(a.vt, VT_EMPTY);
  // b still holds its reference after a is cleared; the object goes away only with the second
  // clear.
  EXPECT_EQ(gone, 0);
  EXPECT_EQ(VariantClear(&b), S_OK);
  EXPECT_EQ(gone, 1);

  VARIANT s;
  s.vt = VT_BSTR;
  // An embedded zero shows whether the copy goes by stored length: stopping at the zero would keep
  // one character instead of three.
  const char16_t raw[] = {u'x', 0, u'y'};
  s.bstrVal = SysAllocStringLen(raw, 3);
  VARIANT t;
  VariantInit(&t);
  ASSERT_EQ(VariantCopy(&t, &s), S_OK);
  EXPECT_NE(t.bstrVal, s.bstrVal);
  EXPECT_EQ(SysStringLen(t.bstrVal), 3u);
  EXPECT_EQ(t.bstrVal[2], u'y');
  // Copying over a held string frees it (the sanitizer build sees a leak otherwise).
  ASSERT_EQ(VariantCopy(&t, &s), S_OK);
  VariantClear(&s);
  VariantClear(&t);
}

TEST(Variant, ArraysAreDeepCopiedAndLockedOnesAreKept) {
  VARIANT a;
  a.vt = VT_ARRAY | VT_BSTR;
  // Two elements, indexes 0 and 1. Only index 1 is filled, so the deep copy also meets a null
  // string at index 0.
  a.parray = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG i = 1;
  BSTR s = SysAllocString(u"one");
  // The array stores its own copy of the string, so s is freed right after.
  ASSERT_EQ(SafeArrayPutElement(a.parray, &i, s), S_OK);
  SysFreeString(s);
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_NE(b.parray, a.parray);
  BSTR got = nullptr;
  // The element comes back as a new string that the caller frees.
  ASSERT_EQ(SafeArrayGetElement(b.parray, &i, &got), S_OK);
  EXPECT_EQ(std::u16string(got), u"one");
  SysFreeString(got);

  ASSERT_EQ(SafeArrayLock(a.parray), S_OK);
  EXPECT_EQ(VariantClear(&a), DISP_E_ARRAYISLOCKED);
  // The refused clear leaves type and array in place, which lets the same call succeed once the
  // lock is gone.
  EXPECT_EQ(a.vt, VT_ARRAY | VT_BSTR);
  ASSERT_EQ(SafeArrayUnlock(a.parray), S_OK);
  EXPECT_EQ(VariantClear(&a), S_OK);
  EXPECT_EQ(VariantClear(&b), S_OK);
}

// Types that cannot be cleared or copied are refused with an error instead of being treated as
// empty. The VARIANTs hold no resources here, so the refused clears leak nothing.
TEST(Variant, BadTypesAreRefused) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_RECORD;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
  VARIANT w;
  VariantInit(&w);
  EXPECT_EQ(VariantCopy(&w, &v), DISP_E_BADVARTYPE);
  v.vt = VT_I4 | VT_VECTOR;
  EXPECT_EQ(VariantClear(&v), DISP_E_BADVARTYPE);
}

// VariantCopyInd follows the reference and gives the destination its own string. A plain
// VariantCopy would copy only the reference, leaving the result dependent on s.
TEST(Variant, CopyIndDereferences) {
  BSTR s = SysAllocString(u"deep");
  VARIANT ref;
  ref.vt = VT_BSTR | VT_BYREF;
  ref.pbstrVal = &s;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantCopyInd(&out, &ref), S_OK);
  EXPECT_EQ(out.vt, VT_BSTR);
  EXPECT_NE(out.bstrVal, s);
  EXPECT_EQ(std::u16string(out.bstrVal), u"deep");
  VariantClear(&out);
  SysFreeString(s);
}

}  // namespace
