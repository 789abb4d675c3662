// A server library built on the class library, registered, created through the registry and
// unregistered.
#include <gtest/gtest.h>

#include <string>

#include "compat/atl/atl.h"
#include "compat/base/utf.h"
#include "compat/kernel/modules.h"
#include "tests/compat/atl/server_module.h"
#include "tests/compat/com/registry_fixture.h"

namespace {

// Loads the server library into the test process, takes its four entry points as function pointers
// and checks what they do to the registry that the fixture provides. One test goes from
// registration through creation to removal, one works on the class objects directly and watches
// the unload answer, and one runs registry scripts against the test program's own module. The
// unload answer follows references and locks held on the library, so a test has to drop its own
// before a check that expects S_OK.
struct Server {
  HMODULE module = nullptr;
  HRESULT (*canUnload)() = nullptr;
  HRESULT (*getClassObject)(REFCLSID, REFIID, LPVOID*) = nullptr;
  HRESULT (*registerServer)() = nullptr;
  HRESULT (*unregisterServer)() = nullptr;
  std::u16string path;
};

// A failed load is recorded with EXPECT, since ASSERT cannot be used in a function that returns a
// value. The struct then comes back with null pointers, which is why the tests assert the ones
// they need before calling them.
Server Load() {
  Server s;
  std::u16string file = compat::Utf8ToUtf16Lossy(ATLTEST_SERVER_PATH);
  s.module = LoadLibraryW(file.c_str());
  EXPECT_NE(s.module, nullptr);
  if (!s.module) return s;
  s.canUnload = reinterpret_cast<HRESULT (*)()>(GetProcAddress(s.module, "DllCanUnloadNow"));
  s.getClassObject =
      reinterpret_cast<HRESULT (*)(REFCLSID, REFIID, LPVOID*)>(GetProcAddress(s.module, "DllGetClassObject"));
  s.registerServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(s.module, "DllRegisterServer"));
  s.unregisterServer = reinterpret_cast<HRESULT (*)()>(GetProcAddress(s.module, "DllUnregisterServer"));
  // The path is asked of the loaded module instead of being copied from the build's setting,
  // because registration writes the module's own name and the two spellings may differ.
  char16_t buf[1024];
  DWORD n = GetModuleFileNameW(s.module, buf, 1024);
  s.path.assign(buf, n);
  return s;
}

// Key paths are relative to HKCR, and the braces are part of the key names.
const std::u16string kThingKey = u"CLSID\\{5A6B7C8D-9E0F-4A1B-8C2D-3E4F5A6B7C8D}";
const std::u16string kOtherKey = u"CLSID\\{6B7C8D9E-0F1A-4B2C-9D3E-4F5A6B7C8D9E}";
const std::u16string kAppId = u"{7C8D9E0F-1A2B-4C3D-8E4F-5A6B7C8D9E0F}";

using ServerModule = comtest::TempRegistry;

TEST_F(ServerModule, RegisterCreateThroughTheRegistryAndUnregister) {
  Server s = Load();
  ASSERT_TRUE(s.canUnload && s.getClassObject && s.registerServer && s.unregisterServer);
  ASSERT_EQ(s.registerServer(), S_OK);

  EXPECT_EQ(Text(u"AppID\\" + kAppId), u"AtlTest");
  EXPECT_EQ(Text(u"AppID\\AtlTestServer.DLL", u"AppID"), kAppId);
  EXPECT_EQ(Text(u"AtlTest.Thing\\CurVer"), u"AtlTest.Thing.1");
  EXPECT_EQ(Text(u"AtlTest.Thing.1"), u"Thing Class – Ünicode");  // read as UTF-8 from the resource
  EXPECT_EQ(Text(kThingKey + u"\\InprocServer32"), s.path);  // %MODULE%: the server library itself
  EXPECT_EQ(Text(kThingKey + u"\\InprocServer32", u"ThreadingModel"), u"Both");
  EXPECT_EQ(Text(kThingKey, u"AppID"), kAppId);
  EXPECT_TRUE(KeyExists(kOtherKey + u"\\InprocServer32"));

  // Registration itself leaves no lock behind: with no object alive the library may unload.
  EXPECT_EQ(s.canUnload(), S_OK);
  {
    // The inner scope drops both interface pointers before the next unload check, which would
    // otherwise still answer S_FALSE.
    CComPtr<atltest::IThing> thing;
    ASSERT_EQ(thing.CoCreateInstance(atltest::CLSID_Thing), S_OK);
    EXPECT_EQ(thing->ModuleLocks(), 1);  // the object; the class factory went back to the map
    EXPECT_EQ(s.canUnload(), S_FALSE);
    CComQIPtr<IMarshal> marshal(thing);
    EXPECT_TRUE(marshal);

    CLSID byProgId{};
    ASSERT_EQ(CLSIDFromProgID(u"AtlTest.Thing.1", &byProgId), S_OK);
    EXPECT_EQ(byProgId, atltest::CLSID_Thing);
  }
  EXPECT_EQ(s.canUnload(), S_OK);

  // Removal takes away the library's own keys, but the CLSID and AppID parents must survive, as
  // other classes register under them.
  ASSERT_EQ(s.unregisterServer(), S_OK);
  EXPECT_FALSE(KeyExists(u"AtlTest.Thing.1"));
  EXPECT_FALSE(KeyExists(u"AtlTest.Thing"));
  EXPECT_FALSE(KeyExists(kThingKey));
  EXPECT_FALSE(KeyExists(kOtherKey));
  EXPECT_FALSE(KeyExists(u"AppID\\" + kAppId));
  EXPECT_FALSE(KeyExists(u"AppID\\AtlTestServer.DLL"));
  EXPECT_TRUE(KeyExists(u"CLSID"));
  EXPECT_TRUE(KeyExists(u"AppID"));
  IUnknown* u = nullptr;
  // The library is still loaded here, yet creation fails, because the class is looked up through
  // the registry.
  EXPECT_EQ(CoCreateInstance(atltest::CLSID_Thing, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&u)), REGDB_E_CLASSNOTREG);
}

// Nothing is registered in this test: the class objects come straight from the library's export.
TEST_F(ServerModule, ClassFactoriesLockServerAndAggregation) {
  Server s = Load();
  ASSERT_TRUE(s.getClassObject);
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(s.getClassObject(atltest::CLSID_Thing, IID_PPV_ARGS(&factory)), S_OK);
  // A factory held outside the object map keeps the library loaded.
  EXPECT_EQ(s.canUnload(), S_FALSE);
  CComPtr<IClassFactory> again;
  ASSERT_EQ(s.getClassObject(atltest::CLSID_Thing, IID_PPV_ARGS(&again)), S_OK);
  EXPECT_EQ(again.p, factory.p);  // one factory per class, kept by the map
  again.Release();

  CComPtr<atltest::IThing> thing;
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&thing)), S_OK);
  EXPECT_EQ(thing->ModuleLocks(), 2);  // the factory held here and the object
  thing.Release();
  // The lock has to outlast the factory pointer. Once that is released only the map's own
  // reference is left, which does not count, so the S_FALSE below comes from LockServer alone.
  factory->LockServer(TRUE);
  factory.Release();
  EXPECT_EQ(s.canUnload(), S_FALSE);
  // The lock belongs to the module, not to one factory pointer, so a newly fetched factory can
  // undo it.
  ASSERT_EQ(s.getClassObject(atltest::CLSID_Thing, IID_PPV_ARGS(&factory)), S_OK);
  factory->LockServer(FALSE);

  // Aggregation: only as the outer object's IUnknown, and not for a class that refuses it.
  CComPtr<atltest::IThing> outerThing;
  // This object only lends its IUnknown as the outer one; it does not keep the inner object, so
  // the test releases that itself.
  ASSERT_EQ(factory->CreateInstance(nullptr, IID_PPV_ARGS(&outerThing)), S_OK);
  IUnknown* inner = nullptr;
  EXPECT_EQ(factory->CreateInstance(outerThing, atltest::IThing::kIid, reinterpret_cast<void**>(&inner)),
            CLASS_E_NOAGGREGATION);
  ASSERT_EQ(factory->CreateInstance(outerThing, IID_IUnknown, reinterpret_cast<void**>(&inner)), S_OK);
  inner->Release();
  CComPtr<IClassFactory> other;
  ASSERT_EQ(s.getClassObject(atltest::CLSID_Other, IID_PPV_ARGS(&other)), S_OK);
  EXPECT_EQ(other->CreateInstance(outerThing, IID_IUnknown, reinterpret_cast<void**>(&inner)), CLASS_E_NOAGGREGATION);
  outerThing.Release();
  factory.Release();
  other.Release();
  EXPECT_EQ(s.canUnload(), S_OK);

  IUnknown* none = nullptr;
  constexpr CLSID kStranger = compat::MakeGuid("{9E0F1A2B-3C4D-4E5F-8A6B-7C8D9E0F1A2B}");
  // An id that the library does not list is refused by the export itself, whatever the registry
  // holds.
  EXPECT_EQ(s.getClassObject(kStranger, IID_IUnknown, reinterpret_cast<void**>(&none)), CLASS_E_CLASSNOTAVAILABLE);
}

TEST_F(ServerModule, ScriptsOfTheProgramsOwnModule) {
  // The test program links the class library too: %MODULE% is the program, and it keeps no
  // resources.
  ASSERT_NE(_pAtlModule, nullptr);
  char16_t self[1024];
  DWORD n = GetModuleFileNameW(nullptr, self, 1024);
  // The same script serves both ways: TRUE writes its keys and FALSE removes them.
  ASSERT_EQ(_pAtlModule->UpdateRegistryFromScript(uR"(HKCR { Prog = s '%MODULE%' })", TRUE), S_OK);
  EXPECT_EQ(Text(u"Prog"), std::u16string(self, n));
  EXPECT_EQ(_pAtlModule->UpdateRegistryFromScript(uR"(HKCR { Prog = s '%MODULE%' })", FALSE), S_OK);
  EXPECT_FALSE(KeyExists(u"Prog"));
  EXPECT_EQ(_pAtlModule->UpdateRegistryFromResource(101, TRUE), HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND));
}

}  // namespace
