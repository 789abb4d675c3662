// Making one of a module's own COM objects: a new object is set up before anyone else sees it.
#pragma once

#include <type_traits>

#include "compat/atl/com_object.h"

// A new T, given to init, then handed out as Q (or as the T itself) with one reference. A
// failing creation or query gives its HRESULT, and *out stays null; an exception from init
// releases the object on its way to the caller.
template <class T, class Q, class Init>
HRESULT MakeComObject(Q** out, Init&& init) {
  if (!out) return E_POINTER;
  *out = nullptr;
  CComObject<T>* object = nullptr;
  HRESULT hr = CComObject<T>::CreateInstance(&object);
  if (FAILED(hr)) return hr;
  object->AddRef();
  try {
    init(*object);
  } catch (...) {
    object->Release();
    throw;
  }
  if constexpr (std::is_same_v<Q, T>) {
    *out = object;
    return S_OK;
  } else {
    hr = object->QueryInterface(Q::kIid, reinterpret_cast<void**>(out));
    object->Release();
    return hr;
  }
}

// A new T with nothing more to set up.
template <class T, class Q>
HRESULT MakeComObject(Q** out) {
  return MakeComObject<T>(out, [](T&) {});
}
