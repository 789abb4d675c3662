/*
 * Drives the COM runtime from thread initialisation through class activation to the shared
 * interface table. Activation is tested with a factory that lives on the stack: registering it
 * yields a cookie, creating an object goes through its CreateInstance, and revoking the cookie
 * ends its use. The interface table works by cookies too, and holds a reference for as long as an
 * entry is registered. Smaller tests cover GUID text, task memory, running objects and the
 * free-threaded marshaler. Some output values are preset to something other than null, so that
 * clearing them on failure becomes visible.
 */
#include "compat/com/runtime.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

#include "compat/com/com.h"
#include "tests/compat/com/counted_object.h"

namespace {

constexpr CLSID kProbeClass = compat::MakeGuid("{0A4E51D3-7F2B-4C69-9E18-2D7A3B6C5F41}");
constexpr CLSID kUnknownClass = compat::MakeGuid("{6B0F2C9E-1A3D-4E57-8C2B-9F4E7D1A3C60}");

// Counts without owning its life: it lives on the test's stack, so a runtime that releases it
// once too often shows in the count rather than as a crash.
class ProbeFactory final : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    // Numbers the objects from 1, so Value() tells which creation an object came from.
    auto* obj = new comtest::CountedObject(++made);
    HRESULT hr = obj->QueryInterface(riid, ppv);
    // QueryInterface took its own reference on success; on failure this release destroys the
    // object.
    obj->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
  // Starts at 1 for the test itself, so 2 means that the runtime holds one reference.
  std::atomic<ULONG> refs{1};
  int made = 0;
};

TEST(CoInitialize, CountsPerThreadAndKeepsTheModel) {
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
  // Asking again for the same model gives S_FALSE but still counts, so it needs its own
  // CoUninitialize.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  // A refused change of model is not counted, which is why two CoUninitialize calls below bring
  // the thread back to the start.
  EXPECT_EQ(CoInitialize(nullptr), RPC_E_CHANGED_MODE);
  // The model belongs to the thread: a new one may choose another while this thread is still
  // multithreaded.
  std::thread([] {
    EXPECT_EQ(CoInitialize(nullptr), S_OK);
    CoUninitialize();
  }).join();
  CoUninitialize();
  CoUninitialize();
  // Fully uninitialised, the thread may choose again.
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  CoUninitialize();
  CoUninitialize();  // one too many is harmless
}

TEST(Activation, RegisteredFactoriesAndUnknownClasses) {
  ProbeFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kProbeClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(factory.refs, 2u);

  comtest::IProbe* probe = nullptr;
  ASSERT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_ALL, IID_PPV_ARGS(&probe)), S_OK);
  EXPECT_EQ(probe->Value(), 1);
  probe->Release();

  // The factory tests this pointer only for null and then refuses aggregation.
  IUnknown* outer = reinterpret_cast<IUnknown*>(&factory);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(CoCreateInstance(kProbeClass, outer, CLSCTX_ALL, IID_IUnknown, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  // The registration's context must meet the one asked for.
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_LOCAL_SERVER, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  // The factory is found and makes an object, but the object lacks IStream, and the factory's
  // error comes back unchanged.
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_ALL, IID_IStream, &p), E_NOINTERFACE);

  EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
  EXPECT_EQ(factory.refs, 1u);
  EXPECT_EQ(CoRevokeClassObject(cookie), CO_E_OBJNOTREG);
  EXPECT_EQ(CoCreateInstance(kProbeClass, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(CoCreateInstance(kUnknownClass, nullptr, CLSCTX_ALL, IID_IUnknown, &p), REGDB_E_CLASSNOTREG);
  EXPECT_EQ(p, nullptr);
  IClassFactory* cf = nullptr;
  EXPECT_EQ(CoGetClassObject(kUnknownClass, CLSCTX_INPROC_SERVER, nullptr, IID_PPV_ARGS(&cf)), REGDB_E_CLASSNOTREG);
}

TEST(Activation, CreateInstanceExAnswersEachInterface) {
  ProbeFactory factory;
  DWORD cookie = 0;
  ASSERT_EQ(CoRegisterClassObject(kProbeClass, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie), S_OK);
  MULTI_QI qi[2] = {{&comtest::IProbe::kIid, nullptr, 0}, {&IID_IStream, nullptr, 0}};
  // A partial result is a success code, so the caller must look at each entry's hr and release the
  // pointers that were filled.
  EXPECT_EQ(CoCreateInstanceEx(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, nullptr, 2, qi), CO_S_NOTALLINTERFACES);
  EXPECT_EQ(qi[0].hr, S_OK);
  ASSERT_NE(qi[0].pItf, nullptr);
  EXPECT_EQ(qi[1].hr, E_NOINTERFACE);
  EXPECT_EQ(qi[1].pItf, nullptr);
  qi[0].pItf->Release();
  MULTI_QI none[1] = {{&IID_IStream, nullptr, 0}};
  EXPECT_EQ(CoCreateInstanceEx(kProbeClass, nullptr, CLSCTX_INPROC_SERVER, nullptr, 1, none), E_NOINTERFACE);
  CoRevokeClassObject(cookie);
}

TEST(GuidText, RoundTripAndRefusals) {
  constexpr GUID g = compat::MakeGuid("{C3B9E10B-7035-4B6F-8F2C-99A16E902273}");
  OLECHAR buf[39];
  // 38 characters, braces included, plus the terminator make 39; a buffer of 38 is refused with 0.
  EXPECT_EQ(StringFromGUID2(g, buf, 39), 39);
  EXPECT_EQ(std::u16string(buf), u"{C3B9E10B-7035-4B6F-8F2C-99A16E902273}");
  EXPECT_EQ(StringFromGUID2(g, buf, 38), 0);
  LPOLESTR text = nullptr;
  ASSERT_EQ(StringFromCLSID(g, &text), S_OK);
  CLSID back{};
  EXPECT_EQ(CLSIDFromString(text, &back), S_OK);
  EXPECT_EQ(back, g);
  // StringFromCLSID allocated the text with the task allocator, and the caller frees it.
  CoTaskMemFree(text);
  EXPECT_EQ(CLSIDFromString(u"{c3b9e10b-7035-4b6f-8f2c-99a16e902273}", &back), S_OK);
  EXPECT_EQ(back, g);
  EXPECT_EQ(CLSIDFromString(u"{C3B9E10B-7035-4B6F-8F2C-99A16E90227}", &back), CO_E_CLASSSTRING);
  EXPECT_EQ(CLSIDFromString(u"C3B9E10B-7035-4B6F-8F2C-99A16E902273", &back), CO_E_CLASSSTRING);
  IID iid{};
  EXPECT_EQ(IIDFromString(u"not a guid", &iid), E_INVALIDARG);
}

TEST(CoCreateGuid, RandomVersionFour) {
  std::set<std::u16string> seen;
  for (int i = 0; i < 64; ++i) {
    GUID g{};
    ASSERT_EQ(CoCreateGuid(&g), S_OK);
    // Version 4 sits in the top four bits of Data3, and the top two bits of the first Data4 byte
    // are binary 10.
    EXPECT_EQ(g.Data3 >> 12, 4);
    EXPECT_EQ(g.Data4[0] & 0xC0, 0x80);
    seen.insert(compat::GuidToString(g));
  }
  EXPECT_EQ(seen.size(), 64u);
}

class Runnable final : public haulserv::test::UncountedObject<IRunnableObject> {
 public:
  HRESULT GetRunningClass(CLSID*) override { return E_NOTIMPL; }
  HRESULT Run(LPBINDCTX) override {
    ++runs;
    return result;
  }
  BOOL IsRunning() override { return runs > 0; }
  HRESULT LockRunning(BOOL, BOOL) override { return S_OK; }
  HRESULT SetContainedObject(BOOL) override { return S_OK; }
  int runs = 0;
  HRESULT result = S_OK;
};

TEST(OleRun, RunsRunnableObjectsOnly) {
  Runnable r;
  EXPECT_EQ(OleRun(&r), S_OK);
  EXPECT_EQ(r.runs, 1);
  r.result = E_ACCESSDENIED;
  EXPECT_EQ(OleRun(&r), E_ACCESSDENIED);
  auto* plain = new comtest::CountedObject;
  // An object without IRunnableObject needs no running, which counts as success.
  EXPECT_EQ(OleRun(plain), S_OK);
  plain->Release();
  EXPECT_EQ(OleRun(nullptr), E_INVALIDARG);
}

TEST(TaskMemory, AllocatorObject) {
  // A request for zero bytes still gives a pointer that must be freed.
  void* p = CoTaskMemAlloc(0);
  EXPECT_NE(p, nullptr);
  CoTaskMemFree(p);
  CoTaskMemFree(nullptr);
  IMalloc* m = nullptr;
  ASSERT_EQ(CoGetMalloc(MEMCTX_TASK, &m), S_OK);
  void* q = m->Alloc(10);
  // The allocator may round the size up, so only the lower limit is checked.
  EXPECT_GE(m->GetSize(q), 10u);
  m->Free(q);
  m->Release();
  EXPECT_EQ(CoGetMalloc(0, &m), E_INVALIDARG);
}

// An outer object that aggregates the free-threaded marshaler, as every class of the server does.
class Outer final : public haulserv::test::CountedObject<comtest::IProbe> {
 public:
  // The pointer returned is the marshaler's inner IUnknown, which the outer object owns. The
  // marshaler must not add to the outer's count in return, or the two would keep each other alive.
  Outer() { EXPECT_EQ(CoCreateFreeThreadedMarshaler(this, &marshaler_), S_OK); }
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IMarshal) return marshaler_->QueryInterface(riid, ppv);
    return CountedObject::QueryInterface(riid, ppv);
  }
  int Value() override { return 1; }

 private:
  ~Outer() override { marshaler_->Release(); }
  IUnknown* marshaler_ = nullptr;
};

TEST(FreeThreadedMarshaler, AnswersIMarshalWithTheOuterIdentity) {
  auto* outer = new Outer;
  IMarshal* m = nullptr;
  ASSERT_EQ(outer->QueryInterface(IID_PPV_ARGS(&m)), S_OK);
  EXPECT_EQ(outer->Refs(), 2u);  // the marshaler's IMarshal counts on the outer object
  IUnknown* identity = nullptr;
  ASSERT_EQ(m->QueryInterface(IID_PPV_ARGS(&identity)), S_OK);
  // COM identity: asking an aggregated interface for IUnknown gives the outer's pointer, so the
  // marshaler must forward the call.
  EXPECT_EQ(identity, static_cast<IUnknown*>(outer));
  identity->Release();
  CLSID cls{};
  EXPECT_EQ(m->GetUnmarshalClass(IID_IUnknown, outer, MSHCTX_INPROC, nullptr, MSHLFLAGS_NORMAL, &cls), E_NOTIMPL);
  m->Release();
  EXPECT_EQ(outer->Refs(), 1u);
  outer->Release();

  IUnknown* alone = nullptr;
  ASSERT_EQ(CoCreateFreeThreadedMarshaler(nullptr, &alone), S_OK);
  IMarshal* am = nullptr;
  ASSERT_EQ(alone->QueryInterface(IID_PPV_ARGS(&am)), S_OK);
  am->Release();
  alone->Release();
}

// Gives a new reference to the table, which the caller releases.
IGlobalInterfaceTable* Table() {
  IGlobalInterfaceTable* git = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_PPV_ARGS(&git)),
            S_OK);
  return git;
}

TEST(GlobalInterfaceTable, RoundTripAcrossThreads) {
  IGlobalInterfaceTable* git = Table();
  ASSERT_NE(git, nullptr);
  std::atomic<int> gone{0};
  auto* obj = new comtest::CountedObject(77, &gone);
  DWORD cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(obj, comtest::IProbe::kIid, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  obj->Release();  // the table keeps it alive
  EXPECT_EQ(gone, 0);

  std::vector<std::thread> threads;
  std::atomic<int> seen{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      // Each thread gets the table for itself; the cookie crosses over, not the interface pointer.
      IGlobalInterfaceTable* g = Table();
      for (int i = 0; i < 100; ++i) {
        comtest::IProbe* p = nullptr;
        if (g->GetInterfaceFromGlobal(cookie, IID_PPV_ARGS(&p)) == S_OK && p->Value() == 77) ++seen;
        if (p) p->Release();
      }
      g->Release();
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(seen, 400);

  IUnknown* asUnknown = nullptr;
  ASSERT_EQ(git->GetInterfaceFromGlobal(cookie, IID_PPV_ARGS(&asUnknown)), S_OK);
  IStream* wrong = nullptr;
  // A fetch may ask for another interface than the registered one, provided the object has it.
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_PPV_ARGS(&wrong)), E_NOINTERFACE);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(gone, 0);  // our own reference from Get still holds it
  asUnknown->Release();
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
  void* p = reinterpret_cast<void*>(1);
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IUnknown, &p), E_INVALIDARG);
  EXPECT_EQ(p, nullptr);
  git->Release();
}

TEST(GlobalInterfaceTable, CookiesAreUniqueWhileLive) {
  IGlobalInterfaceTable* git = Table();
  auto* obj = new comtest::CountedObject;
  std::set<DWORD> live;
  std::vector<DWORD> order;
  for (int i = 0; i < 50; ++i) {
    DWORD c = 0;
    ASSERT_EQ(git->RegisterInterfaceInGlobal(obj, IID_IUnknown, &c), S_OK);
    // The insert fails if a new cookie equals one still registered; a revoked cookie's value may
    // come back.
    EXPECT_TRUE(live.insert(c).second);
    order.push_back(c);
    // Revoke some entries as we go, so new cookies are made while old ones are free.
    if (i % 3 == 0) {
      // i / 2 gives 0, 1, 3, 4, 6 for i = 0, 3, 6, 9, 12: always an entry already made and never
      // the same index twice, so each revocation meets a live cookie.
      EXPECT_EQ(git->RevokeInterfaceFromGlobal(order[i / 2]), S_OK);
      live.erase(order[i / 2]);
    }
  }
  for (DWORD c : live) EXPECT_EQ(git->RevokeInterfaceFromGlobal(c), S_OK);
  EXPECT_EQ(obj->Refs(), 1u);
  DWORD c = 5;
  EXPECT_EQ(git->RegisterInterfaceInGlobal(obj, IID_IStream, &c), E_NOINTERFACE);
  EXPECT_EQ(c, 0u);
  EXPECT_EQ(git->RegisterInterfaceInGlobal(nullptr, IID_IUnknown, &c), E_INVALIDARG);
  obj->Release();
  git->Release();
}

}  // namespace
