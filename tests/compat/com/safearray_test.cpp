/*
 * Covers one-dimensional SAFEARRAYs: their bounds, locking, element ownership, resizing and
 * copying. Elements that own something are duplicated on the way in and out, with a new text for a
 * BSTR and a new reference for an interface, so the caller still releases its own. Access to the
 * raw data locks the array, and a locked array can be neither resized nor destroyed. Reference
 * counts and a destruction counter show who still holds an object.
 */
#include "compat/com/safearray.h"

#include <gtest/gtest.h>

#include <string>

#include "compat/com/variant.h"
#include "tests/compat/com/counted_object.h"

namespace {

TEST(SafeArray, ShapeAndBounds) {
  // Four elements from lower bound 3 give the indexes 3 to 6, so 2 and 7 are refused below.
  SAFEARRAY* a = SafeArrayCreateVector(VT_R8, 3, 4);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(SafeArrayGetDim(a), 1u);
  EXPECT_EQ(SafeArrayGetElemsize(a), 8u);
  LONG lb = 0, ub = 0;
  EXPECT_EQ(SafeArrayGetLBound(a, 1, &lb), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(a, 1, &ub), S_OK);
  EXPECT_EQ(lb, 3);
  EXPECT_EQ(ub, 6);
  // Dimensions are numbered from 1, and a vector has no second one.
  EXPECT_EQ(SafeArrayGetLBound(a, 2, &lb), DISP_E_BADINDEX);
  VARTYPE vt = VT_EMPTY;
  EXPECT_EQ(SafeArrayGetVartype(a, &vt), S_OK);
  EXPECT_EQ(vt, VT_R8);

  double d = 2.5;
  LONG i = 6;
  EXPECT_EQ(SafeArrayPutElement(a, &i, &d), S_OK);
  i = 7;
  EXPECT_EQ(SafeArrayPutElement(a, &i, &d), DISP_E_BADINDEX);
  i = 2;
  EXPECT_EQ(SafeArrayGetElement(a, &i, &d), DISP_E_BADINDEX);
  double* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, reinterpret_cast<void**>(&data)), S_OK);
  // Raw data starts at the lower bound: index 6 is at 6 - 3 = 3.
  EXPECT_EQ(data[3], 2.5);
  EXPECT_EQ(data[0], 0.0);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(a), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, EmptyAndRefusedShapes) {
  SAFEARRAY* e = SafeArrayCreateVector(VT_VARIANT, 0, 0);
  ASSERT_NE(e, nullptr);
  LONG ub = 0;
  EXPECT_EQ(SafeArrayGetUBound(e, 1, &ub), S_OK);
  // Lower bound plus count less one: 0 + 0 - 1 = -1.
  EXPECT_EQ(ub, -1);
  EXPECT_EQ(SafeArrayDestroy(e), S_OK);

  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  EXPECT_EQ(SafeArrayCreateVector(VT_RECORD, 0, 1), nullptr);
  // The size in bytes would not fit in 32 bits.
  EXPECT_EQ(SafeArrayCreateVector(VT_VARIANT, 0, 0x7FFFFFFF), nullptr);
  // The upper bound would be 2147483647 + 1, past the range of LONG.
  EXPECT_EQ(SafeArrayCreateVector(VT_UI1, INT32_MAX, 2), nullptr);
  SAFEARRAYBOUND two[2] = {{1, 0}, {1, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 2, two), nullptr);
  EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
}

TEST(SafeArray, BstrElementsAreCopiedInAndOut) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 0, 2);
  BSTR s = SysAllocString(u"alpha");
  LONG i = 0;
  // A BSTR is passed as itself on the way in, while SafeArrayGetElement takes the address of a
  // BSTR.
  ASSERT_EQ(SafeArrayPutElement(a, &i, s), S_OK);
  SysFreeString(s);  // the array holds its own copy
  // Replacing frees the old element.
  BSTR t = SysAllocString(u"beta");
  ASSERT_EQ(SafeArrayPutElement(a, &i, t), S_OK);
  SysFreeString(t);
  BSTR out = nullptr;
  ASSERT_EQ(SafeArrayGetElement(a, &i, &out), S_OK);
  EXPECT_EQ(std::u16string(out), u"beta");
  BSTR* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(a, reinterpret_cast<void**>(&data)), S_OK);
  EXPECT_NE(data[0], out);
  EXPECT_EQ(data[1], nullptr);
  SafeArrayUnaccessData(a);
  SysFreeString(out);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
}

TEST(SafeArray, InterfaceAndVariantElementsHoldReferences) {
  std::atomic<int> gone{0};
  auto* obj = new comtest::CountedObject(3, &gone);
  SAFEARRAY* u = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
  SAFEARRAY* v = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  LONG i = 0;
  ASSERT_EQ(SafeArrayPutElement(u, &i, static_cast<IUnknown*>(obj)), S_OK);
  VARIANT item;
  item.vt = VT_UNKNOWN;
  // Borrowed without a reference, so the variant is not cleared afterwards.
  item.punkVal = obj;
  ASSERT_EQ(SafeArrayPutElement(v, &i, &item), S_OK);
  // The test and the two arrays hold one reference each.
  EXPECT_EQ(obj->Refs(), 3u);

  IUnknown* got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(u, &i, &got), S_OK);
  EXPECT_EQ(got, static_cast<IUnknown*>(obj));
  EXPECT_EQ(obj->Refs(), 4u);
  got->Release();

  VARIANT out;
  ASSERT_EQ(SafeArrayGetElement(v, &i, &out), S_OK);
  EXPECT_EQ(out.vt, VT_UNKNOWN);
  EXPECT_EQ(obj->Refs(), 4u);
  VariantClear(&out);

  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(SafeArrayCopy(v, &copy), S_OK);
  // The copied variant brings a reference of its own: the test, two arrays and the copy.
  EXPECT_EQ(obj->Refs(), 4u);
  EXPECT_EQ(SafeArrayDestroy(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(u), S_OK);
  EXPECT_EQ(SafeArrayDestroy(v), S_OK);
  EXPECT_EQ(obj->Refs(), 1u);
  obj->Release();
  EXPECT_EQ(gone, 1);
}

TEST(SafeArray, RedimFreesCutElementsAndZeroesNewOnes) {
  std::atomic<int> gone{0};
  SAFEARRAY* a = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  for (LONG i = 0; i < 2; ++i) {
    auto* obj = new comtest::CountedObject(int(i), &gone);
    ASSERT_EQ(SafeArrayPutElement(a, &i, static_cast<IUnknown*>(obj)), S_OK);
    // From here the array holds the last reference, so the counter shows when it lets go.
    obj->Release();
  }
  SAFEARRAYBOUND one{1, 0};
  ASSERT_EQ(SafeArrayRedim(a, &one), S_OK);
  // Cutting from two elements to one released the object at index 1.
  EXPECT_EQ(gone, 1);
  SAFEARRAYBOUND three{3, 0};
  ASSERT_EQ(SafeArrayRedim(a, &three), S_OK);
  IUnknown* got = reinterpret_cast<IUnknown*>(1);
  LONG i = 2;
  ASSERT_EQ(SafeArrayGetElement(a, &i, &got), S_OK);
  EXPECT_EQ(got, nullptr);
  ASSERT_EQ(SafeArrayLock(a), S_OK);
  // A resize could move the data under whoever holds the lock.
  EXPECT_EQ(SafeArrayRedim(a, &one), DISP_E_ARRAYISLOCKED);
  SafeArrayUnlock(a);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
  EXPECT_EQ(gone, 2);
}

TEST(SafeArray, CopyIsIndependent) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 5, 1);
  LONG i = 5;
  BSTR s = SysAllocString(u"x");
  SafeArrayPutElement(a, &i, s);
  SysFreeString(s);
  SAFEARRAY* b = nullptr;
  ASSERT_EQ(SafeArrayCopy(a, &b), S_OK);
  LONG lb = 0;
  SafeArrayGetLBound(b, 1, &lb);
  EXPECT_EQ(lb, 5);
  // The source goes first, so the text read below must belong to the copy.
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);
  BSTR got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(b, &i, &got), S_OK);
  EXPECT_EQ(std::u16string(got), u"x");
  SysFreeString(got);
  EXPECT_EQ(SafeArrayDestroy(b), S_OK);

  SAFEARRAY* none = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(SafeArrayCopy(nullptr, &none), S_OK);
  EXPECT_EQ(none, nullptr);
}

}  // namespace
