// Enumerators over an array of elements (IEnumVARIANT and the like), with copy policies.
#pragma once

#include <new>

#include "compat/atl/com_object.h"
#include "compat/atl/com_ptr.h"
#include "compat/atl/object_root.h"
#include "compat/com/variant.h"

// Hands out an array of elements through a cursor, with the copy policy deciding how an element is
// initialised, copied and destroyed. Init sets the range and records whether the enumerator owns
// the array; Next, Skip and Reset then move m_iter between m_begin and m_end. CComEnum adds
// reference counting and the interface map, and its Clone shares the array instead of copying it.
// The elements must therefore outlive each cursor over them, which is what m_spUnk is held for.
template <class T>
class _Copy;

template <>
class _Copy<VARIANT> {
 public:
  static HRESULT copy(VARIANT* p1, const VARIANT* p2) {
    // VariantCopy clears its destination first, so an uninitialised caller's slot must be made a
    // valid empty VARIANT beforehand.
    VariantInit(p1);
    return VariantCopy(p1, p2);
  }
  static void init(VARIANT* p) { VariantInit(p); }
  static void destroy(VARIANT* p) { VariantClear(p); }
};

enum CComEnumFlags {
  AtlFlagNoCopy = 0,  // the data belong to pUnk (or outlive the enumerator)
  // The value equals BitOwn: the destructor destroys the elements and calls delete[], so the array
  // must come from new[].
  AtlFlagTakeOwnership = 2,
  AtlFlagCopy = 3,  // the enumerator keeps its own copy
};

template <class Base, const IID* piid, class T, class Copy>
class CComEnumImpl : public Base {
 public:
  CComEnumImpl() = default;
  ~CComEnumImpl() {
    if (m_dwFlags & BitOwn) {
      for (T* p = m_begin; p != m_end; ++p) Copy::destroy(p);
      delete[] m_begin;
    }
  }

  HRESULT Next(ULONG celt, T* rgelt, ULONG* pceltFetched) override {
    if (pceltFetched) *pceltFetched = 0;
    // The count may be left out only when at most one element is asked for, since the result code
    // then tells whether it came.
    if (!rgelt || (celt > 1 && !pceltFetched)) return E_POINTER;
    if (!m_begin || !m_end || !m_iter) return E_FAIL;
    ULONG n = 0;
    HRESULT hr = S_OK;
    while (n < celt && m_iter != m_end) {
      hr = Copy::copy(&rgelt[n], m_iter);
      if (FAILED(hr)) {
        // The caller gets no partial result on failure, so the elements already copied out are
        // released here.
        for (ULONG i = 0; i < n; ++i) Copy::destroy(&rgelt[i]);
        n = 0;
        break;
      }
      ++n;
      ++m_iter;
    }
    if (pceltFetched) *pceltFetched = n;
    if (FAILED(hr)) return hr;
    // With three elements left, a request for five copies three and returns S_FALSE; a request for
    // three returns S_OK.
    return n == celt ? S_OK : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    size_t left = size_t(m_end - m_iter);
    // Comparing with what is left keeps the cursor from passing m_end. Skipping exactly the
    // remaining elements is still S_OK.
    if (celt > left) {
      m_iter = m_end;
      return S_FALSE;
    }
    m_iter += celt;
    return S_OK;
  }
  HRESULT Reset() override {
    m_iter = m_begin;
    return S_OK;
  }

  // Over [begin, end). With AtlFlagCopy the enumerator copies the elements; otherwise it keeps
  // pUnk alive for as long as it uses them.
  HRESULT Init(T* begin, T* end, IUnknown* pUnk, CComEnumFlags flags = AtlFlagNoCopy) {
    if (flags == AtlFlagCopy) {
      size_t n = size_t(end - begin);
      T* copy = new (std::nothrow) T[n ? n : 1];
      if (!copy) return E_OUTOFMEMORY;
      // Every slot is initialised before the first copy, so the failure path can destroy all n,
      // including those not yet reached.
      for (size_t i = 0; i < n; ++i) Copy::init(&copy[i]);
      for (size_t i = 0; i < n; ++i) {
        HRESULT hr = Copy::copy(&copy[i], &begin[i]);
        if (FAILED(hr)) {
          for (size_t j = 0; j < n; ++j) Copy::destroy(&copy[j]);
          delete[] copy;
          return hr;
        }
      }
      m_begin = copy;
      m_end = copy + n;
      m_dwFlags = BitOwn | BitCopy;
    } else {
      m_begin = begin;
      m_end = end;
      m_dwFlags = (DWORD(flags) & DWORD(BitOwn)) ? DWORD(BitOwn) : 0;
    }
    m_iter = m_begin;
    m_spUnk = pUnk;
    return S_OK;
  }

  T* m_begin = nullptr;
  T* m_end = nullptr;
  T* m_iter = nullptr;
  DWORD m_dwFlags = 0;
  CComPtr<IUnknown> m_spUnk;

 protected:
  static constexpr DWORD BitCopy = 1;
  static constexpr DWORD BitOwn = 2;
};

template <class Base, const IID* piid, class T, class Copy, class ThreadModel = CComObjectThreadModel>
class CComEnum : public CComEnumImpl<Base, piid, T, Copy>, public CComObjectRootEx<ThreadModel> {
 public:
  typedef CComEnum<Base, piid, T, Copy, ThreadModel> _CComEnum;
  typedef CComEnumImpl<Base, piid, T, Copy> _CComEnumBase;

  BEGIN_COM_MAP(_CComEnum)
  COM_INTERFACE_ENTRY_IID(*piid, _CComEnumBase)
  END_COM_MAP()

  // A second cursor over the same elements, which keeps them alive.
  HRESULT Clone(Base** ppEnum) override {
    if (!ppEnum) return E_POINTER;
    *ppEnum = nullptr;
    CComObject<_CComEnum>* p = nullptr;
    HRESULT hr = CComObject<_CComEnum>::CreateInstance(&p);
    if (FAILED(hr)) return hr;
    // Without an m_spUnk the clone holds this enumerator, whose destructor could otherwise free an
    // array the clone still reads.
    IUnknown* owner = this->m_spUnk ? static_cast<IUnknown*>(this->m_spUnk) : this->GetUnknown();
    hr = p->Init(this->m_begin, this->m_end, owner, AtlFlagNoCopy);
    if (SUCCEEDED(hr)) {
      // Init put the clone's cursor at the start, so the current position is carried over
      // afterwards.
      p->m_iter = this->m_iter;
      hr = p->_InternalQueryInterface(*piid, reinterpret_cast<void**>(ppEnum));
    }
    // The clone starts with a count of 0 and the query takes its first reference, so on failure
    // nobody holds it and it is deleted directly.
    if (FAILED(hr)) delete p;
    return hr;
  }
};
