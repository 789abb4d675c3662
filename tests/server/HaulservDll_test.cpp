// The library as a host meets it: a shared library with four entry points, registered in
// the registry, its classes made through COM activation. Nothing of the library is linked
// into this program; it is loaded from its file.
#include <elf.h>
#include <sys/wait.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <set>
#include <string>

#include "compat/base/utf.h"
#include "compat/kernel/kernel.h"
#include "compat/registry/registry.h"
#include "compat/version/elf_section.h"
#include "compat/version/file_version.h"
#include "tests/compat/com/registry_fixture.h"
#include "tests/support/HostDoubles.h"

namespace {

// The tests load the built library from its path and reach it through its exported functions or
// COM activation, as a host would. The fixture prepares a temporary registry, loads the library
// and looks up the four entry points. The kClasses table drives the loops over registration,
// activation and lifetime, so a class added to the library needs a row there. Tests that activate
// through COM must call registerServer_ first, because the lookup reads the keys it writes. The
// unload checks rely on a count of objects and locks that covers the whole library, so each
// reference has to be dropped before S_OK is expected.
const std::string kLibrary = HAULSERV_LIBRARY_PATH;
const std::u16string kLibraryWide = compat::Utf8ToUtf16Lossy(HAULSERV_LIBRARY_PATH);

// One row per class. The name yields the ProgIDs and the description, the clsid yields the key,
// and the iid is the interface asked for on creation. typeLib is the text expected under the
// class's TypeLib key.
struct ClassInfo {
  const char16_t* name;
  CLSID clsid;
  IID iid;
  const char16_t* typeLib;
};

constexpr const char16_t* kServerLib = u"{E3474FBE-AC7D-4F37-AA8B-436A6812BFE0}";
constexpr const char16_t* kExportLib = u"{200D452F-6CDF-4B77-B024-6C0327FF942C}";
// The three export classes belong to one type library and the other four to the second, so the
// typeLib column cannot be replaced by a single constant.
const ClassInfo kClasses[] = {
    {u"ZrvStreamhaulServer", CLSID_ZrvStreamhaulServer, IZrvStreamhaulServer::kIid, kServerLib},
    {u"ZrvResExporter", CLSID_ZrvResExporter, IZrvResExporter::kIid, kExportLib},
    {u"ZrvExportedResInfo", CLSID_ZrvExportedResInfo, IZrvExportedResInfo::kIid, kExportLib},
    {u"ZrvExportedResInfos", CLSID_ZrvExportedResInfos, IZrvExportedResInfos::kIid, kExportLib},
    {u"ZrvHaulservCap", CLSID_ZrvHaulservCap, IZrvHaulservCap::kIid, kServerLib},
    {u"ZrvResAttribute", CLSID_ZrvResAttribute, IZrvResAttribute::kIid, kServerLib},
    {u"ZrvResAttributes", CLSID_ZrvResAttributes, IZrvResAttributes::kIid, kServerLib},
};
constexpr const char16_t* kAppId = u"{92804E5C-C94D-475B-A647-CC764A206E2F}";

using EntryPoint = HRESULT (*)();
using GetClassObjectFn = HRESULT (*)(REFCLSID, REFIID, LPVOID*);

class LibraryTest : public comtest::TempRegistry {
 protected:
  // The base class goes first so that the registry is already redirected when the library is
  // loaded and its entry points run. A failed assertion here keeps the test body from running, so
  // the tests can call the pointers without checking them.
  void SetUp() override {
    comtest::TempRegistry::SetUp();
    module_ = LoadLibraryW(kLibraryWide.c_str());
    ASSERT_NE(module_, nullptr);
    registerServer_ = reinterpret_cast<EntryPoint>(GetProcAddress(module_, "DllRegisterServer"));
    unregisterServer_ = reinterpret_cast<EntryPoint>(GetProcAddress(module_, "DllUnregisterServer"));
    canUnloadNow_ = reinterpret_cast<EntryPoint>(GetProcAddress(module_, "DllCanUnloadNow"));
    getClassObject_ = reinterpret_cast<GetClassObjectFn>(GetProcAddress(module_, "DllGetClassObject"));
    ASSERT_TRUE(registerServer_ && unregisterServer_ && canUnloadNow_ && getClassObject_);
  }

  doubles::Components components;
  HMODULE module_ = nullptr;
  EntryPoint registerServer_ = nullptr, unregisterServer_ = nullptr, canUnloadNow_ = nullptr;
  GetClassObjectFn getClassObject_ = nullptr;
};

// Reads the dynamic symbol table straight from the file and collects each defined symbol that is
// global or weak. Comparing whole sets makes an extra export fail the test as surely as a missing
// one, including weak symbols such as those of inline functions.
TEST(Library, ExportsOnlyTheFourEntryPoints) {
  std::vector<uint8_t> symbols, names;
  ASSERT_EQ(compat::version_detail::ReadElfSection(kLibrary, ".dynsym", 1 << 24, symbols), ERROR_SUCCESS);
  ASSERT_EQ(compat::version_detail::ReadElfSection(kLibrary, ".dynstr", 1 << 24, names), ERROR_SUCCESS);
  std::set<std::string> exported;
  for (size_t at = 0; at + sizeof(Elf64_Sym) <= symbols.size(); at += sizeof(Elf64_Sym)) {
    Elf64_Sym sym;
    // The section is a plain byte vector, so the entry is copied into a real Elf64_Sym instead of
    // being read through a cast pointer.
    std::memcpy(&sym, symbols.data() + at, sizeof sym);
    int binding = ELF64_ST_BIND(sym.st_info);
    // Undefined entries are imports, and local ones are not visible to other modules; neither is
    // an export.
    if (sym.st_shndx == SHN_UNDEF || (binding != STB_GLOBAL && binding != STB_WEAK)) continue;
    // st_name is an offset into the string table, so it is checked before it is used to form a
    // pointer.
    ASSERT_LT(sym.st_name, names.size());
    exported.insert(reinterpret_cast<const char*>(names.data()) + sym.st_name);
  }
  EXPECT_EQ(exported, (std::set<std::string>{"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer",
                                              "DllUnregisterServer"}));
}

TEST(Library, CarriesItsVersion) {
  DWORD size = GetFileVersionInfoSizeW(kLibraryWide.c_str(), nullptr);
  ASSERT_GT(size, 0u);
  std::vector<BYTE> block(size);
  ASSERT_TRUE(GetFileVersionInfoW(kLibraryWide.c_str(), 0, size, block.data()));
  // VerQueryValueW points info into block and copies nothing, so block has to outlive it.
  VS_FIXEDFILEINFO* info = nullptr;
  UINT length = 0;
  ASSERT_TRUE(VerQueryValueW(block.data(), u"\\", reinterpret_cast<void**>(&info), &length));
  EXPECT_EQ(info->dwFileType, VFT_DLL);
  // The high word is the major version and the low word the minor one: 0x00010000 is 1.0.
  EXPECT_EQ(info->dwFileVersionMS, 0x00010000u);
}

// Two different locales frame the two calls: 0x0407 around registering, 0x0411 around
// unregistering. A value remembered from the first call and wrongly restored by the second would
// therefore show.
TEST_F(LibraryTest, RegistrationWritesEveryKeyAndUnregistrationRemovesThem) {
  SetThreadLocale(0x0407);
  ASSERT_EQ(registerServer_(), S_OK);
  EXPECT_EQ(GetThreadLocale(), 0x0407u);

  EXPECT_EQ(Text(std::u16string(u"AppID\\") + kAppId), u"Haulserv");
  EXPECT_EQ(Text(u"AppID\\Haulserv.DLL", u"AppID"), kAppId);
  for (const ClassInfo& c : kClasses) {
    // For ZrvResAttribute this gives Haulserv.ZrvResAttribute, the versioned
    // Haulserv.ZrvResAttribute.1 and the description "ZrvResAttribute Class". The two ProgIDs must
    // lead to the same CLSID, and CurVer links the plain one to the versioned one.
    std::u16string name = c.name, progId = u"Haulserv." + name, versioned = progId + u".1";
    std::u16string description = name + u" Class", clsid = compat::GuidToString(c.clsid);
    std::u16string key = u"CLSID\\" + clsid;
    SCOPED_TRACE(compat::Utf16ToUtf8Lossy(name));
    EXPECT_EQ(Text(versioned), description);
    EXPECT_EQ(Text(versioned + u"\\CLSID"), clsid);
    EXPECT_EQ(Text(progId), description);
    EXPECT_EQ(Text(progId + u"\\CLSID"), clsid);
    EXPECT_EQ(Text(progId + u"\\CurVer"), versioned);
    EXPECT_EQ(Text(key), description);
    EXPECT_EQ(Text(key + u"\\ProgID"), versioned);
    EXPECT_EQ(Text(key + u"\\VersionIndependentProgID"), progId);
    EXPECT_TRUE(KeyExists(key + u"\\Programmable"));
    // equivalent asks whether both paths name the same file, so a differently spelled path in the
    // registry still passes.
    EXPECT_TRUE(std::filesystem::equivalent(compat::Utf16ToUtf8Lossy(Text(key + u"\\InprocServer32")), kLibrary));
    EXPECT_EQ(Text(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_EQ(Text(key, u"AppID"), kAppId);
    EXPECT_EQ(Text(key + u"\\TypeLib"), c.typeLib);
    CLSID fromProgId{};
    EXPECT_EQ(CLSIDFromProgID(progId.c_str(), &fromProgId), S_OK);
    EXPECT_EQ(fromProgId, c.clsid);
  }
  // Another class's key under CLSID must survive the unregistration.
  SetText(u"CLSID\\{00000000-1111-2222-3333-444444444444}", nullptr, u"Other Class");

  SetThreadLocale(0x0411);
  ASSERT_EQ(unregisterServer_(), S_OK);
  EXPECT_EQ(GetThreadLocale(), 0x0411u);
  EXPECT_FALSE(KeyExists(std::u16string(u"AppID\\") + kAppId));
  EXPECT_FALSE(KeyExists(u"AppID\\Haulserv.DLL"));
  for (const ClassInfo& c : kClasses) {
    std::u16string progId = u"Haulserv." + std::u16string(c.name);
    EXPECT_FALSE(KeyExists(progId));
    EXPECT_FALSE(KeyExists(progId + u".1"));
    EXPECT_FALSE(KeyExists(u"CLSID\\" + compat::GuidToString(c.clsid)));
  }
  // AppID and CLSID are shared parents: unregistering may remove only the library's own subkeys
  // below them.
  EXPECT_TRUE(KeyExists(u"AppID"));
  EXPECT_TRUE(KeyExists(u"CLSID"));
  EXPECT_TRUE(KeyExists(u"CLSID\\{00000000-1111-2222-3333-444444444444}"));

  // Registering again after that works as the first time did.
  ASSERT_EQ(registerServer_(), S_OK);
  EXPECT_EQ(Text(u"Haulserv.ZrvStreamhaulServer\\CurVer"), u"Haulserv.ZrvStreamhaulServer.1");
}

// Two child processes register ten times each against the same registry, and the parent then
// checks the keys they leave. The pipe serves as the starting gate: nothing is ever written to it,
// and its closing is the signal.
TEST_F(LibraryTest, TwoProcessesRegisteringAtOnceBothSucceedAndLeaveTheRegistryWhole) {
  constexpr int kRounds = 10;
  int go[2];
  ASSERT_EQ(pipe(go), 0);
  std::vector<pid_t> children;
  for (int c = 0; c < 2; ++c) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      // Both start together, when the parent closes its end.
      close(go[1]);
      // read returns 0 only once no process holds the write end. That is why the child has closed
      // its own copy; otherwise it would wait for itself forever.
      char byte;
      while (read(go[0], &byte, 1) > 0) {
      }
      int failures = 0;
      for (int i = 0; i < kRounds; ++i)
        if (registerServer_() != S_OK) ++failures;
      // The exit code carries the number of failures, at most 10, so it fits the eight bits a
      // parent can read. _exit ends the child without the exit handlers and buffer flushes
      // inherited from the test program.
      _exit(failures);
    }
    children.push_back(pid);
  }
  close(go[0]);
  // Dropping the parent's write end releases both children.
  close(go[1]);
  // Both children must be done before the registry is read, or the checks below could see a
  // registration still under way.
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "registrations that failed in one process";
  }
  EXPECT_EQ(Text(std::u16string(u"AppID\\") + kAppId), u"Haulserv");
  EXPECT_EQ(Text(u"AppID\\Haulserv.DLL", u"AppID"), kAppId);
  for (const ClassInfo& c : kClasses) {
    std::u16string name = c.name, progId = u"Haulserv." + name, clsid = compat::GuidToString(c.clsid);
    std::u16string key = u"CLSID\\" + clsid;
    SCOPED_TRACE(compat::Utf16ToUtf8Lossy(name));
    EXPECT_EQ(Text(key), name + u" Class");
    EXPECT_EQ(Text(key + u"\\ProgID"), progId + u".1");
    EXPECT_EQ(Text(key + u"\\VersionIndependentProgID"), progId);
    EXPECT_TRUE(KeyExists(key + u"\\Programmable"));
    EXPECT_EQ(Text(key + u"\\InprocServer32", u"ThreadingModel"), u"Both");
    EXPECT_EQ(Text(key, u"AppID"), kAppId);
    EXPECT_EQ(Text(key + u"\\TypeLib"), c.typeLib);
    EXPECT_EQ(Text(progId + u"\\CurVer"), progId + u".1");
  }
}

TEST_F(LibraryTest, AFailedRegistrationStillRestoresTheThreadLocale) {
  // A registry that cannot be written: its folder is a file.
  std::string file = dir_ + "/not-a-folder";
  FILE* f = std::fopen(file.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  // Done after the fixture has loaded the library, so that only the registry access of the calls
  // below fails.
  registry_.PointAt(file);
  SetThreadLocale(0x0407);
  EXPECT_TRUE(FAILED(registerServer_()));
  EXPECT_EQ(GetThreadLocale(), 0x0407u);
  // Its result is left open on purpose of the check that follows: only the locale has to come
  // back.
  unregisterServer_();
  EXPECT_EQ(GetThreadLocale(), 0x0407u);
}

// Walks through the three things that keep the library loaded: a factory reference, a server lock
// and a live object. Each is tested with the others released, so S_FALSE can have only one cause.
// The first check also needs earlier tests in the same process to have left nothing behind.
TEST_F(LibraryTest, CanUnloadOnlyWithoutObjectsOrLocks) {
  EXPECT_EQ(canUnloadNow_(), S_OK);
  CComPtr<IClassFactory> factory;
  ASSERT_EQ(getClassObject_(CLSID_ZrvResAttributes, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  EXPECT_EQ(canUnloadNow_(), S_FALSE);  // a class factory held outside
  ASSERT_EQ(factory->LockServer(TRUE), S_OK);
  // With the factory gone, the lock alone has to hold the library.
  factory.Release();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);  // locked
  ASSERT_EQ(getClassObject_(CLSID_ZrvResAttributes, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
  // The lock is undone through a factory obtained anew, which works because locks are counted for
  // the library and not for one factory.
  ASSERT_EQ(factory->LockServer(FALSE), S_OK);
  CComPtr<IZrvResAttributes> object;
  ASSERT_EQ(factory->CreateInstance(nullptr, IZrvResAttributes::kIid, reinterpret_cast<void**>(&object)), S_OK);
  factory.Release();
  EXPECT_EQ(canUnloadNow_(), S_FALSE);  // a live object
  object.Release();
  EXPECT_EQ(canUnloadNow_(), S_OK);

  // Every class of the library holds it while it lives, the streaming server too.
  for (const ClassInfo& c : kClasses) {
    ASSERT_EQ(getClassObject_(c.clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)), S_OK);
    CComPtr<IUnknown> instance;
    ASSERT_EQ(factory->CreateInstance(nullptr, c.iid, reinterpret_cast<void**>(&instance)), S_OK);
    // The factory would hold the library too, so it goes first and leaves the instance as the only
    // reason for S_FALSE. Releasing also empties the pointer for the next round.
    factory.Release();
    EXPECT_EQ(canUnloadNow_(), S_FALSE);
    instance.Release();
    EXPECT_EQ(canUnloadNow_(), S_OK);
  }
}

TEST_F(LibraryTest, ClassObjectsExistForTheSevenClassesOnly) {
  CComPtr<IClassFactory> factory;
  // The proxy/stub class has no form here.
  EXPECT_EQ(getClassObject_(IZrvResAttribute::kIid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(getClassObject_(CLSID_ProtocolInfo, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            CLASS_E_CLASSNOTAVAILABLE);
  // This class does exist, so the error comes from the null out pointer and not from the class id.
  EXPECT_EQ(getClassObject_(CLSID_ZrvHaulservCap, IID_IClassFactory, nullptr), E_POINTER);
}

TEST_F(LibraryTest, AHostMakesEveryClassThroughTheRegistry) {
  ASSERT_EQ(registerServer_(), S_OK);
  for (const ClassInfo& c : kClasses) {
    SCOPED_TRACE(compat::Utf16ToUtf8Lossy(c.name));
    CComPtr<IUnknown> object;
    ASSERT_EQ(CoCreateInstance(c.clsid, nullptr, CLSCTX_ALL, c.iid, reinterpret_cast<void**>(&object)), S_OK);
    CComPtr<IUnknown> marshal;
    EXPECT_EQ(object->QueryInterface(IID_IMarshal, reinterpret_cast<void**>(&marshal)), S_OK);
    CComPtr<IUnknown> other;
    // No class hands out this interface, ZrvHaulservCap included; a host must not be able to reach
    // it by query.
    EXPECT_EQ(object->QueryInterface(IZrvHaulservCapExporter::kIid, reinterpret_cast<void**>(&other)),
              E_NOINTERFACE);

    // Aggregated into an outer object, the class hands out its inner unknown.
    auto outer = doubles::New<doubles::Hook>();
    CComPtr<IUnknown> inner;
    // COM lets an aggregated object be created only with IID_IUnknown, so the class's own
    // interface is asked for afterwards, through the inner unknown.
    ASSERT_EQ(CoCreateInstance(c.clsid, outer, CLSCTX_INPROC_SERVER, IID_IUnknown, reinterpret_cast<void**>(&inner)),
              S_OK);
    CComPtr<IUnknown> face;
    ASSERT_EQ(inner->QueryInterface(c.iid, reinterpret_cast<void**>(&face)), S_OK);
    CComPtr<IUnknown> identity;
    ASSERT_EQ(face->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
    // An interface of the aggregate must report the outer object as its identity; getting the
    // inner unknown here would make one object look like two.
    EXPECT_EQ(identity.p, static_cast<IUnknown*>(outer.p));
  }
}

// Runs the server through its life in the order Start, AddResolver, Activate, Deactivate. The
// resolver receives its exporter by the time Activate returns and loses it on Deactivate, so
// exports happen between those two calls.
TEST_F(LibraryTest, AStreamingServerMadeThroughTheRegistryServes) {
  ASSERT_EQ(registerServer_(), S_OK);
  CComPtr<IZrvStreamhaulServer> server;
  ASSERT_EQ(CoCreateInstance(CLSID_ZrvStreamhaulServer, nullptr, CLSCTX_ALL, IZrvStreamhaulServer::kIid,
                             reinterpret_cast<void**>(&server)),
            S_OK);
  auto http = doubles::New<doubles::HttpServer>();
  auto resolver = doubles::New<doubles::Resolver>();
  ASSERT_EQ(server->Start(http, _bstr_t(u"configuration"), nullptr), S_OK);
  EXPECT_EQ(http->registrations.size(), 3u);
  ASSERT_EQ(server->AddResolver(resolver), S_OK);
  ASSERT_EQ(server->Activate(), S_OK);
  ASSERT_NE(resolver->exporter, nullptr);

  CComPtr<IZrvExportedResInfos> infos;
  ASSERT_EQ(resolver->exporter->ExportDirect(_bstr_t(u"pictures/a.png"), _bstr_t(u""), _bstr_t(u"image/png"),
                                             nullptr, VARIANT_FALSE, _variant_t(), &infos),
            S_OK);
  CComPtr<IZrvExportedResInfo> info;
  // The item is found by its full URL. The path pictures/a.png appears there as
  // pictures%ffa%2epng, with the slash written as %ff and the dot as %2e; image/png becomes
  // image%ffpng in the same way.
  ASSERT_EQ(infos->get_Item(_variant_t(u"http://127.0.0.1:8080/0/pictures%ffa%2epng/d/0/image%ffpng/"), &info),
            S_OK);

  CComPtr<IZrvHaulservCap> cap;
  ASSERT_EQ(server->GetServerCap(&cap), S_OK);
  SAFEARRAY* strings = nullptr;
  ASSERT_EQ(cap->GetProtocolInfos(&strings), S_OK);
  // Starts at -1 so that a failed bounds call cannot pass for the expected 7, the last index of
  // eight strings counted from zero.
  LONG upper = -1;
  SafeArrayGetUBound(strings, 1, &upper);
  EXPECT_EQ(upper, 7);  // the eleven image outputs fold into eight
  // GetProtocolInfos hands the array over, so the caller destroys it.
  SafeArrayDestroy(strings);

  ASSERT_EQ(server->Deactivate(), S_OK);
  EXPECT_EQ(resolver->exporter, nullptr);
  http->Shutdown();
  // Released by hand because the smart pointers would let go only at the end of the test, after
  // the unload check. The http and resolver doubles belong to the test program and may live on.
  info.Release(), infos.Release(), cap.Release(), server.Release();
  EXPECT_EQ(canUnloadNow_(), S_OK);
}

}  // namespace
