#include "compat/com/global_interface_table.h"

#include <mutex>
#include <unordered_map>

#include "compat/com/marshal.h"
#include "compat/com/simple_objects.h"

namespace {

// One table per process, never destroyed, so that objects released late at exit can still
// revoke their entries.
class GlobalInterfaceTable final : public IGlobalInterfaceTable {
 public:
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IGlobalInterfaceTable) {
      *ppv = static_cast<IGlobalInterfaceTable*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 1; }
  ULONG Release() override { return 1; }

  HRESULT RegisterInterfaceInGlobal(IUnknown* pUnk, REFIID riid, DWORD* pdwCookie) override {
    if (!pdwCookie) return E_INVALIDARG;
    *pdwCookie = 0;
    if (!pUnk) return E_INVALIDARG;
    // The table holds the interface asked for, as the platform's table holds its marshaled form.
    void* itf = nullptr;
    HRESULT hr = pUnk->QueryInterface(riid, &itf);
    if (FAILED(hr)) return hr;
    if (!itf) return E_NOINTERFACE;
    std::lock_guard lock(mutex_);
    DWORD cookie = NextCookie();
    if (cookie == 0) {
      static_cast<IUnknown*>(itf)->Release();
      return E_OUTOFMEMORY;
    }
    entries_.emplace(cookie, static_cast<IUnknown*>(itf));
    *pdwCookie = cookie;
    return S_OK;
  }

  HRESULT RevokeInterfaceFromGlobal(DWORD dwCookie) override {
    IUnknown* itf = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(dwCookie);
      if (it == entries_.end()) return E_INVALIDARG;
      itf = it->second;
      entries_.erase(it);
    }
    // Released outside the lock: the object's destructor may use the table.
    itf->Release();
    return S_OK;
  }

  HRESULT GetInterfaceFromGlobal(DWORD dwCookie, REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    IUnknown* itf = nullptr;
    {
      std::lock_guard lock(mutex_);
      auto it = entries_.find(dwCookie);
      if (it == entries_.end()) return E_INVALIDARG;
      itf = it->second;
      // Held across the query, so a concurrent revoke cannot free the object under us.
      itf->AddRef();
    }
    HRESULT hr = itf->QueryInterface(riid, ppv);
    itf->Release();
    return hr;
  }

 private:
  // Cookies are never 0 and never reused while their entry lives.
  DWORD NextCookie() {
    if (entries_.size() >= 0xFFFFFFFEu) return 0;
    for (;;) {
      DWORD c = next_++;
      if (c != 0 && entries_.find(c) == entries_.end()) return c;
    }
  }

  std::mutex mutex_;
  std::unordered_map<DWORD, IUnknown*> entries_;
  DWORD next_ = 1;
};

class TableFactory final : public compat::ProcessClassFactory {
 protected:
  HRESULT CreateObject(REFIID riid, void** ppv) override {
    return compat::detail::TheGlobalInterfaceTable()->QueryInterface(riid, ppv);
  }
};

}  // namespace

namespace compat::detail {

IGlobalInterfaceTable* TheGlobalInterfaceTable() {
  static auto* table = new GlobalInterfaceTable;
  return table;
}

IClassFactory* GlobalInterfaceTableFactory() {
  static TableFactory factory;
  return &factory;
}

}  // namespace compat::detail
