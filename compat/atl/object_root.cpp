/*
 * Answers QueryInterface from an interface map, in map order. A cast entry yields its interface
 * with a reference added, while a function entry passes the query on and its answer decides
 * whether the search continues.
 */
#include "compat/atl/object_root.h"

HRESULT AtlInternalQueryInterface(void* pThis, const _ATL_INTMAP_ENTRY* pEntries, REFIID iid, void** ppvObject) {
  if (!ppvObject) return E_POINTER;
  *ppvObject = nullptr;
  if (!pThis || !pEntries || !pEntries[0].cast) return E_UNEXPECTED;
  // Answered from the first entry alone, so no delegating entry can replace the object's identity.
  if (iid == IID_IUnknown) {
    IUnknown* p = pEntries[0].cast(pThis);
    p->AddRef();
    *ppvObject = p;
    return S_OK;
  }
  for (const _ATL_INTMAP_ENTRY* e = pEntries; e->cast || e->pFunc; ++e) {
    bool blind = e->piid == nullptr;
    if (!blind && *e->piid != iid) continue;
    if (e->cast) {
      if (blind) continue;
      IUnknown* p = e->cast(pThis);
      p->AddRef();
      *ppvObject = p;
      return S_OK;
    }
    HRESULT hr = e->pFunc(pThis, iid, ppvObject, e->dw);
    if (hr == S_OK) return S_OK;
    // A named entry that fails ends the search with its answer; a blind one lets it go on.
    if (!blind && FAILED(hr)) {
      *ppvObject = nullptr;
      return hr;
    }
    *ppvObject = nullptr;
  }
  return E_NOINTERFACE;
}
