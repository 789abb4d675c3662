// The class factory and the class's creation and registration face (CComCoClass).
#pragma once

#include "compat/atl/com_object.h"
#include "compat/atl/module.h"
#include "compat/atl/object_root.h"

class CComClassFactory : public IClassFactory, public CComObjectRootEx<CComGlobalsThreadModel> {
 public:
  BEGIN_COM_MAP(CComClassFactory)
  COM_INTERFACE_ENTRY(IClassFactory)
  END_COM_MAP()

  HRESULT CreateInstance(LPUNKNOWN pUnkOuter, REFIID riid, void** ppvObj) override {
    if (!ppvObj) return E_POINTER;
    *ppvObj = nullptr;
    // An aggregated object is handed to its outer object as its own unknown only.
    if (pUnkOuter && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
    if (!m_pfnCreateInstance) return E_UNEXPECTED;
    return m_pfnCreateInstance(pUnkOuter, riid, ppvObj);
  }
  HRESULT LockServer(BOOL fLock) override {
    if (fLock)
      compat::atl_detail::LockModule();
    else
      compat::atl_detail::UnlockModule();
    return S_OK;
  }
  // The creation function, handed over by the creator of the factory.
  void SetVoid(void* pv) { m_pfnCreateInstance = reinterpret_cast<_ATL_CREATORFUNC*>(pv); }

  _ATL_CREATORFUNC* m_pfnCreateInstance = nullptr;
};

#define DECLARE_CLASSFACTORY() \
 public:                       \
  typedef ::CComCreator<::CComObjectCached<::CComClassFactory>> _ClassFactoryCreatorClass;

template <class T, const CLSID* pclsid = &CLSID_NULL>
class CComCoClass {
 public:
  DECLARE_CLASSFACTORY()
  DECLARE_AGGREGATABLE(T)

  static const CLSID& GetObjectCLSID() { return *pclsid; }
  static LPCOLESTR GetObjectDescription() { return nullptr; }

  // A new object (aggregated into punkOuter when given) asked for Q.
  template <class Q>
  static HRESULT CreateInstance(IUnknown* punkOuter, Q** pp) {
    return T::_CreatorClass::CreateInstance(punkOuter, Q::kIid, reinterpret_cast<void**>(pp));
  }
  template <class Q>
  static HRESULT CreateInstance(Q** pp) {
    return T::_CreatorClass::CreateInstance(nullptr, Q::kIid, reinterpret_cast<void**>(pp));
  }
};
