// The module object of a server library: its lock count, its Global Interface Table, the
// object map with the class factories, and registration through the registrar.
//
// The class library is linked into each module on its own (a static library whose symbols stay
// inside the module), so every module has its own _pAtlModule.
//
// No type library is registered or embedded here: the type-library arguments of the
// registration calls are accepted and not acted on.
#pragma once

#include "compat/atl/object_root.h"
#include "compat/atl/registrar.h"
#include "compat/atl/thread_model.h"
#include "compat/com/marshal.h"
#include "compat/com/unknown.h"

struct _ATL_REGMAP_ENTRY {
  LPCOLESTR szKey;
  LPCOLESTR szData;
};

// One creatable class of the module.
struct _ATL_OBJMAP_ENTRY {
  const CLSID* pclsid;
  HRESULT (*pfnUpdateRegistry)(BOOL bRegister);
  _ATL_CREATORFUNC* pfnGetClassObject;  // makes the class factory
  _ATL_CREATORFUNC* pfnCreateInstance;  // makes an object, plain or aggregated
  IUnknown* pCF;                        // the class factory, made on first use
  DWORD dwRegister;
  LPCOLESTR (*pfnGetObjectDescription)();
  void (*pfnObjectMain)(bool bStarting);
};

#define BEGIN_OBJECT_MAP(x) static ::_ATL_OBJMAP_ENTRY x[] = {
#define OBJECT_ENTRY(clsid, class)                                                                       \
  {&(clsid), class ::UpdateRegistry, class ::_ClassFactoryCreatorClass::CreateInstance,                   \
   class ::_CreatorClass::CreateInstance, nullptr, 0, class ::GetObjectDescription, class ::ObjectMain},
#define END_OBJECT_MAP() {nullptr, nullptr, nullptr, nullptr, nullptr, 0, nullptr, nullptr}};

class CAtlModule;
extern __attribute__((visibility("hidden"))) CAtlModule* _pAtlModule;

class CAtlModule {
 public:
  CAtlModule() noexcept;
  virtual ~CAtlModule();
  CAtlModule(const CAtlModule&) = delete;
  CAtlModule& operator=(const CAtlModule&) = delete;

  // Every live object of the module and every LockServer(TRUE) holds one lock.
  virtual LONG Lock();
  virtual LONG Unlock();
  virtual LONG GetLockCount();
  // The process's Global Interface Table, made on the first call; an AddRef'd pointer each time.
  virtual HRESULT GetGITPtr(IGlobalInterfaceTable** ppGIT);
  virtual HRESULT AddCommonRGSReplacements(IRegistrarBase* pRegistrar) = 0;

  // Runs a registry script with the replacements MODULE (the module's file, its quotes doubled
  // for use inside quotes), MODULE_RAW (the file as it is), the module's common ones and
  // pMapEntries.
  HRESULT UpdateRegistryFromScript(LPCOLESTR script, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries = nullptr);
  // The same with the script kept as the module's resource of type "REGISTRY": UTF-8 text (the
  // "ANSI" code page, optionally led by its byte-order mark) or UTF-16LE led by its mark.
  HRESULT UpdateRegistryFromResource(UINT nResID, BOOL bRegister, const _ATL_REGMAP_ENTRY* pMapEntries = nullptr);

  // Releases the Global Interface Table and ends the module's lock; also run by the destructor.
  void Term();

  // The module (shared library or program) this class library is linked into.
  HINSTANCE GetModuleInstance() const noexcept { return m_hInst; }

  LONG m_nLockCnt;
  // Set when the module's static-data lock could not be made.
  bool m_bInitFailed;
  CComCriticalSection m_csStaticDataInitAndTypeInfo;

 protected:
  IGlobalInterfaceTable* m_pGIT;
  HINSTANCE m_hInst;
};

template <class T>
class CAtlModuleT : public CAtlModule {
 public:
  HRESULT AddCommonRGSReplacements(IRegistrarBase* pRegistrar) override {
    return pRegistrar->AddReplacement(u"APPID", T::GetAppId());
  }
  static LPCOLESTR GetAppId() { return u""; }
  static HRESULT UpdateRegistryAppId(BOOL) { return S_OK; }
  HRESULT RegisterAppId() { return T::UpdateRegistryAppId(TRUE); }
  HRESULT UnregisterAppId() { return T::UpdateRegistryAppId(FALSE); }
};

// The module object of an in-process server library, over its object map.
template <class T>
class CAtlDllModuleT : public CAtlModuleT<T> {
 public:
  // Runs each class's ObjectMain(true).
  explicit CAtlDllModuleT(_ATL_OBJMAP_ENTRY* pObjMap = nullptr) noexcept : m_pObjMap(pObjMap) {
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e)
      if (e->pfnObjectMain) e->pfnObjectMain(true);
  }
  ~CAtlDllModuleT() override { Term(); }

  // Releases the class factories and runs each class's ObjectMain(false), then ends the module.
  void Term() {
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
      IUnknown* cf = e->pCF;
      e->pCF = nullptr;
      if (cf) cf->Release();
      if (e->pfnObjectMain) e->pfnObjectMain(false);
    }
    m_pObjMap = nullptr;
    CAtlModule::Term();
  }

  HRESULT DllCanUnloadNow() { return this->GetLockCount() == 0 ? S_OK : S_FALSE; }
  HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    return static_cast<T*>(this)->GetClassObject(rclsid, riid, ppv);
  }
  HRESULT DllRegisterServer(BOOL bRegTypeLib = TRUE) {
    T* pT = static_cast<T*>(this);
    HRESULT hr = pT->RegisterAppId();
    if (SUCCEEDED(hr)) hr = pT->RegisterServer(bRegTypeLib);
    return hr;
  }
  HRESULT DllUnregisterServer(BOOL bUnRegTypeLib = TRUE) {
    T* pT = static_cast<T*>(this);
    HRESULT hr = pT->UnregisterServer(bUnRegTypeLib);
    if (SUCCEEDED(hr)) hr = pT->UnregisterAppId();
    return hr;
  }

  // The class factory of a class in the object map; CLASS_E_CLASSNOTAVAILABLE for others.
  HRESULT GetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
      if (*e->pclsid != rclsid) continue;
      if (!e->pfnGetClassObject) return CLASS_E_CLASSNOTAVAILABLE;
      CComCritSecLock<CComCriticalSection> lock(m_csObjMap);
      HRESULT hr = S_OK;
      if (!e->pCF)
        hr = e->pfnGetClassObject(reinterpret_cast<void*>(e->pfnCreateInstance), IID_IUnknown,
                                  reinterpret_cast<void**>(&e->pCF));
      if (SUCCEEDED(hr) && e->pCF) hr = e->pCF->QueryInterface(riid, ppv);
      return hr;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
  }

  // Registers every class of the map (or the one named), in map order; the first failure ends it.
  HRESULT RegisterServer(BOOL /*bRegTypeLib*/ = FALSE, const CLSID* pCLSID = nullptr) {
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
      if (pCLSID && *pCLSID != *e->pclsid) continue;
      HRESULT hr = e->pfnUpdateRegistry ? e->pfnUpdateRegistry(TRUE) : S_OK;
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }
  HRESULT UnregisterServer(BOOL /*bUnRegTypeLib*/, const CLSID* pCLSID = nullptr) {
    for (_ATL_OBJMAP_ENTRY* e = m_pObjMap; e && e->pclsid; ++e) {
      if (pCLSID && *pCLSID != *e->pclsid) continue;
      HRESULT hr = e->pfnUpdateRegistry ? e->pfnUpdateRegistry(FALSE) : S_OK;
      if (FAILED(hr)) return hr;
    }
    return S_OK;
  }

 protected:
  _ATL_OBJMAP_ENTRY* m_pObjMap;
  CComAutoCriticalSection m_csObjMap;
};

// In the module class: the AppID script and the AppID GUID text, which becomes %APPID%.
#define DECLARE_REGISTRY_APPID_SCRIPT(script, appid)                                   \
  static LPCOLESTR GetAppId() { return u"" appid; }                                    \
  static HRESULT UpdateRegistryAppId(BOOL bRegister) {                                 \
    ::_ATL_REGMAP_ENTRY entries[] = {{u"APPID", GetAppId()}, {nullptr, nullptr}};      \
    return ::_pAtlModule->UpdateRegistryFromScript(script, bRegister, entries);        \
  }

// In the module class: the AppID script as resource resid, and the AppID GUID text.
#define DECLARE_REGISTRY_APPID_RESOURCEID(resid, appid)                              \
  static LPCOLESTR GetAppId() { return u"" appid; }                                  \
  static HRESULT UpdateRegistryAppId(BOOL bRegister) {                               \
    ::_ATL_REGMAP_ENTRY entries[] = {{u"APPID", GetAppId()}, {nullptr, nullptr}};    \
    return ::_pAtlModule->UpdateRegistryFromResource(resid, bRegister, entries);     \
  }

// In a class: its registry script as resource resid.
#define DECLARE_REGISTRY_RESOURCEID(resid) \
  static HRESULT UpdateRegistry(BOOL bRegister) { return ::_pAtlModule->UpdateRegistryFromResource(resid, bRegister); }

// In a class: its registry script.
#define DECLARE_REGISTRY_SCRIPT(script) \
  static HRESULT UpdateRegistry(BOOL bRegister) { return ::_pAtlModule->UpdateRegistryFromScript(script, bRegister); }

#define DECLARE_NO_REGISTRY() \
  static HRESULT UpdateRegistry(BOOL) { return S_OK; }
