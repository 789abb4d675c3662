// CComSafeArray: an owned one-dimensional SAFEARRAY of T. The array stays locked while it is
// held, so GetAt gives a reference into it. Failures of the constructors and of Resize and Add
// raise CAtlException; the other operations return an HRESULT.
#pragma once

#include <type_traits>

#include "compat/atl/atl_exception.h"
#include "compat/com/dispatch.h"
#include "compat/com/safearray.h"
#include "compat/com/variant.h"

// Declared without a body, so an element type that has no specialization below fails to compile.
template <class T>
struct _ATL_AutomationType;
#define ATL_AUTOMATION_TYPE(T, vartype) \
  template <>                           \
  struct _ATL_AutomationType<T> {       \
    static constexpr VARTYPE type = vartype; \
  };
ATL_AUTOMATION_TYPE(CHAR, VT_I1)
ATL_AUTOMATION_TYPE(BYTE, VT_UI1)
ATL_AUTOMATION_TYPE(SHORT, VT_I2)
ATL_AUTOMATION_TYPE(USHORT, VT_UI2)
ATL_AUTOMATION_TYPE(LONG, VT_I4)
ATL_AUTOMATION_TYPE(ULONG, VT_UI4)
ATL_AUTOMATION_TYPE(LONGLONG, VT_I8)
ATL_AUTOMATION_TYPE(ULONGLONG, VT_UI8)
ATL_AUTOMATION_TYPE(FLOAT, VT_R4)
ATL_AUTOMATION_TYPE(DOUBLE, VT_R8)
ATL_AUTOMATION_TYPE(BSTR, VT_BSTR)
ATL_AUTOMATION_TYPE(VARIANT, VT_VARIANT)
ATL_AUTOMATION_TYPE(IUnknown*, VT_UNKNOWN)
ATL_AUTOMATION_TYPE(IDispatch*, VT_DISPATCH)
#undef ATL_AUTOMATION_TYPE

template <class T, VARTYPE _vartype = _ATL_AutomationType<T>::type>
class CComSafeArray {
 public:
  CComSafeArray() noexcept : m_psa(nullptr) {}
  // m_psa starts null because Create calls Destroy, which reads it. The destructor does not run
  // when this throws, but a failed Create holds nothing.
  explicit CComSafeArray(ULONG ulCount, LONG lLBound = 0) : m_psa(nullptr) {
    HRESULT hr = Create(ulCount, lLBound);
    if (FAILED(hr)) AtlThrow(hr);
  }
  // A copy of psaSrc.
  explicit CComSafeArray(const SAFEARRAY* psaSrc) : m_psa(nullptr) {
    HRESULT hr = CopyFrom(psaSrc);
    if (FAILED(hr)) AtlThrow(hr);
  }
  CComSafeArray(const CComSafeArray& other) : CComSafeArray(other.m_psa) {}
  CComSafeArray& operator=(const CComSafeArray& other) {
    if (this != &other) {
      HRESULT hr = CopyFrom(other.m_psa);
      if (FAILED(hr)) AtlThrow(hr);
    }
    return *this;
  }
  ~CComSafeArray() { Destroy(); }

  HRESULT Create(ULONG ulCount = 0, LONG lLBound = 0) noexcept {
    Destroy();
    SAFEARRAY* psa = SafeArrayCreateVector(_vartype, lLBound, ulCount);
    if (!psa) return E_OUTOFMEMORY;
    return Hold(psa);
  }
  HRESULT Destroy() noexcept {
    if (!m_psa) return S_OK;
    // Drops the lock taken by Hold, as SafeArrayDestroy refuses a locked array.
    SafeArrayUnlock(m_psa);
    HRESULT hr = SafeArrayDestroy(m_psa);
    m_psa = nullptr;
    return hr;
  }
  // Takes psaSrc over; it must hold elements of this type.
  HRESULT Attach(SAFEARRAY* psaSrc) noexcept {
    if (!psaSrc) return E_INVALIDARG;
    VARTYPE vt = VT_EMPTY;
    if (SafeArrayGetDim(psaSrc) != 1 || FAILED(SafeArrayGetVartype(psaSrc, &vt)) || vt != _vartype)
      return E_INVALIDARG;
    // From here psaSrc belongs to this object even on failure, as Hold destroys an array it cannot
    // lock. When a check above fails, the caller still owns it and the held array is untouched.
    Destroy();
    return Hold(psaSrc);
  }
  SAFEARRAY* Detach() noexcept {
    SAFEARRAY* psa = m_psa;
    if (psa) SafeArrayUnlock(psa);
    m_psa = nullptr;
    return psa;
  }
  HRESULT CopyFrom(const SAFEARRAY* psaSrc) noexcept {
    if (!psaSrc) return E_INVALIDARG;
    VARTYPE vt = VT_EMPTY;
    SAFEARRAY* src = const_cast<SAFEARRAY*>(psaSrc);
    if (SafeArrayGetDim(src) != 1 || FAILED(SafeArrayGetVartype(src, &vt)) || vt != _vartype) return E_INVALIDARG;
    // The copy is made before Destroy, so a failed copy keeps the held array, and copying from the
    // object's own array works.
    SAFEARRAY* copy = nullptr;
    HRESULT hr = SafeArrayCopy(src, &copy);
    if (FAILED(hr)) return hr;
    Destroy();
    return Hold(copy);
  }
  HRESULT CopyTo(SAFEARRAY** ppArray) const noexcept {
    if (!ppArray) return E_POINTER;
    *ppArray = nullptr;
    if (!m_psa) return E_INVALIDARG;
    return SafeArrayCopy(m_psa, ppArray);
  }

  ULONG GetCount() const noexcept { return m_psa ? m_psa->rgsabound[0].cElements : 0; }
  LONG GetLowerBound() const noexcept { return m_psa ? m_psa->rgsabound[0].lLbound : 0; }
  LONG GetUpperBound() const noexcept {
    // Computed in 64 bits, since LONG plus ULONG would be unsigned. Three elements from 1 give 3;
    // no elements from 0 give -1.
    return m_psa ? LONG(int64_t(m_psa->rgsabound[0].lLbound) + m_psa->rgsabound[0].cElements - 1) : -1;
  }
  VARTYPE GetType() const noexcept { return _vartype; }
  UINT GetDimensions() const noexcept { return m_psa ? 1 : 0; }
  bool IsSizable() const noexcept { return m_psa && !(m_psa->fFeatures & FADF_FIXEDSIZE); }

  // The element at index lIndex (counted from the lower bound); a bad index raises
  // CAtlException(DISP_E_BADINDEX).
  T& GetAt(LONG lIndex) const {
    if (!m_psa) AtlThrow(E_UNEXPECTED);
    // Widened so that the subtraction cannot overflow. With lower bound 2, index 5 is offset 3 and
    // needs at least 4 elements.
    int64_t offset = int64_t(lIndex) - m_psa->rgsabound[0].lLbound;
    if (offset < 0 || offset >= int64_t(m_psa->rgsabound[0].cElements)) AtlThrow(DISP_E_BADINDEX);
    // Direct use of pvData relies on the lock taken in Hold. The reference is good until the array
    // is resized, replaced or destroyed.
    return static_cast<T*>(m_psa->pvData)[offset];
  }
  T& operator[](LONG lIndex) const { return GetAt(lIndex); }

  // Stores a copy of t (bCopy) or takes t over.
  HRESULT SetAt(LONG lIndex, const T& t, BOOL bCopy = TRUE) {
    if (!m_psa) return E_UNEXPECTED;
    int64_t offset = int64_t(lIndex) - m_psa->rgsabound[0].lLbound;
    if (offset < 0 || offset >= int64_t(m_psa->rgsabound[0].cElements)) return DISP_E_BADINDEX;
    T& slot = static_cast<T*>(m_psa->pvData)[offset];
    // BSTR is itself a pointer type, so it must be tested before the interface pointer branch.
    if constexpr (std::is_same_v<T, BSTR>) {
      BSTR value = t;
      if (bCopy && t) {
        // Copying by byte length keeps embedded nulls. It is done before the old string is freed,
        // so a failed allocation leaves the slot as it was.
        value = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(t), SysStringByteLen(t));
        if (!value) return E_OUTOFMEMORY;
      }
      SysFreeString(slot);
      slot = value;
    } else if constexpr (std::is_same_v<T, VARIANT>) {
      if (bCopy) {
        HRESULT hr = VariantCopy(&slot, &t);
        if (FAILED(hr)) return hr;
      } else {
        HRESULT hr = VariantClear(&slot);
        if (FAILED(hr)) return hr;
        // A bitwise move: the array now owns what t refers to, so the caller must not clear it.
        slot = t;
      }
    } else if constexpr (std::is_pointer_v<T>) {
      // AddRef comes before Release, so storing a copy of the pointer already in the slot cannot
      // destroy the object.
      if (t && bCopy) t->AddRef();
      T old = slot;
      slot = t;
      if (old) old->Release();
    } else {
      slot = t;
    }
    return S_OK;
  }

  HRESULT Resize(ULONG ulCount, LONG lLBound = 0) {
    if (!m_psa) return Create(ulCount, lLBound);
    SAFEARRAYBOUND b{ulCount, lLBound};
    // SafeArrayRedim refuses a locked array. The lock is taken again before a failure is raised,
    // so the one unlock in Destroy or Detach still has its match.
    SafeArrayUnlock(m_psa);
    HRESULT hr = SafeArrayRedim(m_psa, &b);
    SafeArrayLock(m_psa);
    if (FAILED(hr)) AtlThrow(hr);
    return S_OK;
  }
  // Appends a copy of t (bCopy) or t itself.
  HRESULT Add(const T& t, BOOL bCopy = TRUE) {
    if (!m_psa) {
      HRESULT hr = Create();
      if (FAILED(hr)) AtlThrow(hr);
    }
    ULONG count = GetCount();
    // Passed on to Resize, whose default would set the lower bound to 0. With 3 elements from 1,
    // the array grows to 4 and t goes to index 4.
    LONG lb = GetLowerBound();
    Resize(count + 1, lb);
    HRESULT hr = SetAt(LONG(int64_t(lb) + count), t, bCopy);
    if (FAILED(hr)) {
      Resize(count, lb);
      AtlThrow(hr);
    }
    return S_OK;
  }

  operator const SAFEARRAY*() const noexcept { return m_psa; }
  operator SAFEARRAY*() const noexcept { return m_psa; }
  // An array stored through this pointer must already be locked once, as Destroy and Detach each
  // unlock what they find.
  SAFEARRAY** GetSafeArrayPtr() noexcept { return &m_psa; }

  // Null, or an array this object owns and has locked once.
  SAFEARRAY* m_psa;

 private:
  // Takes ownership in both outcomes: psa is kept locked, or destroyed. It overwrites m_psa, so
  // callers let go of the held array first.
  HRESULT Hold(SAFEARRAY* psa) noexcept {
    HRESULT hr = SafeArrayLock(psa);
    if (FAILED(hr)) {
      SafeArrayDestroy(psa);
      return hr;
    }
    m_psa = psa;
    return S_OK;
  }
};
