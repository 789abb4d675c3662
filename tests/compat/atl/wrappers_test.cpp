// CComPtr, CComBSTR, CComVariant, CComSafeArray and the enumerator.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/atl/atl.h"
#include "tests/compat/com/counted_object.h"

namespace {

// The creation reference stays with the test throughout the inner block, so the counts below are
// one higher than the number of wrappers holding the object.
TEST(CComPtr, OwnsOneReference) {
  std::atomic<int> gone{0};
  auto* obj = new comtest::CountedObject(5, &gone);
  {
    CComPtr<comtest::IProbe> a(obj);
    EXPECT_EQ(obj->Refs(), 2u);
    CComPtr<comtest::IProbe> b = a;
    EXPECT_EQ(obj->Refs(), 3u);
    // A move hands the reference over: b becomes null and the count stays at 3.
    CComPtr<comtest::IProbe> c = std::move(b);
    EXPECT_EQ(b.p, nullptr);
    EXPECT_EQ(obj->Refs(), 3u);
    c = a;  // same object: no change
    EXPECT_EQ(obj->Refs(), 3u);
    comtest::IProbe* out = nullptr;
    // CopyTo adds a reference for the receiver, which the Release below gives back.
    EXPECT_EQ(a.CopyTo(&out), S_OK);
    out->Release();
    // The object has no IStream, so the query fails and leaves the pointer null without touching
    // the count.
    CComQIPtr<IStream> none(a);
    EXPECT_FALSE(none);
    CComQIPtr<comtest::IProbe> same(static_cast<IUnknown*>(obj));
    EXPECT_EQ(same.p, obj);
    // Four references: the creation one, a, c and same. b and none are null.
    EXPECT_EQ(obj->Refs(), 4u);
  }
  EXPECT_EQ(obj->Refs(), 1u);
  CComPtr<comtest::IProbe> owner;
  owner.Attach(obj);  // takes the creation reference
  owner = nullptr;
  EXPECT_EQ(gone, 1);
}

TEST(CComBSTR, CopiesAppendsAndCompares) {
  CComBSTR a(u"abc");
  CComBSTR b = a;
  // Different pointers mean that the copy has its own string, so appending to b below leaves a as
  // it was.
  EXPECT_NE(a.m_str, b.m_str);
  EXPECT_TRUE(a == b);
  EXPECT_EQ(b.Append(u"de"), S_OK);
  EXPECT_EQ(b.Append(u'f'), S_OK);
  EXPECT_TRUE(b == u"abcdef");
  EXPECT_EQ(b.Length(), 6u);
  // A null BSTR and an empty one are equal as strings, but the comparison with nullptr tells them
  // apart.
  EXPECT_TRUE(CComBSTR() == CComBSTR(u""));
  EXPECT_TRUE(CComBSTR() == nullptr);
  EXPECT_FALSE(CComBSTR(u"") == nullptr);
  // Narrow text is converted from UTF-8, where ü and ß take two bytes each.
  EXPECT_TRUE(CComBSTR("grüß") == u"grüß");
  EXPECT_TRUE(CComBSTR(compat::MakeGuid("{C3B9E10B-7035-4B6F-8F2C-99A16E902273}")) ==
              u"{C3B9E10B-7035-4B6F-8F2C-99A16E902273}");
  BSTR out = nullptr;
  EXPECT_EQ(a.CopyTo(&out), S_OK);
  EXPECT_EQ(std::u16string(out), u"abc");
  SysFreeString(out);
  // Detach gives up the string without freeing it. Attach takes it back, so it is freed once, by
  // a.
  BSTR d = a.Detach();
  EXPECT_EQ(a.m_str, nullptr);
  a.Attach(d);
  // A number makes a string of that length, not the text of the number.
  EXPECT_EQ(CComBSTR(3).Length(), 3u);
  EXPECT_EQ(b.Append(u"x", -1), E_INVALIDARG);
}

TEST(CComVariant, HoldsCopiesAndConverts) {
  CComVariant s(u"12");
  CComVariant t = s;
  EXPECT_NE(s.bstrVal, t.bstrVal);
  EXPECT_TRUE(s == t);
  // Converts t in place, from the string "12" to the number 12. s keeps its string, so the two no
  // longer compare equal.
  EXPECT_EQ(t.ChangeType(VT_I4), S_OK);
  EXPECT_EQ(t.lVal, 12);
  EXPECT_FALSE(s == t);
  CComVariant n(LONG(7));
  EXPECT_EQ(n.vt, VT_I4);
  // The second argument sets the type; a LONG alone gives VT_I4, as with n.
  CComVariant e(LONG(E_FAIL), VT_ERROR);
  EXPECT_EQ(e.vt, VT_ERROR);
  BSTR out = nullptr;
  EXPECT_EQ(s.CopyTo(&out), S_OK);
  EXPECT_EQ(std::u16string(out), u"12");
  SysFreeString(out);
  // A BSTR can be copied out of a string variant only; CopyTo doesn't convert the number.
  EXPECT_EQ(n.CopyTo(&out), DISP_E_TYPEMISMATCH);

  std::atomic<int> gone{0};
  auto* obj = new comtest::CountedObject(1, &gone);
  {
    CComVariant o(static_cast<IUnknown*>(obj));
    EXPECT_EQ(obj->Refs(), 2u);
    VARIANT raw;
    VariantInit(&raw);
    // Detach and Attach move the reference from o through raw to back without adding one, so the
    // count stays at 2. raw must not be cleared afterwards, because back owns its content.
    EXPECT_EQ(o.Detach(&raw), S_OK);
    EXPECT_EQ(o.vt, VT_EMPTY);
    CComVariant back;
    EXPECT_EQ(back.Attach(&raw), S_OK);
    EXPECT_EQ(obj->Refs(), 2u);
  }
  obj->Release();
  EXPECT_EQ(gone, 1);
}

TEST(CComSafeArray, AppendsAndOwnsElements) {
  CComSafeArray<VARIANT> list;
  // Stores 0, 10, 20, 30 and 40, so index 3 holds 30, the last index is 4, and index 5 is the
  // first to throw.
  for (int i = 0; i < 5; ++i) {
    CComVariant v(LONG(i * 10));
    list.Add(v);
  }
  EXPECT_EQ(list.GetCount(), 5u);
  EXPECT_EQ(list.GetLowerBound(), 0);
  EXPECT_EQ(list.GetUpperBound(), 4);
  EXPECT_EQ(list.GetAt(3).lVal, 30);
  VARTYPE vt = VT_EMPTY;
  SafeArrayGetVartype(list, &vt);
  EXPECT_EQ(vt, VT_VARIANT);
  EXPECT_THROW(list.GetAt(5), CAtlException);

  CComSafeArray<BSTR> names;
  names.Add(CComBSTR(u"one"));
  // Ownership passes with FALSE, so the test must not free this string itself.
  BSTR taken = SysAllocString(u"two");
  names.Add(taken, FALSE);  // the array takes it over
  EXPECT_EQ(std::u16string(names[1]), u"two");
  SAFEARRAY* copy = nullptr;
  ASSERT_EQ(names.CopyTo(&copy), S_OK);
  SAFEARRAY* detached = names.Detach();
  EXPECT_EQ(SafeArrayDestroy(detached), S_OK);  // no longer locked once detached
  CComSafeArray<BSTR> again;
  ASSERT_EQ(again.Attach(copy), S_OK);
  EXPECT_EQ(SafeArrayDestroy(copy), DISP_E_ARRAYISLOCKED);  // held while attached
  // The copy has its own strings: it outlives the destroyed original, and the refused destroy has
  // left it intact.
  EXPECT_EQ(std::u16string(again[0]), u"one");

  CComSafeArray<DOUBLE> speeds(2);
  speeds[0] = 0.5;
  speeds[1] = 2;
  CComSafeArray<DOUBLE> dup(static_cast<const SAFEARRAY*>(speeds));
  EXPECT_EQ(dup[1], 2.0);
  CComSafeArray<LONG> wrong;
  // The element types differ, LONG against DOUBLE, and CopyFrom refuses rather than converts.
  EXPECT_EQ(wrong.CopyFrom(speeds), E_INVALIDARG);
}

typedef CComEnum<IEnumVARIANT, &IID_IEnumVARIANT, VARIANT, _Copy<VARIANT>> EnumVariant;

TEST(CComEnum, SnapshotOutlivesItsSourceAndClones) {
  std::atomic<int> gone{0};
  std::vector<CComVariant> snapshot;
  for (int i = 0; i < 3; ++i) {
    auto* obj = new comtest::CountedObject(i, &gone);
    snapshot.emplace_back(static_cast<IUnknown*>(obj));
    // Gives up the creation reference, so the variant in the vector is the sole owner and gone
    // would count the object as soon as that is cleared.
    obj->Release();
  }
  CComObject<EnumVariant>* e = nullptr;
  ASSERT_EQ(CComObject<EnumVariant>::CreateInstance(&e), S_OK);
  // CreateInstance returns an object with a count of zero; this pointer takes the first reference.
  CComPtr<IEnumVARIANT> en(e);
  ASSERT_EQ(e->Init(snapshot.data(), snapshot.data() + snapshot.size(), nullptr, AtlFlagCopy), S_OK);
  snapshot.clear();
  EXPECT_EQ(gone, 0);  // the enumerator holds its own copies

  VARIANT items[2];
  ULONG fetched = 0;
  EXPECT_EQ(en->Next(2, items, &fetched), S_OK);
  EXPECT_EQ(fetched, 2u);
  EXPECT_EQ(items[1].vt, VT_UNKNOWN);
  VariantClear(&items[0]);
  VariantClear(&items[1]);
  // Without a place for the count just one item may be asked for. The refused call doesn't move
  // the position, as the clone shows.
  EXPECT_EQ(en->Next(2, items, nullptr), E_POINTER);

  CComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(en->Clone(&clone), S_OK);
  en.Release();  // the clone keeps the elements alive
  EXPECT_EQ(gone, 0);
  // Two of three items were taken before cloning, so one is left and the request for two is met in
  // part.
  EXPECT_EQ(clone->Next(2, items, &fetched), S_FALSE);  // starts where the original stood
  EXPECT_EQ(fetched, 1u);
  comtest::IProbe* probe = nullptr;
  items[0].punkVal->QueryInterface(IID_PPV_ARGS(&probe));
  EXPECT_EQ(probe->Value(), 2);
  probe->Release();
  VariantClear(&items[0]);
  // The clone is at its end, so skipping fails. After Reset, Skip(3) passes exactly the three
  // items and succeeds.
  EXPECT_EQ(clone->Skip(1), S_FALSE);
  EXPECT_EQ(clone->Reset(), S_OK);
  EXPECT_EQ(clone->Skip(3), S_OK);
  EXPECT_EQ(clone->Next(1, items, nullptr), S_FALSE);
  clone.Release();
  EXPECT_EQ(gone, 3);
}

TEST(CComEnum, EmptySnapshot) {
  CComObject<EnumVariant>* e = nullptr;
  ASSERT_EQ(CComObject<EnumVariant>::CreateInstance(&e), S_OK);
  CComPtr<IEnumVARIANT> en(e);
  // Start and end are the same address, so the range is empty and the uninitialised variant is not
  // read.
  VARIANT none;
  ASSERT_EQ(e->Init(&none, &none, nullptr, AtlFlagCopy), S_OK);
  // Starts at 7 so that the zero below must have been written by Next.
  ULONG fetched = 7;
  VARIANT out;
  EXPECT_EQ(en->Next(1, &out, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
}

TEST(CAtlException, IsNotAStdException) {
  // A handler for std::exception therefore doesn't catch it; code calling these wrappers needs one
  // for CAtlException.
  static_assert(!std::is_base_of_v<std::exception, CAtlException>);
  try {
    AtlThrow(E_OUTOFMEMORY);
  } catch (const std::exception&) {
    FAIL();
  } catch (const CAtlException& e) {
    EXPECT_EQ(HRESULT(e), E_OUTOFMEMORY);
  }
}

}  // namespace
