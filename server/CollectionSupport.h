// What the two read-only collections share: the count, the index form of a key, and the
// snapshot enumerator that their _NewEnum hands out.
#pragma once

#include <new>
#include <vector>

#include "compat/atl/atl.h"
#include "compat/com/com.h"

// The enumerator counts its references atomically: the host may hand it to another thread.
using CVariantEnumerator =
    CComEnum<IEnumVARIANT, &IID_IEnumVARIANT, VARIANT, _Copy<VARIANT>, CComMultiThreadModel>;

// A key that is not a name: copied and converted to an unsigned index (VT_UINT, no flags);
// a failing copy or conversion raises its HRESULT as a _com_error.
UINT IndexFromKey(const VARIANT& key);

// An enumerator over its own copy of the list; a failed allocation arrives as std::bad_alloc,
// any other failure as its HRESULT.
void NewVariantEnum(std::vector<VARIANT>& items, IUnknown** enumerator);

// The element that an index key names, or null past the end.
template <class I>
CComPtr<I> ElementAt(const std::vector<CComPtr<I>>& elements, const VARIANT& key) {
  UINT index = IndexFromKey(key);
  return index < elements.size() ? elements[index] : CComPtr<I>();
}

// Hands the chosen element out through QueryInterface; a failure raises its HRESULT.
template <class I>
void HandOut(I* element, I** out) {
  HRESULT hr = element->QueryInterface(I::kIid, reinterpret_cast<void**>(out));
  if (FAILED(hr)) throw hr;
}

template <class I>
HRESULT CountOf(const std::vector<CComPtr<I>>& elements, LONG* count) {
  if (!count) return E_POINTER;
  *count = static_cast<LONG>(elements.size());
  return S_OK;
}

// A snapshot of the elements as VT_UNKNOWN values, each holding a reference of its own. A
// snapshot that cannot grow raises E_OUTOFMEMORY; a failing QueryInterface its HRESULT.
template <class I>
void NewSnapshotEnum(const std::vector<CComPtr<I>>& elements, IUnknown** enumerator) {
  struct Snapshot {
    std::vector<VARIANT> items;
    ~Snapshot() {
      for (auto& v : items) VariantClear(&v);
    }
  } snapshot;
  try {
    snapshot.items.reserve(elements.size());
  } catch (const std::bad_alloc&) {
    AtlThrow(E_OUTOFMEMORY);
  }
  for (const auto& element : elements) {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = element->QueryInterface(IUnknown::kIid, reinterpret_cast<void**>(&v.punkVal));
    if (FAILED(hr)) throw hr;
    v.vt = VT_UNKNOWN;
    snapshot.items.push_back(v);
  }
  NewVariantEnum(snapshot.items, enumerator);
}
