#include "compat/com/inproc_server.h"

#include "compat/com/runtime.h"

namespace compat::detail {

HRESULT GetInprocServerClassObject(REFCLSID, REFIID, void** ppv) {
  *ppv = nullptr;
  return REGDB_E_CLASSNOTREG;
}

}  // namespace compat::detail

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  *lpclsid = CLSID_NULL;
  return CO_E_CLASSSTRING;
}
