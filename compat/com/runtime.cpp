/*
 * Keeps the table of registered class objects and a per-thread initialization count, and creates
 * objects from class IDs. CoCreateInstanceEx builds on CoCreateInstance, which gets its factory
 * from CoGetClassObject; a registered object takes precedence there over the other sources. The
 * table's mutex covers searches and edits, while QueryInterface and Release on class objects run
 * outside it, so that they may call back into these functions.
 */
#include "compat/com/runtime.h"

#include <mutex>
#include <vector>

#include "compat/com/global_interface_table.h"
#include "compat/com/inproc_server.h"

namespace {

// The model has meaning only while count is above 0; once the count is back to 0, the thread may
// choose another.
struct ThreadInit {
  LONG count = 0;
  DWORD model = 0;
};
thread_local ThreadInit t_init;

struct Registration {
  DWORD cookie;
  CLSID clsid;
  // Holds one reference, taken at registration and given back at revocation.
  IUnknown* object;
  DWORD context;
};

// The class objects the process registered; never destroyed, so that late releases at exit
// find it.
struct ClassTable {
  std::mutex mutex;
  std::vector<Registration> entries;
  DWORD next = 1;
};

ClassTable& Classes() {
  static auto* table = new ClassTable;
  return *table;
}

// The registered class object for the class and context, AddRef'd, or null.
IUnknown* FindRegistered(REFCLSID rclsid, DWORD context) {
  ClassTable& t = Classes();
  std::lock_guard lock(t.mutex);
  for (const Registration& r : t.entries) {
    // One shared context bit is enough: an entry registered for CLSCTX_LOCAL_SERVER (0x4) answers
    // CLSCTX_ALL (0x17) but not CLSCTX_INPROC_SERVER (0x1). Among several matches the earliest
    // registration wins.
    if (r.clsid == rclsid && (r.context & context)) {
      // Taken under the lock, so a concurrent revoke cannot drop the last reference before the
      // caller has its own.
      r.object->AddRef();
      return r.object;
    }
  }
  return nullptr;
}

}  // namespace

HRESULT CoInitializeEx(LPVOID /*pvReserved*/, DWORD dwCoInit) {
  // Only the apartment bit is compared; 0x6 (apartment with COINIT_DISABLE_OLE1DDE) and 0x2 are
  // the same model.
  DWORD model = dwCoInit & COINIT_APARTMENTTHREADED;
  if (t_init.count > 0) {
    // A refused call is not counted, so it must not be paired with CoUninitialize.
    if (t_init.model != model) return RPC_E_CHANGED_MODE;
    ++t_init.count;
    return S_FALSE;
  }
  t_init.count = 1;
  t_init.model = model;
  return S_OK;
}

HRESULT CoInitialize(LPVOID pvReserved) { return CoInitializeEx(pvReserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_init.count > 0) --t_init.count;
}

HRESULT CoRegisterClassObject(REFCLSID rclsid, LPUNKNOWN pUnk, DWORD dwClsContext, DWORD /*flags*/,
                              LPDWORD lpdwRegister) {
  if (!pUnk || !lpdwRegister) return E_INVALIDARG;
  *lpdwRegister = 0;
  ClassTable& t = Classes();
  std::lock_guard lock(t.mutex);
  DWORD cookie = 0;
  for (;;) {
    // The counter wraps to 0 after 0xFFFFFFFF. 0 is skipped because it stands for no registration,
    // and the scan passes over cookies still in use.
    cookie = t.next++;
    if (cookie == 0) continue;
    bool used = false;
    for (const Registration& r : t.entries) used = used || r.cookie == cookie;
    if (!used) break;
  }
  t.entries.push_back({cookie, rclsid, pUnk, dwClsContext});
  // Comes after push_back, so that an exception there leaves no stray reference.
  pUnk->AddRef();
  *lpdwRegister = cookie;
  return S_OK;
}

HRESULT CoRevokeClassObject(DWORD dwRegister) {
  IUnknown* object = nullptr;
  {
    ClassTable& t = Classes();
    std::lock_guard lock(t.mutex);
    for (auto it = t.entries.begin(); it != t.entries.end(); ++it) {
      if (it->cookie == dwRegister) {
        object = it->object;
        t.entries.erase(it);
        break;
      }
    }
  }
  if (!object) return CO_E_OBJNOTREG;
  // Outside the lock, because the object's destructor may use the class table and the mutex is not
  // recursive.
  object->Release();
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID rclsid, DWORD dwClsContext, COSERVERINFO* /*pServerInfo*/, REFIID riid,
                         LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  // A registered object that refuses riid ends the search with its error; the registry is not
  // tried after it.
  if (IUnknown* registered = FindRegistered(rclsid, dwClsContext)) {
    HRESULT hr = registered->QueryInterface(riid, ppv);
    registered->Release();
    return hr;
  }
  if (!(dwClsContext & CLSCTX_INPROC_SERVER)) return REGDB_E_CLASSNOTREG;
  if (rclsid == CLSID_StdGlobalInterfaceTable)
    return compat::detail::GlobalInterfaceTableFactory()->QueryInterface(riid, ppv);
  return compat::detail::GetInprocServerClassObject(rclsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsContext, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(rclsid, dwClsContext, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  hr = factory->CreateInstance(pUnkOuter, riid, ppv);
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

HRESULT CoCreateInstanceEx(REFCLSID rclsid, LPUNKNOWN pUnkOuter, DWORD dwClsCtx, COSERVERINFO* /*pServerInfo*/,
                           DWORD dwCount, MULTI_QI* pResults) {
  if (!pResults || dwCount == 0) return E_INVALIDARG;
  // Gives each result a defined failure before creation starts. A null pIID stops the loop,
  // leaving later entries untouched.
  for (DWORD i = 0; i < dwCount; ++i) {
    if (!pResults[i].pIID) return E_INVALIDARG;
    pResults[i].pItf = nullptr;
    pResults[i].hr = E_NOINTERFACE;
  }
  IUnknown* object = nullptr;
  HRESULT hr = CoCreateInstance(rclsid, pUnkOuter, dwClsCtx, IID_IUnknown, reinterpret_cast<void**>(&object));
  if (FAILED(hr)) {
    for (DWORD i = 0; i < dwCount; ++i) pResults[i].hr = hr;
    return hr;
  }
  DWORD found = 0;
  for (DWORD i = 0; i < dwCount; ++i) {
    pResults[i].hr = object->QueryInterface(*pResults[i].pIID, reinterpret_cast<void**>(&pResults[i].pItf));
    if (SUCCEEDED(pResults[i].hr)) ++found;
    else pResults[i].pItf = nullptr;
  }
  // Drops the reference from creation; from here the object lives on the interfaces handed out.
  object->Release();
  if (found == dwCount) return S_OK;
  return found ? CO_S_NOTALLINTERFACES : E_NOINTERFACE;
}

HRESULT OleRun(LPUNKNOWN pUnknown) {
  if (!pUnknown) return E_INVALIDARG;
  IRunnableObject* runnable = nullptr;
  if (FAILED(pUnknown->QueryInterface(IID_IRunnableObject, reinterpret_cast<void**>(&runnable))) || !runnable)
    return S_OK;
  HRESULT hr = runnable->Run(nullptr);
  runnable->Release();
  return hr;
}
