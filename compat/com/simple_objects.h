// Small building blocks for the runtime's own objects.
#pragma once

#include <atomic>

#include "compat/com/unknown.h"

namespace compat {

// An object that answers IUnknown and one interface, and is deleted by its last Release.
template <class Interface>
class SingleInterfaceObject : public Interface {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == Interface::kIid) {
      *ppv = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

 protected:
  virtual ~SingleInterfaceObject() = default;

 private:
  std::atomic<ULONG> m_refs{1};
};

// A class object that lives as long as the process: counting does nothing and aggregation is
// refused.
class ProcessClassFactory : public IClassFactory {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }
  HRESULT CreateInstance(IUnknown* pUnkOuter, REFIID riid, void** ppv) final {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (pUnkOuter) return CLASS_E_NOAGGREGATION;
    return CreateObject(riid, ppv);
  }
  HRESULT LockServer(BOOL) override { return S_OK; }

 protected:
  // ppv is not null and already cleared.
  virtual HRESULT CreateObject(REFIID riid, void** ppv) = 0;
};

}  // namespace compat
