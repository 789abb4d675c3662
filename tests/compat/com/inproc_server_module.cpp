// A tiny in-process server for the activation tests: one class, served through
// DllGetClassObject as a real server library does.
#include "tests/compat/com/counted_object.h"

namespace {

constexpr CLSID kServedClass = compat::MakeGuid("{3F7D2A91-5B4C-4E8D-A1F6-0C9B8E7D6A52}");

class Factory final : public haulserv::test::UncountedObject<IClassFactory> {
 public:
  HRESULT CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* obj = new comtest::CountedObject(1234);
    HRESULT hr = obj->QueryInterface(riid, ppv);
    obj->Release();
    return hr;
  }
  HRESULT LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid,
                                                                             LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (rclsid != kServedClass) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}
