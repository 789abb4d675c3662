/*
 * Checks the descriptions of exported resources, their attribute lists and the collections that
 * hold both, through the COM interfaces a client uses. A description is filled from a URL, a
 * protocol descriptor and an array of variants, and its attributes are then read back in order.
 * The collections are tested for keys of every kind they tell apart, for enumerators, and for what
 * a failed lookup writes to the log. Reference counts matter throughout: the helpers give up their
 * own references, so each object must be kept alive by whatever holds it.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <thread>
#include <utility>
#include <vector>

#include "logging/Logger.h"
#include "server/ZrvExportedResInfo.h"
#include "server/ZrvExportedResInfos.h"
#include "server/ZrvResAttribute.h"
#include "server/ZrvResAttributes.h"
#include "tests/support/LogTestSupport.h"
#include "tests/support/HostDoubles.h"

namespace {

using Pairs = std::vector<std::pair<std::u16string, std::u16string>>;

template <class T>
CComPtr<T> Make() {
  // CreateInstance gives an object whose count is still 0; the CComPtr takes the first reference,
  // and its release destroys the object.
  CComObject<T>* object = nullptr;
  EXPECT_EQ(CComObject<T>::CreateInstance(&object), S_OK);
  return CComPtr<T>(object);
}

// The length comes from the BSTR itself, so a NUL inside would be kept, and a null BSTR reads as
// empty text.
std::u16string Text(BSTR b) { return std::u16string(b ? b : u"", SysStringLen(b)); }

_variant_t Name(const char16_t* s) { return _variant_t(s); }
_variant_t Index(LONG i) { return _variant_t(i); }

// Reads through Count and Item, as a client would, and frees the strings, which belong to the
// caller.
Pairs Read(IZrvResAttributes* attributes) {
  Pairs out;
  LONG count = 0;
  EXPECT_EQ(attributes->get_Count(&count), S_OK);
  for (LONG i = 0; i < count; ++i) {
    CComPtr<IZrvResAttribute> a;
    EXPECT_EQ(attributes->get_Item(Index(i), &a), S_OK);
    BSTR name = nullptr, value = nullptr;
    EXPECT_EQ(a->get_Name(&name), S_OK);
    EXPECT_EQ(a->get_Value(&value), S_OK);
    out.emplace_back(Text(name), Text(value));
    SysFreeString(name);
    SysFreeString(value);
  }
  return out;
}

Pairs Read(IZrvExportedResInfo* info) {
  CComPtr<IZrvResAttributes> attributes;
  EXPECT_EQ(info->get_Attributes(&attributes), S_OK);
  return Read(attributes);
}

// A one-dimensional array of VARIANT, as the transcode host and the image converter give.
struct VariantArray {
  SAFEARRAY* array;
  explicit VariantArray(std::vector<_variant_t> items, LONG lower = 0) {
    array = SafeArrayCreateVector(VT_VARIANT, lower, static_cast<ULONG>(items.size()));
    for (LONG i = 0; i < static_cast<LONG>(items.size()); ++i) {
      // The index counts from the lower bound: with lower = 1 the first item goes to 1, not 0.
      LONG at = lower + i;
      EXPECT_EQ(SafeArrayPutElement(array, &at, &items[i]), S_OK);
    }
  }
  ~VariantArray() { SafeArrayDestroy(array); }
};

// Takes over the reference that a fresh object starts with, so that the result of new can be
// passed directly. The variant adds one reference and the caller's is released.
_variant_t Object(IUnknown* object) {
  _variant_t v(object, true);
  object->Release();  // the variant holds the only reference
  return v;
}

// What f raised, and whether it came as a COM error.
std::pair<HRESULT, bool> RaisedOf(auto&& f) {
  // The two kinds are kept apart because callers get different exception types: _com_error for a
  // failed call on an outside object, a plain HRESULT for a bad argument.
  try {
    f();
  } catch (const _com_error& e) {
    return {e.Error(), true};
  } catch (HRESULT hr) {
    return {hr, false};
  }
  return {S_OK, false};
}

// The descriptor and the array are let go before the description is returned, so the tests read
// what Init took out of them and not the sources.
CComPtr<CZrvExportedResInfo> Described(const std::u16string& url, const std::u16string& protocolInfo,
                                       std::vector<_variant_t> attributes = {}) {
  auto info = Make<CZrvExportedResInfo>();
  auto* descriptor = new doubles::ProtocolInfo(protocolInfo);
  VariantArray array(std::move(attributes));
  info->Init(url, descriptor, array.array);
  // Gives back the reference from new; the description must not count on the caller to keep the
  // descriptor.
  descriptor->Release();
  return info;
}

// Usable before Init: the URL is an allocated empty string and not null, so a client need not tell
// the two apart.
TEST(ExportedResInfo, AFreshDescriptionIsEmptyButValid) {
  auto info = Make<CZrvExportedResInfo>();
  BSTR url = nullptr;
  ASSERT_EQ(info->get_Url(&url), S_OK);
  EXPECT_NE(url, nullptr);
  EXPECT_EQ(SysStringLen(url), 0u);
  SysFreeString(url);
  EXPECT_TRUE(Read(info).empty());
  EXPECT_EQ(info->get_Url(nullptr), E_POINTER);
  EXPECT_EQ(info->get_Attributes(nullptr), E_POINTER);
}

// The protocol info comes first, then the name and value of each item that has them. Of the seven
// items here three are taken; the string, the number, the empty variant and the object without a
// name and value are passed over without an error. Equal names are both kept, in the order of the
// array.
TEST(ExportedResInfo, InitReadsTheDescriptorAndEveryNameValueInOrder) {
  auto info =
      Described(u"http://127.0.0.1:1/0/a/t/2", u"http-get:*:audio/L16:DLNA.ORG_PN=LPCM",
                {Object(new doubles::NameValue(u"size", u"100")), _variant_t(u"a string"), _variant_t(LONG(5)),
                 _variant_t(), Object(new doubles::Plain), Object(new doubles::NameValue(u"size", u"200")),
                 Object(new doubles::NameValue(u"duration", u"0:00:01.000"))});
  BSTR url = nullptr;
  ASSERT_EQ(info->get_Url(&url), S_OK);
  EXPECT_EQ(Text(url), u"http://127.0.0.1:1/0/a/t/2");
  SysFreeString(url);
  EXPECT_EQ(Read(info), (Pairs{{u"protocolInfo", u"http-get:*:audio/L16:DLNA.ORG_PN=LPCM"},
                               {u"size", u"100"},
                               {u"size", u"200"},
                               {u"duration", u"0:00:01.000"}}));
}

TEST(ExportedResInfo, AnEmptyArrayGivesOnlyTheProtocolInfo) {
  auto info = Described(u"u", u"http-get:*:image/jpeg:*");
  EXPECT_EQ(Read(info), (Pairs{{u"protocolInfo", u"http-get:*:image/jpeg:*"}}));
}

// SetProtection appends two attributes to a list that Init has already filled, so it has to be
// called after Init for this order.
TEST(ExportedResInfo, ProtectionComesAfterEveryOtherAttribute) {
  auto info = Described(u"u", u"p", {Object(new doubles::NameValue(u"n", u"v"))});
  info->SetProtection(u"http://127.0.0.1:1/XLTP.cgi");
  EXPECT_EQ(Read(info), (Pairs{{u"protocolInfo", u"p"},
                               {u"n", u"v"},
                               {u"protection", u"Lockmere"},
                               {u"av:authenticationUri", u"http://127.0.0.1:1/XLTP.cgi"}}));
}

TEST(ExportedResInfo, AttributesAreOneAndTheSameCollection) {
  auto info = Make<CZrvExportedResInfo>();
  CComPtr<IZrvResAttributes> a, b;
  ASSERT_EQ(info->get_Attributes(&a), S_OK);
  ASSERT_EQ(info->get_Attributes(&b), S_OK);
  // Both pointers name the collection itself and not a copy, so its identity is stable for a
  // client that asks twice.
  EXPECT_EQ(a.p, b.p);
}

TEST(ExportedResInfo, InitFailuresAreRaised) {
  // These raw pointers hold the one reference from new. The table below stores them uncounted, so
  // they are released after the last case has run.
  auto* failing = new doubles::ProtocolInfo(u"p");
  failing->fail = E_ACCESSDENIED;
  auto* badName = new doubles::NameValue(u"n", u"v");
  badName->failName = DISP_E_EXCEPTION;
  auto* good = new doubles::ProtocolInfo(u"p");
  VariantArray empty({});
  VariantArray withBadName({Object(badName)});
  VariantArray offset({Object(new doubles::NameValue(u"n", u"v"))}, 1);
  // The array exists and has one element, so the refusal can only come from its element type.
  SAFEARRAY* strings = SafeArrayCreateVector(VT_BSTR, 0, 1);
  struct Case {
    const char* what;
    IProtocolInfo* descriptor;
    SAFEARRAY* array;
    HRESULT raised;
    bool comError;  // failing calls on outside objects travel as COM errors
  } cases[] = {
      {"no descriptor", nullptr, empty.array, E_POINTER, true},
      {"failing descriptor", failing, empty.array, E_ACCESSDENIED, true},
      {"failing name", good, withBadName.array, DISP_E_EXCEPTION, true},
      {"no array", good, nullptr, E_INVALIDARG, false},
      {"an array of strings", good, strings, E_INVALIDARG, false},
      {"an array that starts at 1", good, offset.array, S_OK, false},
  };
  for (const auto& c : cases) {
    // Each case gets a fresh description, since a failed Init may have filled part of the one it
    // was called on.
    auto info = Make<CZrvExportedResInfo>();
    auto [hr, comError] = RaisedOf([&] { info->Init(u"u", c.descriptor, c.array); });
    EXPECT_EQ(hr, c.raised) << c.what;
    EXPECT_EQ(comError, c.comError) << c.what;
  }
  auto info = Make<CZrvExportedResInfo>();
  // The case table shows only that a lower bound of 1 raises nothing. This reads the content too:
  // the single item at index 1 must be found, which a loop from 0 would miss.
  info->Init(u"u", good, offset.array);
  EXPECT_EQ(Read(info), (Pairs{{u"protocolInfo", u"p"}, {u"n", u"v"}}));
  SafeArrayDestroy(strings);
  failing->Release();
  good->Release();
}

TEST(ExportedResInfo, AnswersOnlyItsInterfacesAndTheMarshaler) {
  auto info = Make<CZrvExportedResInfo>();
  auto attribute = Make<CZrvResAttribute>();
  auto collection = Make<CZrvExportedResInfos>();
  // An interface the object answers, and one it must refuse. The refused one belongs to a sibling
  // type for the first two, and for the collection it is IDispatch.
  struct Case {
    IUnknown* object;
    IID yes;
    IID no;
  } cases[] = {
      {static_cast<IZrvExportedResInfo*>(info), IZrvExportedResInfo::kIid, IZrvResAttributes::kIid},
      {static_cast<IZrvResAttribute*>(attribute), IZrvResAttribute::kIid, IZrvExportedResInfo::kIid},
      {static_cast<IZrvExportedResInfos*>(collection), IZrvExportedResInfos::kIid, IDispatch::kIid},
  };
  for (const auto& c : cases) {
    for (IID iid : {IUnknown::kIid, c.yes, IMarshal::kIid}) {
      // Any COM interface can be held as IUnknown, so this pointer releases whichever one came
      // back.
      CComPtr<IUnknown> p;
      EXPECT_EQ(c.object->QueryInterface(iid, reinterpret_cast<void**>(&p)), S_OK)
          << compat::GuidToStringA(iid);
    }
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(c.object->QueryInterface(c.no, &p), E_NOINTERFACE);
  }
}

// --- collections

CComPtr<CZrvResAttributes> Attributes(const Pairs& pairs) {
  // The pairs are added as they come, so duplicates and an empty name get in as well.
  auto a = Make<CZrvResAttributes>();
  for (const auto& [n, v] : pairs) a->Add(n, v);
  return a;
}

std::u16string NameOf(IZrvResAttribute* a) {
  BSTR name = nullptr;
  EXPECT_EQ(a->get_Name(&name), S_OK);
  std::u16string s = Text(name);
  SysFreeString(name);
  return s;
}

std::u16string ValueOf(IZrvResAttribute* a) {
  BSTR value = nullptr;
  EXPECT_EQ(a->get_Value(&value), S_OK);
  std::u16string s = Text(value);
  SysFreeString(value);
  return s;
}

TEST(Collections, EmptyCollections) {
  auto attributes = Make<CZrvResAttributes>();
  auto infos = Make<CZrvExportedResInfos>();
  LONG count = -1;
  EXPECT_EQ(attributes->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(infos->get_Count(&count), S_OK);
  EXPECT_EQ(count, 0);
  CComPtr<IZrvResAttribute> a;
  EXPECT_EQ(attributes->get_Item(Index(0), &a), E_INVALIDARG);
  CComPtr<IZrvExportedResInfo> i;
  EXPECT_EQ(infos->get_Item(Index(0), &i), E_INVALIDARG);
  for (IUnknown* collection : {static_cast<IUnknown*>(static_cast<IZrvResAttributes*>(attributes)),
                               static_cast<IUnknown*>(static_cast<IZrvExportedResInfos*>(infos))}) {
    CComPtr<IUnknown> unknown;
    CComPtr<IEnumVARIANT> e;
    // Tells which of the two collections this round is for, as each has its own get__NewEnum.
    if (collection == static_cast<IZrvResAttributes*>(attributes))
      ASSERT_EQ(attributes->get__NewEnum(&unknown), S_OK);
    else
      ASSERT_EQ(infos->get__NewEnum(&unknown), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IEnumVARIANT::kIid, reinterpret_cast<void**>(&e)), S_OK);
    VARIANT v;
    // Starts at 7 to show that Next writes the count even when it has nothing to give.
    ULONG fetched = 7;
    EXPECT_EQ(e->Next(1, &v, &fetched), S_FALSE);
    EXPECT_EQ(fetched, 0u);
  }
  EXPECT_EQ(attributes->get_Count(nullptr), E_POINTER);
  EXPECT_EQ(attributes->get_Item(Index(0), nullptr), E_POINTER);
  EXPECT_EQ(infos->get__NewEnum(nullptr), E_POINTER);
  EXPECT_EQ(infos->Add(nullptr), E_POINTER);
}

// A string variant without a string. It is not the same as an allocated empty string, and the two
// collections treat it differently.
_variant_t NullBstr() {
  _variant_t v;
  v.vt = VT_BSTR;
  v.bstrVal = nullptr;
  return v;
}

// Sets type and value without conversion. It suits types that own nothing, because the destructor
// frees by the type it finds.
_variant_t Typed(VARTYPE vt, UINT value = 0) {
  _variant_t v;
  v.vt = vt;
  v.uintVal = value;
  return v;
}

TEST(Collections, AttributeKeyTable) {
  auto attributes = Attributes(
      {{u"protocolInfo", u"p"}, {u"0", u"zero"}, {u"size", u"1"}, {u"size", u"2"}, {u"", u"empty"}});
  // Nine characters: "size", a NUL and "junk". The comparison stops at the NUL, so the key finds
  // the first "size". The variant frees the string.
  _variant_t withNul;
  withNul.vt = VT_BSTR;
  withNul.bstrVal = SysAllocStringLen(u"size\0junk", 9);
  // The type of the key decides how it is used: a string is compared with the names, case
  // included, and anything else is converted to an index that counts from 0. So the text "0" finds
  // the attribute with that name, while the number 0 finds "protocolInfo".
  struct Case {
    const char* what;
    _variant_t key;
    HRESULT hr;
    std::u16string_view value;
  } cases[] = {
      {"a name", Name(u"protocolInfo"), S_OK, u"p"},
      {"\"0\" is a name, not an index", Name(u"0"), S_OK, u"zero"},
      {"the first of two equal names", Name(u"size"), S_OK, u"1"},
      {"a name that differs in case", Name(u"SIZE"), E_INVALIDARG, u""},
      {"a missing name", Name(u"colorDepth"), E_INVALIDARG, u""},
      {"the empty name", Name(u""), S_OK, u"empty"},
      {"a NULL name names nothing", NullBstr(), E_INVALIDARG, u""},
      {"VT_EMPTY is index 0", _variant_t(), S_OK, u"p"},
      {"VT_I4 1", Index(1), S_OK, u"zero"},
      {"VT_UINT as it is", Typed(VT_UINT, 2), S_OK, u"1"},
      {"an index past the end", Index(5), E_INVALIDARG, u""},
      {"VT_NULL does not convert", Typed(VT_NULL), DISP_E_TYPEMISMATCH, u""},
  };
  auto check = [&](const char* what, const VARIANT& key, HRESULT hr, std::u16string_view value) {
    CComPtr<IZrvResAttribute> a;
    // In a lambda a failed ASSERT leaves just the lambda, so the remaining keys are still tried.
    ASSERT_EQ(attributes->get_Item(key, &a), hr) << what;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(ValueOf(a), value) << what;
    } else {
      // After a failed lookup the caller's pointer is null, so there is nothing to release.
      EXPECT_EQ(a.p, nullptr) << what;
    }
  };
  for (const auto& c : cases) check(c.what, c.key, c.hr, c.value);
  check("a key up to its first NUL", withNul, S_OK, u"1");
  CComPtr<IZrvResAttribute> a;
  // Only failure is asked for, not a certain code, as the code comes from the conversion and not
  // from the bounds check.
  EXPECT_TRUE(FAILED(attributes->get_Item(Index(-1), &a))) << "a negative index does not convert";
}

TEST(Collections, DescriptionKeyTable) {
  auto infos = Make<CZrvExportedResInfos>();
  auto blank = Make<CZrvExportedResInfo>();  // never initialised: an empty URL
  auto first = Described(u"http://h/0/a/d/0/image%ffjpeg/", u"p1");
  auto second = Described(u"http://h/0/a/t/1", u"p2");
  auto again = Described(u"http://h/0/a/t/1", u"p3");
  // The order fixes the indexes: first is 0, second 1, again 2 and blank 3, which makes 4 the
  // first index past the end.
  for (IZrvExportedResInfo* info : std::initializer_list<IZrvExportedResInfo*>{first, second, again, blank})
    ASSERT_EQ(infos->Add(info), S_OK);
  // The same split as for attributes, with the URL as the name. A NULL string differs: here it
  // counts as the empty URL and finds the description that was never initialised, while among
  // attributes it finds nothing.
  struct Case {
    const char* what;
    _variant_t key;
    HRESULT hr;
    IZrvExportedResInfo* want;
  } cases[] = {
      {"a URL, the first of two", Name(u"http://h/0/a/t/1"), S_OK, second},
      {"a URL in other case", Name(u"HTTP://h/0/a/t/1"), E_INVALIDARG, nullptr},
      {"a missing URL", Name(u"http://h/0/b/t/1"), E_INVALIDARG, nullptr},
      {"\"0\" is a URL", Name(u"0"), E_INVALIDARG, nullptr},
      {"a NULL key is the empty URL", NullBstr(), S_OK, blank},
      {"an index", Index(0), S_OK, first},
      {"VT_EMPTY is index 0", _variant_t(), S_OK, first},
      {"an index past the end", Index(4), E_INVALIDARG, nullptr},
      {"VT_NULL does not convert", Typed(VT_NULL), DISP_E_TYPEMISMATCH, nullptr},
  };
  for (const auto& c : cases) {
    CComPtr<IZrvExportedResInfo> got;
    ASSERT_EQ(infos->get_Item(c.key, &got), c.hr) << c.what;
    // Compared by identity, because second and again share one URL and only the pointer tells them
    // apart.
    EXPECT_EQ(got.p, c.want) << c.what;
  }
}

// The enumerator takes its elements when it is made, so "d" does not show up in it. Next gives
// S_FALSE when it delivers fewer than asked, as with 5 asked and one left, and Skip does the same
// when it runs past the end.
TEST(Collections, EnumeratorWalksASnapshot) {
  auto attributes = Attributes({{u"a", u"1"}, {u"b", u"2"}, {u"c", u"3"}});
  CComPtr<IUnknown> unknown;
  ASSERT_EQ(attributes->get__NewEnum(&unknown), S_OK);
  CComPtr<IEnumVARIANT> e;
  ASSERT_EQ(unknown->QueryInterface(IEnumVARIANT::kIid, reinterpret_cast<void**>(&e)), S_OK);
  attributes->Add(u"d", u"4");  // later elements are not in an earlier enumerator

  auto names = [](IEnumVARIANT* en, ULONG n, HRESULT want) {
    std::vector<VARIANT> items(n);
    ULONG fetched = 0;
    EXPECT_EQ(en->Next(n, items.data(), &fetched), want);
    std::u16string out;
    for (ULONG i = 0; i < fetched; ++i) {
      // The items come as plain IUnknown, so the attribute interface has to be asked for.
      EXPECT_EQ(items[i].vt, VT_UNKNOWN);
      CComPtr<IZrvResAttribute> a;
      EXPECT_EQ(items[i].punkVal->QueryInterface(IZrvResAttribute::kIid, reinterpret_cast<void**>(&a)), S_OK);
      out += NameOf(a);
      // Gives back the reference that Next handed over with the item.
      VariantClear(&items[i]);
    }
    return out;
  };
  EXPECT_EQ(names(e, 2, S_OK), u"ab");
  CComPtr<IEnumVARIANT> clone;
  ASSERT_EQ(e->Clone(&clone), S_OK);
  EXPECT_EQ(names(e, 5, S_FALSE), u"c");
  // The original has moved to its end by now, so this also shows that the clone has a position of
  // its own.
  EXPECT_EQ(names(clone, 1, S_OK), u"c") << "a clone starts where its original stood";
  EXPECT_EQ(e->Reset(), S_OK);
  EXPECT_EQ(e->Skip(2), S_OK);
  EXPECT_EQ(names(e, 1, S_OK), u"c");
  EXPECT_EQ(e->Skip(1), S_FALSE);
  EXPECT_EQ(e->Next(2, nullptr, nullptr), E_POINTER);
  VARIANT two[2];
  EXPECT_EQ(e->Next(2, two, nullptr), E_POINTER);  // more than one needs a count
}

// When the inner block ends, the collection and the first pointer to the enumerator are gone. The
// enumerator must hold references to the elements, or Next would hand out dead objects.
TEST(Collections, AnEnumeratorOutlivesItsCollection) {
  CComPtr<IEnumVARIANT> e;
  {
    auto attributes = Attributes({{u"protocolInfo", u"p"}, {u"size", u"9"}});
    CComPtr<IUnknown> unknown;
    ASSERT_EQ(attributes->get__NewEnum(&unknown), S_OK);
    ASSERT_EQ(unknown->QueryInterface(IEnumVARIANT::kIid, reinterpret_cast<void**>(&e)), S_OK);
  }
  VARIANT items[2];
  ULONG fetched = 0;
  ASSERT_EQ(e->Next(2, items, &fetched), S_OK);
  ASSERT_EQ(fetched, 2u);
  CComPtr<IZrvResAttribute> size;
  ASSERT_EQ(items[1].punkVal->QueryInterface(IZrvResAttribute::kIid, reinterpret_cast<void**>(&size)), S_OK);
  EXPECT_EQ(ValueOf(size), u"9");
  VariantClear(&items[0]);
  VariantClear(&items[1]);
}

// Four threads take and give back references at once. A count that is not changed atomically would
// lose some of the 1.6 million steps and end at another value, or destroy the object early.
TEST(Collections, EnumeratorCountSurvivesThreads) {
  auto attributes = Attributes({{u"a", u"1"}});
  CComPtr<IUnknown> e;
  ASSERT_EQ(attributes->get__NewEnum(&e), S_OK);
  std::vector<std::thread> threads;
  std::latch start(4);  // all at once, so that the counts really overlap
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([p = e.p, &start] {
      start.arrive_and_wait();
      for (int i = 0; i < 200000; ++i) {
        p->AddRef();
        p->Release();
      }
    });
  for (auto& t : threads) t.join();
  // Detach hands over the last reference without releasing it, so the count is 1 here. AddRef then
  // gives 2, and the two releases give 1 and 0, the second destroying the enumerator.
  IUnknown* p = e.Detach();
  EXPECT_EQ(p->AddRef(), 2u);
  EXPECT_EQ(p->Release(), 1u);
  EXPECT_EQ(p->Release(), 0u);
}

}  // namespace

namespace {

// The module logger for one test, as the module's start-up and unload make it.
struct ModuleLogger {
  ModuleLogger() { InitModuleLogger(); }
  ~ModuleLogger() { DestroyModuleLogger(); }
};

TEST(CollectionsLog, AMissingUrlIsLoggedAMissingNameIsNot) {
  logtest::HostFolder host;
  // The settings are in place before the logger is made. Destruction runs the other way round, so
  // the logger is gone before the folder it writes to.
  host.WriteFile("zorv.middle.Haulserv.applog.xml", logtest::kAdmitAll);
  ModuleLogger logger;
  auto infos = Make<CZrvExportedResInfos>();
  auto attributes = Attributes({{u"size", u"1"}});
  CComPtr<IZrvExportedResInfo> info;
  CComPtr<IZrvResAttribute> attribute;
  EXPECT_EQ(attributes->get_Item(Name(u"colorDepth"), &attribute), E_INVALIDARG);
  EXPECT_EQ(attributes->get_Item(Index(3), &attribute), E_INVALIDARG);
  // Neither miss has written anything, so the log file does not even exist yet, and the single
  // record below can come only from the missing URL.
  EXPECT_FALSE(std::filesystem::exists(host.Log()));
  EXPECT_EQ(infos->get_Item(Name(u"http://h/0/a/t/1"), &info), E_INVALIDARG);
  auto lines = logtest::WithoutHeaders(logtest::ReadLog(host.Log()));
  ASSERT_EQ(lines.size(), 1u);
  // 0x80070057 is E_INVALIDARG, the code that get_Item returned. The comparison stops at the colon
  // and leaves the system's message text open.
  EXPECT_EQ(lines[0].text.rfind("[ERR] <exception> HRESULT(0x80070057:", 0), 0u) << lines[0].text;
  // The record ends with the place in the source where the error was raised, so moving code in
  // ZrvExportedResInfos.cpp means changing this number as well.
  EXPECT_TRUE(lines[0].text.ends_with("{ZrvExportedResInfos.cpp,118}")) << lines[0].text;
}

}  // namespace
