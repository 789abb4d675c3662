// A library that serves one class through its own DllGetClassObject, unregistered.
#include <atomic>

#include "compat/com/unknown.h"
#include "tests/support/CountedObject.h"

namespace {

constexpr CLSID kClsid = compat::MakeGuid("{6B1D1F0E-3C53-4F0B-9D44-2A1B0C9E7A11}");

// Counts the Objects alive now; ComModuleObjectCount hands it out, so a user of the module can
// tell when an object is really gone.
std::atomic<int> g_objects{0};

class Object : public haulserv::test::CountedObject<IUnknown> {
 public:
  Object() { ++g_objects; }
  ~Object() override { --g_objects; }
};

class Factory : public haulserv::test::UncountedObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    // The out pointer is checked and cleared before any refusal, so a failed call leaves null
    // behind, not a stale pointer.
    if (ppv == nullptr) return E_POINTER;
    *ppv = nullptr;
    if (outer != nullptr) return CLASS_E_NOAGGREGATION;
    auto* object = new Object;
    HRESULT hr = object->QueryInterface(riid, ppv);
    // Drops the creation reference: after success the caller holds the last one, and after a
    // refused interface the object dies here.
    object->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" [[gnu::visibility("default")]] HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (ppv == nullptr) return E_POINTER;
  *ppv = nullptr;
  if (clsid != kClsid) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

extern "C" [[gnu::visibility("default")]] int ComModuleObjectCount() { return g_objects; }
