// CComVariant: a VARIANT that owns its value. A value that cannot be copied leaves the variant
// VT_ERROR with the failure in scode, as the class library does.
#pragma once

#include <cstring>

#include "compat/atl/atl_exception.h"
#include "compat/com/dispatch.h"
#include "compat/com/variant.h"

// Ties the lifetime of a VARIANT's contents to a C++ object. Each constructor starts with
// VariantInit or takes over a whole VARIANT, and the destructor calls VariantClear. Copies go
// through InternalCopy and strings through SetString, which both turn a failure into a VT_ERROR
// value instead of throwing. Moves, Attach and Detach transfer the raw structure and then reset
// its source, so that one side owns the contents.
class CComVariant : public VARIANT {
 public:
  CComVariant() noexcept { VariantInit(this); }
  CComVariant(const VARIANT& src) {
    // VariantCopy clears its destination first, so the fields must already form a valid empty
    // VARIANT.
    VariantInit(this);
    InternalCopy(&src);
  }
  CComVariant(const CComVariant& src) : CComVariant(static_cast<const VARIANT&>(src)) {}
  CComVariant(CComVariant&& src) noexcept {
    *static_cast<VARIANT*>(this) = src;
    // Emptying src without clearing it keeps its destructor from freeing the value that now
    // belongs here.
    VariantInit(&src);
  }
  CComVariant(LPCOLESTR s) {
    VariantInit(this);
    SetString(s);
  }
  CComVariant(bool b) noexcept {
    VariantInit(this);
    vt = VT_BOOL;
    boolVal = b ? VARIANT_TRUE : VARIANT_FALSE;
  }
  // VT_I4 or VT_ERROR.
  CComVariant(LONG n, VARTYPE type = VT_I4) noexcept {
    VariantInit(this);
    // Any type other than VT_ERROR is stored as VT_I4: (5, VT_UI4) gives VT_I4 with lVal 5.
    if (type == VT_ERROR) {
      vt = VT_ERROR;
      scode = n;
    } else {
      vt = VT_I4;
      lVal = n;
    }
  }
  CComVariant(ULONG n) noexcept {
    VariantInit(this);
    vt = VT_UI4;
    ulVal = n;
  }
  CComVariant(SHORT n) noexcept {
    VariantInit(this);
    vt = VT_I2;
    iVal = n;
  }
  CComVariant(BYTE n) noexcept {
    VariantInit(this);
    vt = VT_UI1;
    bVal = n;
  }
  CComVariant(int64_t n) noexcept {
    VariantInit(this);
    vt = VT_I8;
    llVal = n;
  }
  CComVariant(uint64_t n) noexcept {
    VariantInit(this);
    vt = VT_UI8;
    ullVal = n;
  }
  CComVariant(FLOAT d) noexcept {
    VariantInit(this);
    vt = VT_R4;
    fltVal = d;
  }
  CComVariant(DOUBLE d) noexcept {
    VariantInit(this);
    vt = VT_R8;
    dblVal = d;
  }
  CComVariant(IUnknown* p) noexcept {
    VariantInit(this);
    vt = VT_UNKNOWN;
    punkVal = p;
    // A null p still gives VT_UNKNOWN holding a null pointer, not VT_EMPTY.
    if (p) p->AddRef();
  }
  CComVariant(IDispatch* p) noexcept {
    VariantInit(this);
    vt = VT_DISPATCH;
    pdispVal = p;
    if (p) p->AddRef();
  }
  // A copy of the array.
  CComVariant(const SAFEARRAY* psa) {
    VariantInit(this);
    VARTYPE et = VT_EMPTY;
    SAFEARRAY* copy = nullptr;
    // A null psa ends as VT_ERROR with E_INVALIDARG in scode.
    HRESULT hr = psa ? SafeArrayGetVartype(const_cast<SAFEARRAY*>(psa), &et) : E_INVALIDARG;
    if (SUCCEEDED(hr)) hr = SafeArrayCopy(const_cast<SAFEARRAY*>(psa), &copy);
    if (FAILED(hr)) {
      vt = VT_ERROR;
      scode = hr;
      return;
    }
    // The element type sits in the low bits beside the array flag: for VT_I4, 0x2000 | 3 gives
    // 0x2003.
    vt = VARTYPE(VT_ARRAY | et);
    parray = copy;
  }
  ~CComVariant() { VariantClear(this); }

  CComVariant& operator=(const VARIANT& src) {
    if (static_cast<VARIANT*>(this) != &src) InternalCopy(&src);
    return *this;
  }
  CComVariant& operator=(const CComVariant& src) { return *this = static_cast<const VARIANT&>(src); }
  CComVariant& operator=(CComVariant&& src) noexcept {
    // On self-move the clear would destroy the very value about to be taken.
    if (this != &src) {
      VariantClear(this);
      *static_cast<VARIANT*>(this) = src;
      VariantInit(&src);
    }
    return *this;
  }
  CComVariant& operator=(LPCOLESTR s) {
    SetString(s);
    return *this;
  }

  bool operator==(const VARIANT& v) const noexcept { return compat::VariantValuesEqual(*this, v); }
  // Two of these compare here, not through C++20's reversed form of the one above.
  bool operator==(const CComVariant& v) const noexcept { return compat::VariantValuesEqual(*this, v); }
  bool operator!=(const VARIANT& v) const noexcept { return !(*this == v); }

  HRESULT Clear() noexcept { return VariantClear(this); }
  HRESULT Copy(const VARIANT* pSrc) noexcept { return VariantCopy(this, pSrc); }
  HRESULT CopyTo(BSTR* pstrDest) const noexcept {
    if (!pstrDest) return E_POINTER;
    *pstrDest = nullptr;
    if (vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
    // A null BSTR stands for an empty string, so it succeeds and leaves the output null.
    if (!bstrVal) return S_OK;
    *pstrDest = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(bstrVal), SysStringByteLen(bstrVal));
    return *pstrDest ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Attach(VARIANT* pSrc) noexcept {
    if (!pSrc) return E_INVALIDARG;
    HRESULT hr = VariantClear(this);
    // On failure pSrc is untouched and the caller still owns its value.
    if (FAILED(hr)) return hr;
    *static_cast<VARIANT*>(this) = *pSrc;
    VariantInit(pSrc);
    return S_OK;
  }
  HRESULT Detach(VARIANT* pDest) noexcept {
    if (!pDest) return E_POINTER;
    // pDest must be an initialised VARIANT, because its old contents are cleared before it is
    // overwritten.
    HRESULT hr = VariantClear(pDest);
    if (FAILED(hr)) return hr;
    *pDest = *this;
    VariantInit(this);
    return S_OK;
  }
  HRESULT ChangeType(VARTYPE vtNew, const VARIANT* pSrc = nullptr) noexcept {
    return VariantChangeType(this, pSrc ? pSrc : this, 0, vtNew);
  }

 private:
  void InternalCopy(const VARIANT* pSrc) {
    HRESULT hr = VariantCopy(this, pSrc);
    if (FAILED(hr)) {
      // Whatever is still held must be freed before vt changes, as VT_ERROR owns nothing and a
      // later clear would not release it.
      VariantClear(this);
      vt = VT_ERROR;
      scode = hr;
    }
  }
  void SetString(LPCOLESTR s) {
    VariantClear(this);
    vt = VT_BSTR;
    bstrVal = nullptr;
    // A null s leaves VT_BSTR with a null string; only a failed allocation becomes VT_ERROR.
    if (s && !(bstrVal = SysAllocString(s))) {
      vt = VT_ERROR;
      scode = E_OUTOFMEMORY;
    }
  }
};
