/*
 * Turns a collection key into an unsigned index and wraps a list of variants in a COM enumerator,
 * passing failures on as C++ exceptions.
 */
#include "server/CollectionSupport.h"

UINT IndexFromKey(const VARIANT& key) {
  if (key.vt == VT_UINT) return key.uintVal;
  _variant_t index(key);  // a failing copy raises a _com_error
  HRESULT hr = VariantChangeType(&index, &index, 0, VT_UINT);
  if (FAILED(hr)) _com_issue_error(hr);
  return index.uintVal;
}

void NewVariantEnum(std::vector<VARIANT>& items, IUnknown** enumerator) {
  CComPtr<IUnknown> held;
  HRESULT hr = MakeComObject<CVariantEnumerator>(&held, [&](CVariantEnumerator& object) {
    VARIANT* begin = items.data();
    // AtlFlagCopy gives the enumerator its own copies, so the caller can clear its list
    // afterwards.
    HRESULT copied = object.Init(begin, begin + items.size(), nullptr, AtlFlagCopy);
    if (copied == E_OUTOFMEMORY) throw std::bad_alloc();
    if (FAILED(copied)) throw copied;
  });
  if (hr == E_OUTOFMEMORY) throw std::bad_alloc();
  if (FAILED(hr)) throw hr;
  *enumerator = held.Detach();
}
