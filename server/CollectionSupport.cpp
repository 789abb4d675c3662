#include "server/CollectionSupport.h"

UINT IndexFromKey(const VARIANT& key) {
  if (key.vt == VT_UINT) return key.uintVal;
  _variant_t index(key);  // a failing copy raises a _com_error
  HRESULT hr = VariantChangeType(&index, &index, 0, VT_UINT);
  if (FAILED(hr)) _com_issue_error(hr);
  return index.uintVal;
}
