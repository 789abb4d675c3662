// What the two read-only collections share: the count, the two forms of a key, and the
// snapshot that their _NewEnum hands out.
#pragma once

#include <new>
#include <vector>

#include "compat/atl/atl.h"
#include "compat/com/com.h"
#include "server/VariantEnumerator.h"

// A key that is not a name: copied and converted to an unsigned index (VT_UINT, no flags);
// a failing copy or conversion raises its HRESULT as a _com_error.
UINT IndexFromKey(const VARIANT& key);

template <class I>
HRESULT CountOf(const std::vector<CComPtr<I>>& elements, LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(elements.size());
  return S_OK;
}

// An enumerator over VT_UNKNOWN copies of the elements as they are now, each holding a
// reference of its own. A snapshot that cannot grow raises E_OUTOFMEMORY; a failing
// QueryInterface raises its HRESULT.
template <class I>
void NewSnapshotEnum(const std::vector<CComPtr<I>>& elements, IUnknown** enumerator) {
  std::vector<_variant_t> snapshot;
  try {
    snapshot.reserve(elements.size());
  } catch (const std::bad_alloc&) {
    AtlThrow(E_OUTOFMEMORY);
  }
  for (const auto& element : elements) {
    IUnknown* unknown = nullptr;
    HRESULT hr = element->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(&unknown));
    if (FAILED(hr)) throw hr;
    snapshot.emplace_back(unknown, false);
  }
  CVariantEnumerator::Create(std::move(snapshot), enumerator);
}
