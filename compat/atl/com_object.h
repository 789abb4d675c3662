// The COM object templates: the plain object, the cached one (class factories), the aggregated
// object with its contained part, and the creators that make them.
#pragma once

#include <cstdint>
#include <new>

#include "compat/atl/module.h"
#include "compat/atl/object_root.h"

namespace compat::atl_detail {
inline void LockModule() {
  if (_pAtlModule) _pAtlModule->Lock();
}
inline void UnlockModule() {
  if (_pAtlModule) _pAtlModule->Unlock();
}

// A new T made with pv, or null when it cannot be made.
template <class T>
T* NewObject(void* pv) {
  try {
    return new T(pv);
  } catch (...) {
    return nullptr;
  }
}

// The steps from a new object to a usable one: its lock, then FinalConstruct, with the object
// held throughout. A failure is the caller's to clean up.
template <class T>
HRESULT Construct(T* p, void* pv) {
  p->SetVoid(pv);
  p->InternalFinalConstructAddRef();
  HRESULT hr = p->_AtlInitialConstruct();
  if (SUCCEEDED(hr)) hr = p->FinalConstruct();
  if (SUCCEEDED(hr)) hr = p->_AtlFinalConstruct();
  p->InternalFinalConstructRelease();
  return hr;
}
}  // namespace compat::atl_detail

// An object that counts itself and locks the module while it lives.
template <class Base>
class CComObject : public Base {
 public:
  typedef Base _BaseClass;
  CComObject(void* = nullptr) { compat::atl_detail::LockModule(); }
  virtual ~CComObject() {
    this->m_dwRef = -(INT32_MAX / 2);
    this->FinalRelease();
    compat::atl_detail::UnlockModule();
  }
  ULONG AddRef() override { return this->InternalAddRef(); }
  ULONG Release() override {
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  HRESULT QueryInterface(REFIID iid, void** ppvObject) override { return this->_InternalQueryInterface(iid, ppvObject); }
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(Q::kIid, reinterpret_cast<void**>(pp));
  }

  // A new object with the count 0 (the caller takes the first reference), FinalConstruct done.
  static HRESULT CreateInstance(CComObject<Base>** pp);
};

template <class Base>
HRESULT CComObject<Base>::CreateInstance(CComObject<Base>** pp) {
  if (!pp) return E_POINTER;
  *pp = nullptr;
  auto* p = compat::atl_detail::NewObject<CComObject<Base>>(nullptr);
  if (!p) return E_OUTOFMEMORY;
  HRESULT hr = compat::atl_detail::Construct(p, nullptr);
  if (FAILED(hr)) {
    delete p;
    return hr;
  }
  *pp = p;
  return hr;
}

// A class factory kept in the object map: it locks the module only while someone outside the
// map holds it.
template <class Base>
class CComObjectCached : public Base {
 public:
  typedef Base _BaseClass;
  CComObjectCached(void* = nullptr) {}
  virtual ~CComObjectCached() {
    this->m_dwRef = -(INT32_MAX / 2);
    this->FinalRelease();
  }
  ULONG AddRef() override {
    ULONG l = this->InternalAddRef();
    if (l == 2) compat::atl_detail::LockModule();
    return l;
  }
  ULONG Release() override {
    ULONG l = this->InternalRelease();
    if (l == 0)
      delete this;
    else if (l == 1)
      compat::atl_detail::UnlockModule();
    return l;
  }
  HRESULT QueryInterface(REFIID iid, void** ppvObject) override { return this->_InternalQueryInterface(iid, ppvObject); }
};

// The inner part of an aggregated object: its interfaces count on, and ask, the outer object.
template <class Base>
class CComContainedObject : public Base {
 public:
  typedef Base _BaseClass;
  explicit CComContainedObject(void* pv) { this->m_pOuterUnknown = static_cast<IUnknown*>(pv); }
  ULONG AddRef() override { return this->OuterAddRef(); }
  ULONG Release() override { return this->OuterRelease(); }
  HRESULT QueryInterface(REFIID iid, void** ppvObject) override { return this->OuterQueryInterface(iid, ppvObject); }
  template <class Q>
  HRESULT QueryInterface(Q** pp) {
    return QueryInterface(Q::kIid, reinterpret_cast<void**>(pp));
  }
// It overrides only where Base declares it virtual (DECLARE_GET_CONTROLLING_UNKNOWN), so it
// cannot be marked override.
#if defined(__clang__)
#pragma clang diagnostic push
#pragma clang diagnostic ignored "-Winconsistent-missing-override"
#endif
  IUnknown* GetControllingUnknown() { return this->m_pOuterUnknown; }
#if defined(__clang__)
#pragma clang diagnostic pop
#endif
};

// An object aggregated into an outer one. Its own unknown (this) is what the outer object
// keeps: it counts the inner object's life and answers for the contained part's interfaces.
template <class contained>
class CComAggObject : public IUnknown,
                      public CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS> {
  typedef CComObjectRootEx<typename contained::_ThreadModel::ThreadModelNoCS> Root;

 public:
  typedef contained _BaseClass;
  explicit CComAggObject(void* pv) : m_contained(pv) { compat::atl_detail::LockModule(); }
  virtual ~CComAggObject() {
    this->m_dwRef = -(INT32_MAX / 2);
    FinalRelease();
    compat::atl_detail::UnlockModule();
  }

  HRESULT _AtlInitialConstruct() {
    HRESULT hr = m_contained._AtlInitialConstruct();
    if (SUCCEEDED(hr)) hr = Root::_AtlInitialConstruct();
    return hr;
  }
  HRESULT FinalConstruct() {
    Root::FinalConstruct();
    return m_contained.FinalConstruct();
  }
  HRESULT _AtlFinalConstruct() { return m_contained._AtlFinalConstruct(); }
  void FinalRelease() {
    Root::FinalRelease();
    m_contained.FinalRelease();
  }

  ULONG AddRef() override { return this->InternalAddRef(); }
  ULONG Release() override {
    ULONG l = this->InternalRelease();
    if (l == 0) delete this;
    return l;
  }
  HRESULT QueryInterface(REFIID iid, void** ppvObject) override {
    if (!ppvObject) return E_POINTER;
    *ppvObject = nullptr;
    if (iid == IID_IUnknown) {
      *ppvObject = static_cast<IUnknown*>(this);
      AddRef();
      return S_OK;
    }
    return m_contained._InternalQueryInterface(iid, ppvObject);
  }

  // A new aggregated object with the count 0, FinalConstruct done. pUnkOuter must not be null.
  static HRESULT CreateInstance(LPUNKNOWN pUnkOuter, CComAggObject<contained>** pp) {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (!pUnkOuter) return E_INVALIDARG;
    auto* p = compat::atl_detail::NewObject<CComAggObject<contained>>(pUnkOuter);
    if (!p) return E_OUTOFMEMORY;
    HRESULT hr = compat::atl_detail::Construct(p, nullptr);
    if (FAILED(hr)) {
      delete p;
      return hr;
    }
    *pp = p;
    return hr;
  }

  CComContainedObject<contained> m_contained;
};

// Makes a T1 with pv (the outer unknown for aggregated objects), runs FinalConstruct and asks it
// for riid. Any failure destroys the object and leaves *ppv null.
template <class T1>
class CComCreator {
 public:
  static HRESULT CreateInstance(void* pv, REFIID riid, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    T1* p = compat::atl_detail::NewObject<T1>(pv);
    if (!p) return E_OUTOFMEMORY;
    HRESULT hr = compat::atl_detail::Construct(p, pv);
    if (SUCCEEDED(hr)) hr = p->QueryInterface(riid, ppv);
    if (FAILED(hr)) {
      *ppv = nullptr;
      delete p;
    }
    return hr;
  }
};

// T1 without an outer object, T2 with one.
template <class T1, class T2>
class CComCreator2 {
 public:
  static HRESULT CreateInstance(void* pv, REFIID riid, LPVOID* ppv) {
    return pv == nullptr ? T1::CreateInstance(nullptr, riid, ppv) : T2::CreateInstance(pv, riid, ppv);
  }
};

template <HRESULT hr>
class CComFailCreator {
 public:
  static HRESULT CreateInstance(void*, REFIID, LPVOID* ppv) {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    return hr;
  }
};

#define DECLARE_AGGREGATABLE(x) \
 public:                        \
  typedef ::CComCreator2<::CComCreator<::CComObject<x>>, ::CComCreator<::CComAggObject<x>>> _CreatorClass;
#define DECLARE_NOT_AGGREGATABLE(x) \
 public:                            \
  typedef ::CComCreator2<::CComCreator<::CComObject<x>>, ::CComFailCreator<CLASS_E_NOAGGREGATION>> _CreatorClass;
#define DECLARE_ONLY_AGGREGATABLE(x) \
 public:                             \
  typedef ::CComCreator2<::CComFailCreator<E_FAIL>, ::CComCreator<::CComAggObject<x>>> _CreatorClass;
