// Classes served by in-process server libraries named in the registry.
#pragma once

#include "compat/com/unknown.h"

namespace compat::detail {

// The class object of the library registered under HKEY_CLASSES_ROOT\CLSID\{...}\InprocServer32,
// loaded on first use and kept loaded; REGDB_E_CLASSNOTREG when the class has no such entry.
HRESULT GetInprocServerClassObject(REFCLSID rclsid, REFIID riid, void** ppv);

}  // namespace compat::detail
