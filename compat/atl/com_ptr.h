// Smart interface pointers: CComPtr holds one reference; CComQIPtr also takes other interfaces
// by QueryInterface.
#pragma once

#include <cstddef>
#include <type_traits>
#include <memory>
#include <utility>

#include "compat/com/runtime.h"
#include "compat/com/unknown.h"

// Owns one COM reference per non-null pointer and balances it through AddRef and Release.
// Construction or assignment from a raw pointer adds a reference, moves and Attach take over an
// existing one, and Detach gives it up without releasing. CComQIPtr builds on this: handed an
// IUnknown, it queries for its own interface and keeps the reference that the query returned.
template <class T>
class CComPtr {
 public:
  CComPtr() noexcept : p(nullptr) {}
  CComPtr(std::nullptr_t) noexcept : p(nullptr) {}
  CComPtr(T* lp) noexcept : p(lp) {
    if (p) p->AddRef();
  }
  CComPtr(const CComPtr& lp) noexcept : CComPtr(lp.p) {}
  CComPtr(CComPtr&& lp) noexcept : p(lp.p) { lp.p = nullptr; }
  ~CComPtr() {
    if (p) p->Release();
  }

  CComPtr& operator=(T* lp) noexcept {
    if (p != lp) {
      // The new object is referenced before the old one is released, since the old one may hold
      // the last other reference to it. Release runs after p is set, so code it triggers finds the
      // new value here.
      if (lp) lp->AddRef();
      T* old = p;
      p = lp;
      if (old) old->Release();
    }
    return *this;
  }
  CComPtr& operator=(const CComPtr& lp) noexcept { return *this = lp.p; }
  CComPtr& operator=(CComPtr&& lp) noexcept {
    // The overloaded operator& would give a T**, so the address of lp itself has to come from
    // std::addressof.
    if (this != std::addressof(lp)) {
      T* old = p;
      p = lp.p;
      lp.p = nullptr;
      if (old) old->Release();
    }
    return *this;
  }
  CComPtr& operator=(std::nullptr_t) noexcept {
    Release();
    return *this;
  }

  operator T*() const noexcept { return p; }
  T& operator*() const { return *p; }
  T* operator->() const noexcept { return p; }
  // For out-arguments: the pointer must be empty, or its reference is lost.
  T** operator&() noexcept { return &p; }
  bool operator!() const noexcept { return p == nullptr; }
  bool operator==(T* pT) const noexcept { return p == pT; }
  bool operator!=(T* pT) const noexcept { return p != pT; }
  bool operator<(T* pT) const noexcept { return p < pT; }

  void Release() noexcept {
    T* old = p;
    p = nullptr;
    if (old) old->Release();
  }
  // Adds no reference: the caller's own reference to p2 passes to this pointer.
  void Attach(T* p2) noexcept {
    T* old = p;
    p = p2;
    if (old) old->Release();
  }
  T* Detach() noexcept {
    T* pt = p;
    p = nullptr;
    return pt;
  }
  HRESULT CopyTo(T** ppT) const noexcept {
    if (!ppT) return E_POINTER;
    *ppT = p;
    if (p) p->AddRef();
    return S_OK;
  }
  template <class Q>
  HRESULT QueryInterface(Q** pp) const noexcept {
    if (!pp) return E_POINTER;
    *pp = nullptr;
    if (!p) return E_POINTER;
    return p->QueryInterface(Q::kIid, reinterpret_cast<void**>(pp));
  }
  // Same object: the IUnknown of both compared.
  bool IsEqualObject(IUnknown* pOther) const noexcept {
    if (!p && !pOther) return true;
    if (!p || !pOther) return false;
    IUnknown* a = nullptr;
    IUnknown* b = nullptr;
    // COM requires one object to return the same pointer for every IUnknown query, so comparing
    // the two results settles identity even when the interfaces differ.
    p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a));
    pOther->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b));
    bool same = a && a == b;
    if (a) a->Release();
    if (b) b->Release();
    return same;
  }
  HRESULT CoCreateInstance(REFCLSID rclsid, LPUNKNOWN pUnkOuter = nullptr, DWORD dwClsContext = CLSCTX_ALL) noexcept {
    // The new pointer is written straight into p, so a reference still held there would be lost.
    Release();
    return ::CoCreateInstance(rclsid, pUnkOuter, dwClsContext, T::kIid, reinterpret_cast<void**>(&p));
  }

  T* p;
};

template <class T, const IID* piid = &T::kIid>
class CComQIPtr : public CComPtr<T> {
 public:
  CComQIPtr() noexcept = default;
  CComQIPtr(std::nullptr_t) noexcept {}
  CComQIPtr(T* lp) noexcept : CComPtr<T>(lp) {}
  CComQIPtr(const CComQIPtr& lp) noexcept : CComPtr<T>(lp.p) {}
  // With T as IUnknown this would redeclare the T* constructor, hence the constraint.
  CComQIPtr(IUnknown* lp) noexcept
    requires(!std::is_same_v<T, IUnknown>)
  {
    if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&this->p));
  }
  CComQIPtr& operator=(T* lp) noexcept {
    CComPtr<T>::operator=(lp);
    return *this;
  }
  CComQIPtr& operator=(const CComQIPtr& lp) noexcept {
    CComPtr<T>::operator=(lp.p);
    return *this;
  }
  CComQIPtr& operator=(IUnknown* lp) noexcept
    requires(!std::is_same_v<T, IUnknown>)
  {
    T* q = nullptr;
    if (lp) lp->QueryInterface(*piid, reinterpret_cast<void**>(&q));
    // q already carries the query's reference, so it is attached rather than assigned, which would
    // count it twice. A null lp leaves q null and empties this pointer.
    this->Attach(q);
    return *this;
  }
};
