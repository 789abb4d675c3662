// _bstr_t and _variant_t.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "compat/com/com.h"
#include "tests/compat/com/counted_object.h"

namespace {

// Copies share one string until a caller asks for writable access. Comparing pointers proves this,
// as equal text could not tell sharing from copying. The narrow view is UTF-8, so é becomes the
// two bytes C3 A9.
TEST(BstrT, SharesAndCopiesOnWrite) {
  _bstr_t a(u"héllo");
  _bstr_t b = a;
  EXPECT_EQ(static_cast<const char16_t*>(a), static_cast<const char16_t*>(b));
  EXPECT_STREQ(static_cast<const char*>(a), "h\xC3\xA9llo");
  BSTR& raw = b.GetBSTR();  // b gets a string of its own first
  EXPECT_NE(static_cast<const char16_t*>(a), raw);
  // raw refers to the pointer held inside b, so the replacement string stays owned by b and a is
  // untouched.
  SysReAllocString(&raw, u"changed");
  EXPECT_TRUE(a == u"héllo");
  EXPECT_TRUE(b == u"changed");
  EXPECT_STREQ(static_cast<const char*>(b), "changed");
}

TEST(BstrT, ConcatenationComparisonAndLength) {
  _bstr_t a("ab");
  _bstr_t b(u"cd");
  _bstr_t c = a + b;
  EXPECT_TRUE(c == u"abcd");
  EXPECT_EQ(c.length(), 4u);
  c += "e";
  EXPECT_TRUE(c == _bstr_t(u"abcde"));
  EXPECT_TRUE(a < b);
  // A default-constructed string equals an empty one, yet operator! reports it as unset.
  EXPECT_TRUE(_bstr_t() == _bstr_t(u""));
  EXPECT_TRUE(!_bstr_t());
  EXPECT_FALSE(!a);
  EXPECT_TRUE(_bstr_t(u"B") != _bstr_t(u"b"));
}

TEST(BstrT, AttachDetachAndCopyKeepEmbeddedZeros) {
  const char16_t raw[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(raw, 3);
  _bstr_t t(s, false);  // taken over
  // The length comes from the BSTR's stored count; stopping at the first zero would give 1.
  EXPECT_EQ(t.length(), 3u);
  BSTR c = t.copy();
  EXPECT_EQ(SysStringLen(c), 3u);
  EXPECT_EQ(c[2], u'b');
  SysFreeString(c);

  _bstr_t shared = t;
  BSTR d = t.Detach();  // shared: t hands out a copy, shared keeps its own
  EXPECT_NE(d, static_cast<const char16_t*>(shared));
  EXPECT_EQ(SysStringLen(d), 3u);
  SysFreeString(d);
  EXPECT_EQ(shared.length(), 3u);

  _bstr_t out(u"old");
  BSTR* slot = out.GetAddress();
  // GetAddress gives up "old" first, so the slot can be filled like an out parameter without
  // leaking.
  EXPECT_EQ(*slot, nullptr);
  *slot = SysAllocString(u"new");
  EXPECT_TRUE(out == u"new");
}

TEST(VariantT, HoldsAndConverts) {
  _variant_t n(LONG(42));
  EXPECT_EQ(n.vt, VT_I4);
  EXPECT_TRUE(static_cast<_bstr_t>(n) == u"42");
  EXPECT_EQ(static_cast<double>(n), 42.0);

  _variant_t s(u"0.5");
  EXPECT_EQ(static_cast<double>(s), 0.5);
  _variant_t bad(u"half");
  try {
    static_cast<void>(static_cast<LONG>(bad));
    // Reached only if the cast did not throw.
    FAIL();
  } catch (const _com_error& e) {
    EXPECT_EQ(e.Error(), DISP_E_TYPEMISMATCH);
  }

  _variant_t t(true);
  EXPECT_EQ(t.boolVal, VARIANT_TRUE);
  _variant_t e(LONG(E_FAIL), VT_ERROR);
  EXPECT_EQ(e.vt, VT_ERROR);
  EXPECT_EQ(e.scode, E_FAIL);
  _variant_t narrow("ü");
  EXPECT_EQ(std::u16string(narrow.bstrVal), u"ü");
  try {
    _variant_t wrong(LONG(1), VT_R8);
    FAIL();
  } catch (const _com_error& err) {
    EXPECT_EQ(err.Error(), E_INVALIDARG);
  }
}

TEST(VariantT, ObjectReferences) {
  std::atomic<int> gone{0};
  auto* obj = new comtest::CountedObject(9, &gone);
  {
    _variant_t v(static_cast<IUnknown*>(obj));
    EXPECT_EQ(obj->Refs(), 2u);
    _variant_t w = v;
    EXPECT_EQ(obj->Refs(), 3u);
    // This conversion adds a reference for the caller, so p needs its own Release.
    IUnknown* p = v;
    EXPECT_EQ(p, static_cast<IUnknown*>(obj));
    EXPECT_EQ(obj->Refs(), 4u);
    p->Release();
    _variant_t moved = std::move(w);
    EXPECT_EQ(w.vt, VT_EMPTY);
    // The count drops from 4 to 3 through p's Release alone; the move passes w's reference on
    // uncounted.
    EXPECT_EQ(obj->Refs(), 3u);
  }
  EXPECT_EQ(obj->Refs(), 1u);
  obj->Release();
  EXPECT_EQ(gone, 1);
}

TEST(VariantT, AttachDetachChangeType) {
  VARIANT raw;
  raw.vt = VT_BSTR;
  raw.bstrVal = SysAllocString(u"17");
  _variant_t v;
  v.Attach(raw);
  // Attach empties raw, leaving v as the single owner of the string.
  EXPECT_EQ(raw.vt, VT_EMPTY);
  v.ChangeType(VT_UI4);
  EXPECT_EQ(v.vt, VT_UI4);
  EXPECT_EQ(v.ulVal, 17u);
  _variant_t src(2.0);
  // Converts src rather than v's own value, replacing the 17.
  v.ChangeType(VT_BSTR, &src);
  EXPECT_TRUE(v == _variant_t(u"2"));
  VARIANT out = v.Detach();
  EXPECT_EQ(v.vt, VT_EMPTY);
  // After Detach the string belongs to out and must be cleared here.
  VariantClear(&out);
}

}  // namespace
