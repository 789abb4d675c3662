// Making the host's COM objects: a new object is set up before anyone else sees it.
#pragma once

#include <type_traits>

#include "compat/atl/atl.h"

namespace haulhost {

// A new T, given to init, then handed out as Q (or as the T itself) with one reference.
template <class T, class Q, class Init>
HRESULT MakeComObject(Q** out, Init&& init) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObject<T>* object = nullptr;
  HRESULT hr = CComObject<T>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->AddRef();
  init(*object);
  if constexpr (std::is_same_v<Q, T>) {
    *out = object;
    return S_OK;
  } else {
    hr = object->QueryInterface(Q::kIid, reinterpret_cast<void**>(out));
    object->Release();
    return hr;
  }
}

}  // namespace haulhost
