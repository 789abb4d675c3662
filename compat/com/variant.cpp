/*
 * Manages the life of VARIANT values: initialising, clearing, copying, following references and
 * comparing. The tag vt decides whether the payload is owned, how it is duplicated and how wide a
 * read through a reference is, so tags are validated before clearing, copying or dereferencing.
 * VariantCopyInd first gets a borrowed view from DerefVariant, then lets VariantCopy turn it into
 * an owned value. Clearing, or copying into, a variant reads its old tag, so it must have been
 * initialised before.
 */
#include "compat/com/variant.h"

#include <cstring>

#include "compat/com/dispatch.h"
#include "compat/com/variant_types.h"

// Frees nothing, so calling it on a variant that still owns a string, array or interface leaks
// that.
void VariantInit(VARIANTARG* pvarg) {
  if (!pvarg) return;
  pvarg->vt = VT_EMPTY;
  pvarg->wReserved1 = pvarg->wReserved2 = pvarg->wReserved3 = 0;
  // llVal spans the whole 8-byte payload, so every pointer member reads as null afterwards.
  pvarg->llVal = 0;
}

HRESULT VariantClear(VARIANTARG* pvarg) {
  if (!pvarg) return E_INVALIDARG;
  VARTYPE vt = pvarg->vt;
  if (!compat::detail::IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
  // A by-reference payload belongs to someone else; only the pointer is forgotten.
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(pvarg->parray);
      // Returning before VariantInit keeps a locked array attached to its variant, so it can be
      // cleared again after unlocking.
      if (FAILED(hr)) return hr;
    } else if (vt == VT_BSTR) {
      SysFreeString(pvarg->bstrVal);
    } else if (vt == VT_UNKNOWN || vt == VT_DISPATCH) {
      if (pvarg->punkVal) pvarg->punkVal->Release();
    }
  }
  VariantInit(pvarg);
  return S_OK;
}

namespace compat::detail {

bool IsValidVariantType(VARTYPE vt) {
  if (vt & (VT_VECTOR | VT_RESERVED)) return false;
  VARTYPE base = vt & VT_TYPEMASK;
  // For arrays the element type alone decides, with or without VT_BYREF.
  if (vt & VT_ARRAY) return IsArrayElementType(base);
  switch (base) {
    case VT_EMPTY:
    case VT_NULL:
      // Empty and null have no payload that a reference could point to.
      return !(vt & VT_BYREF);
    case VT_VARIANT:
      // A VARIANT can refer to another one but cannot contain one by value.
      return (vt & VT_BYREF) != 0;
    case VT_I2:
    case VT_I4:
    case VT_R4:
    case VT_R8:
    case VT_CY:
    case VT_DATE:
    case VT_BSTR:
    case VT_DISPATCH:
    case VT_ERROR:
    case VT_BOOL:
    case VT_UNKNOWN:
    case VT_I1:
    case VT_UI1:
    case VT_UI2:
    case VT_UI4:
    case VT_I8:
    case VT_UI8:
    case VT_INT:
    case VT_UINT:
      return true;
    default:
      return false;
  }
}

bool IsArrayElementType(VARTYPE base) { return ArrayElementSize(base) != 0; }

}  // namespace compat::detail

HRESULT VariantCopy(VARIANTARG* pvargDest, const VARIANTARG* pvargSrc) {
  if (!pvargDest || !pvargSrc) return E_INVALIDARG;
  // Without this test the source would be cleared before it is read.
  if (pvargDest == pvargSrc) return S_OK;
  if (!compat::detail::IsValidVariantType(pvargSrc->vt)) return DISP_E_BADVARTYPE;
  // From here on a failure leaves the destination VT_EMPTY, since its old value is already gone.
  HRESULT hr = VariantClear(pvargDest);
  if (FAILED(hr)) return hr;
  // The bitwise copy still shares the source's pointers. The branches below replace or AddRef what
  // must be owned, and the destination is written only once that has succeeded.
  VARIANT copy = *pvargSrc;
  VARTYPE vt = pvargSrc->vt;
  if (!(vt & VT_BYREF)) {
    if (vt & VT_ARRAY) {
      hr = SafeArrayCopy(pvargSrc->parray, &copy.parray);
      if (FAILED(hr)) return hr;
    } else if (vt == VT_BSTR && pvargSrc->bstrVal) {
      // Copying by byte count keeps embedded nulls and odd byte lengths. A null BSTR skips this
      // branch and stays null.
      copy.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(pvargSrc->bstrVal),
                                           SysStringByteLen(pvargSrc->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((vt == VT_UNKNOWN || vt == VT_DISPATCH) && pvargSrc->punkVal) {
      pvargSrc->punkVal->AddRef();
    }
  }
  *pvargDest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* pvarDest, const VARIANTARG* pvargSrc) {
  if (!pvarDest || !pvargSrc) return E_INVALIDARG;
  if (!(pvargSrc->vt & VT_BYREF)) return VariantCopy(pvarDest, pvargSrc);
  // The view borrows the source's pointers and must not be cleared.
  VARIANT view;
  HRESULT hr = compat::detail::DerefVariant(pvargSrc, &view);
  if (FAILED(hr)) return hr;
  VARIANT copy;
  VariantInit(&copy);
  hr = VariantCopy(&copy, &view);
  if (FAILED(hr)) return hr;
  // pvarDest may be pvargSrc: the value was copied out before the destination is cleared.
  hr = VariantClear(pvarDest);
  if (FAILED(hr)) {
    // The copy never reached the destination, so its resources are released here.
    VariantClear(&copy);
    return hr;
  }
  *pvarDest = copy;
  return S_OK;
}

namespace compat::detail {

// Makes a shallow by-value view of src. It owns nothing: it holds only while the source does, and
// must be copied with VariantCopy to outlive it.
HRESULT DerefVariant(const VARIANT* src, VARIANT* view) {
  VariantInit(view);
  VARTYPE vt = src->vt;
  if (!IsValidVariantType(vt)) return DISP_E_BADVARTYPE;
  if (!(vt & VT_BYREF)) {
    *view = *src;
    return S_OK;
  }
  if (!src->byref) return E_INVALIDARG;
  // For example 0x4003 (VT_BYREF with VT_I4) becomes 3, VT_I4.
  VARTYPE base = vt & ~VT_BYREF;
  if (base == VT_VARIANT) {
    const VARIANT* inner = src->pvarVal;
    // A reference to a reference is not a value.
    if (inner->vt & VT_BYREF) return DISP_E_BADVARTYPE;
    if (!IsValidVariantType(inner->vt)) return DISP_E_BADVARTYPE;
    *view = *inner;
    return S_OK;
  }
  view->vt = base;
  if (base & VT_ARRAY) {
    view->parray = *src->pparray;
    return S_OK;
  }
  switch (base) {
    case VT_I1:
    case VT_UI1:
      // Types of the same width share one read, because the bits are the same and view->vt keeps
      // their meaning.
      view->bVal = *src->pbVal;
      break;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      view->iVal = *src->piVal;
      break;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      view->lVal = *src->plVal;
      break;
    case VT_R4:
      view->fltVal = *src->pfltVal;
      break;
    case VT_I8:
    case VT_UI8:
    case VT_CY:
      view->llVal = *src->pllVal;
      break;
    case VT_R8:
    case VT_DATE:
      view->dblVal = *src->pdblVal;
      break;
    case VT_BSTR:
      view->bstrVal = *src->pbstrVal;
      break;
    case VT_UNKNOWN:
    case VT_DISPATCH:
      view->punkVal = *src->ppunkVal;
      break;
    default:
      return DISP_E_BADVARTYPE;
  }
  return S_OK;
}

}  // namespace compat::detail

namespace compat {

bool VariantValuesEqual(const VARIANT& a, const VARIANT& b) noexcept {
  if (a.vt != b.vt) return false;
  if (a.vt & (VT_BYREF | VT_ARRAY)) return a.byref == b.byref;
  switch (a.vt) {
    case VT_EMPTY:
    case VT_NULL:
      return true;
    case VT_BSTR: {
      const UINT size = SysStringByteLen(a.bstrVal);
      // The size test makes a null BSTR equal to an empty one and keeps memcmp away from null
      // pointers.
      return size == SysStringByteLen(b.bstrVal) && (size == 0 || std::memcmp(a.bstrVal, b.bstrVal, size) == 0);
    }
    case VT_R4:
      // Floating-point comparison, so a NaN is not equal even to itself, while 0 and -0 are equal.
      return a.fltVal == b.fltVal;
    case VT_R8:
    case VT_DATE:
      return a.dblVal == b.dblVal;
    case VT_I1:
    case VT_UI1:
      return a.bVal == b.bVal;
    case VT_I2:
    case VT_UI2:
    case VT_BOOL:
      // Booleans are compared by their raw 16 bits: 1 and -1 both convert as true but are not
      // equal here.
      return a.iVal == b.iVal;
    case VT_I4:
    case VT_UI4:
    case VT_INT:
    case VT_UINT:
    case VT_ERROR:
      return a.lVal == b.lVal;
    default:
      // 64-bit values and interface pointers.
      return a.llVal == b.llVal;
  }
}

}  // namespace compat
