// Calls on the host's objects. A call that fails raises a _com_error carrying the HRESULT,
// the object and the interface, as the catch chains expect; an object that is missing where
// one is needed raises E_POINTER.
#pragma once

#include <string>
#include <string_view>

#include "compat/atl/atl.h"
#include "compat/com/com.h"

// A SAFEARRAY handed out by a call, destroyed with the holder.
struct OwnedSafeArray {
  SAFEARRAY* p = nullptr;
  OwnedSafeArray() = default;
  OwnedSafeArray(const OwnedSafeArray&) = delete;
  OwnedSafeArray& operator=(const OwnedSafeArray&) = delete;
  ~OwnedSafeArray() {
    if (p) SafeArrayDestroy(p);
  }
  SAFEARRAY* Detach() {
    SAFEARRAY* out = p;
    p = nullptr;
    return out;
  }
};

// The one way the library makes the outside objects it uses: CoCreateInstance for IUnknown in
// any server context, OleRun, then QueryInterface. Gives the first failure; *object is null
// then.
HRESULT CreateOutsideObject(REFCLSID clsid, REFIID iid, void** object);

// As above, raising a failure as a _com_error, except E_NOINTERFACE: that gives null, whose
// first use raises E_POINTER.
template <class I>
CComPtr<I> CreateOutsideObject(REFCLSID clsid) {
  CComPtr<I> object;
  HRESULT hr = CreateOutsideObject(clsid, I::kIid, reinterpret_cast<void**>(&object));
  if (FAILED(hr) && hr != E_NOINTERFACE) _com_issue_error(hr);
  return object;
}

template <class I>
I* Need(I* object) {
  if (!object) _com_issue_error(E_POINTER);
  return object;
}

template <class I>
void Check(HRESULT hr, I* object) {
  if (FAILED(hr)) _com_issue_errorex(hr, object, I::kIid);
}

// A BSTR property; a null BSTR reads as empty.
template <class I>
std::u16string GetText(I* object, HRESULT (I::*getter)(BSTR*)) {
  BSTR text = nullptr;
  HRESULT hr = (Need(object)->*getter)(&text);
  _bstr_t held(text, false);
  Check(hr, object);
  return std::u16string(text ? text : u"", held.length());
}

template <class I>
void PutText(I* object, HRESULT (I::*setter)(BSTR), std::u16string_view text) {
  _bstr_t value(std::u16string(text).c_str());
  Check((Need(object)->*setter)(static_cast<BSTR>(value)), object);
}

template <class I>
VARIANT_BOOL GetFlag(I* object, HRESULT (I::*getter)(VARIANT_BOOL*)) {
  VARIANT_BOOL flag = VARIANT_FALSE;
  Check((Need(object)->*getter)(&flag), object);
  return flag;
}

template <class I>
void PutFlag(I* object, HRESULT (I::*setter)(VARIANT_BOOL), VARIANT_BOOL flag) {
  Check((Need(object)->*setter)(flag), object);
}

// The object's interface I, or null when it does not answer it; any other failure raises.
template <class I>
CComPtr<I> QueryOptional(IUnknown* object) {
  CComPtr<I> result;
  HRESULT hr = Need(object)->QueryInterface(I::kIid, reinterpret_cast<void**>(&result));
  if (hr == E_NOINTERFACE) return nullptr;
  if (FAILED(hr)) _com_issue_errorex(hr, object, IID_IUnknown);
  return result;
}
