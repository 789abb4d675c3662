// The library's module object: its lock count, the Global Interface Table, the object map
// of the seven classes and their registration. One per process, made by the start-up
// sequence of the library (HaulservDll.cpp).
//
// Proxy/stub marshaling has no form here (everything runs in one process, without
// apartments): no proxy/stub keys are written or removed, registering and unregistering it
// succeed as no-ops, its class object is never available, and it never holds the library.
#pragma once

#include "compat/atl/atl.h"

// The registry scripts, kept as resources of type "REGISTRY".
inline constexpr UINT kAppIdScript = 101;
inline constexpr UINT kStreamhaulServerScript = 102;
inline constexpr UINT kResExporterScript = 103;
inline constexpr UINT kExportedResInfoScript = 104;
inline constexpr UINT kExportedResInfosScript = 105;
inline constexpr UINT kHaulservCapScript = 106;
inline constexpr UINT kResAttributeScript = 107;
inline constexpr UINT kResAttributesScript = 108;
inline constexpr UINT kModuleNameString = 100;

class CHaulservModule : public CAtlDllModuleT<CHaulservModule> {
 public:
  DECLARE_REGISTRY_APPID_RESOURCEID(kAppIdScript, "{92804E5C-C94D-475B-A647-CC764A206E2F}")

  CHaulservModule();

  // Fails every request when the library's start-up failed.
  HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv);
  HRESULT DllCanUnloadNow();
  // Both run with the thread locale set to the system default and leave it as they found it.
  HRESULT DllRegisterServer();
  HRESULT DllUnregisterServer();

  void SetStartupFailed() { m_startupFailed = true; }

 private:
  bool m_startupFailed = false;
};
