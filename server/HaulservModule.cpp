#include "server/HaulservModule.h"

#include "compat/kernel/locale.h"
#include "server/ZrvExportedResInfo.h"
#include "server/ZrvExportedResInfos.h"
#include "server/ZrvHaulservCap.h"
#include "server/ZrvResAttribute.h"
#include "server/ZrvResAttributes.h"
#include "server/ZrvResExporter.h"
#include "server/ZrvStreamhaulServer.h"

namespace {

template <UINT script>
HRESULT UpdateClassRegistry(BOOL bRegister) {
  return _pAtlModule->UpdateRegistryFromResource(script, bRegister);
}

// The scripts belong to the module rather than to the classes, so every entry names its own.
#define HAULSERV_OBJECT_ENTRY(clsid, cls, script)                                                                 \
  {&(clsid), UpdateClassRegistry<script>, cls::_ClassFactoryCreatorClass::CreateInstance,                         \
   cls::_CreatorClass::CreateInstance, nullptr, 0, cls::GetObjectDescription, cls::ObjectMain},

BEGIN_OBJECT_MAP(ObjectMap)
HAULSERV_OBJECT_ENTRY(CLSID_ZrvResAttributes, CZrvResAttributes, kResAttributesScript)
HAULSERV_OBJECT_ENTRY(CLSID_ZrvExportedResInfo, CZrvExportedResInfo, kExportedResInfoScript)
HAULSERV_OBJECT_ENTRY(CLSID_ZrvResAttribute, CZrvResAttribute, kResAttributeScript)
HAULSERV_OBJECT_ENTRY(CLSID_ZrvExportedResInfos, CZrvExportedResInfos, kExportedResInfosScript)
HAULSERV_OBJECT_ENTRY(CLSID_ZrvStreamhaulServer, CZrvStreamhaulServer, kStreamhaulServerScript)
HAULSERV_OBJECT_ENTRY(CLSID_ZrvResExporter, CZrvResExporter, kResExporterScript)
HAULSERV_OBJECT_ENTRY(CLSID_ZrvHaulservCap, CZrvHaulservCap, kHaulservCapScript)
END_OBJECT_MAP()

// Sets the thread locale to the system default for its scope.
class SystemLocaleScope {
 public:
  SystemLocaleScope() : saved_(GetThreadLocale()) { SetThreadLocale(LOCALE_SYSTEM_DEFAULT); }
  ~SystemLocaleScope() { SetThreadLocale(saved_); }
  SystemLocaleScope(const SystemLocaleScope&) = delete;
  SystemLocaleScope& operator=(const SystemLocaleScope&) = delete;

 private:
  LCID saved_;
};

}  // namespace

CHaulservModule::CHaulservModule() : CAtlDllModuleT<CHaulservModule>(ObjectMap) {}

HRESULT CHaulservModule::DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (m_startupFailed || m_bInitFailed) return E_UNEXPECTED;
  // The proxy/stub class object would be asked first; it is never available here.
  return GetClassObject(rclsid, riid, ppv);
}

HRESULT CHaulservModule::DllCanUnloadNow() { return GetLockCount() == 0 ? S_OK : S_FALSE; }

HRESULT CHaulservModule::DllRegisterServer() {
  HRESULT hr;
  {
    SystemLocaleScope locale;
    hr = RegisterAppId();
    if (SUCCEEDED(hr)) hr = RegisterServer(FALSE);
  }
  // Registering the proxy/stub would follow; there is none to register.
  return hr;
}

HRESULT CHaulservModule::DllUnregisterServer() {
  HRESULT hr;
  {
    SystemLocaleScope locale;
    hr = UnregisterServer(FALSE);
    if (SUCCEEDED(hr)) hr = UnregisterAppId();
  }
  // Registering and unregistering the proxy/stub would follow; there is none.
  return hr;
}
