// Activation of classes whose server library the registry names.
#include <gtest/gtest.h>

#include "compat/base/utf.h"
#include "compat/com/com.h"
#include "compat/kernel/modules.h"
#include "tests/compat/com/counted_object.h"
#include "tests/compat/com/registry_fixture.h"

namespace {

// Must equal the id the server library compares against in DllGetClassObject, or activation ends
// in CLASS_E_CLASSNOTAVAILABLE.
constexpr CLSID kServedClass = compat::MakeGuid("{3F7D2A91-5B4C-4E8D-A1F6-0C9B8E7D6A52}");
// Registered below for the same library, which does not serve it.
constexpr CLSID kOtherClass = compat::MakeGuid("{9E1C4B7A-2D3F-4A68-B5C9-7E0D1F2A3B84}");

std::u16string Wide(const char* s) { return compat::Utf8ToUtf16Lossy(s); }
std::u16string ClassKey(REFCLSID c) { return u"CLSID\\" + compat::GuidToString(c); }

using InprocServer = comtest::TempRegistry;

TEST_F(InprocServer, CreatesTheClassFromTheLibraryTheRegistryNames) {
  SetText(ClassKey(kServedClass) + u"\\InprocServer32", nullptr, Wide(COMTEST_SERVER_PATH));
  // The second round activates the class with the library already loaded.
  for (int i = 0; i < 2; ++i) {
    comtest::IProbe* probe = nullptr;
    ASSERT_EQ(CoCreateInstance(kServedClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&probe)), S_OK);
    // 1234 is the value the library's own factory gives its objects, so the object came from
    // there.
    EXPECT_EQ(probe->Value(), 1234);
    probe->Release();
  }
  // The library stays loaded after both objects are released.
  EXPECT_NE(GetModuleHandleW(Wide(COMTEST_SERVER_PATH).c_str()), nullptr);

  // The library answers for its own class only.
  SetText(ClassKey(kOtherClass) + u"\\InprocServer32", nullptr, Wide(COMTEST_SERVER_PATH));
  IUnknown* u = nullptr;
  EXPECT_EQ(CoCreateInstance(kOtherClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&u)), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(u, nullptr);
  // No server program stands behind the other contexts.
  EXPECT_EQ(CoCreateInstance(kServedClass, nullptr, CLSCTX_LOCAL_SERVER, IID_PPV_ARGS(&u)), REGDB_E_CLASSNOTREG);
}

// Each step changes the registry state left by the one before and moves the failure one stage
// later: no class key, no server key, an empty path, a file that cannot be loaded, a library
// without DllGetClassObject.
TEST_F(InprocServer, MissingEntriesAndBrokenLibraries) {
  IUnknown* u = nullptr;
  EXPECT_EQ(CoCreateInstance(kServedClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&u)), REGDB_E_CLASSNOTREG);
  SetText(ClassKey(kServedClass), nullptr, u"no server key");
  EXPECT_EQ(CoCreateInstance(kServedClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&u)), REGDB_E_CLASSNOTREG);
  SetText(ClassKey(kServedClass) + u"\\InprocServer32", nullptr, u"");
  EXPECT_EQ(CoCreateInstance(kServedClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&u)), REGDB_E_CLASSNOTREG);

  SetText(ClassKey(kServedClass) + u"\\InprocServer32", nullptr, Wide(dir_.c_str()) + u"/absent.so");
  HRESULT hr = CoCreateInstance(kServedClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&u));
  EXPECT_TRUE(FAILED(hr));
  // An entry that names an absent file must not be mistaken for a class that is not registered.
  EXPECT_NE(hr, REGDB_E_CLASSNOTREG);

  // A library without the entry point.
  SetText(ClassKey(kServedClass) + u"\\InprocServer32", nullptr, Wide(COMTEST_PLAIN_LIBRARY_PATH));
  EXPECT_EQ(CoCreateInstance(kServedClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&u)), CO_E_ERRORINDLL);
  EXPECT_EQ(u, nullptr);
}

TEST_F(InprocServer, ProgIdsResolveThroughTheRegistry) {
  SetText(u"Test.Served.1\\CLSID", nullptr, compat::GuidToString(kServedClass));
  SetText(u"Test.Broken\\CLSID", nullptr, u"{not a guid}");
  CLSID c{};
  EXPECT_EQ(CLSIDFromProgID(u"Test.Served.1", &c), S_OK);
  EXPECT_EQ(c, kServedClass);
  EXPECT_EQ(CLSIDFromProgID(u"test.served.1", &c), S_OK);
  // Text that is not a braced GUID is looked up as a ProgID.
  EXPECT_EQ(CLSIDFromString(u"Test.Served.1", &c), S_OK);
  EXPECT_EQ(c, kServedClass);
  EXPECT_EQ(CLSIDFromProgID(u"Test.Broken", &c), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"Test.Absent", &c), CO_E_CLASSSTRING);
  // The variable held kServedClass before the failures, so a failed lookup clears it.
  EXPECT_EQ(c, CLSID_NULL);
  // A ProgID names one key; it cannot walk into another.
  SetText(u"Test.Served.1\\Deeper\\CLSID", nullptr, compat::GuidToString(kServedClass));
  // The key exists and holds a valid CLSID, so the backslash in the name alone causes the refusal.
  EXPECT_EQ(CLSIDFromProgID(u"Test.Served.1\\Deeper", &c), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromProgID(u"", &c), CO_E_CLASSSTRING);
}

}  // namespace
