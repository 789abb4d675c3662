// In-process class objects the process offers to COM activation, revoked when this goes.
#pragma once

#include <vector>

#include "compat/atl/atl.h"

namespace haulhost {

class ClassRegistrations {
 public:
  ClassRegistrations() = default;
  ~ClassRegistrations() { RevokeAll(); }
  ClassRegistrations(const ClassRegistrations&) = delete;
  ClassRegistrations& operator=(const ClassRegistrations&) = delete;

  // Offers T's class factory under T's CLSID.
  template <class T>
  HRESULT Add() {
    CComPtr<IUnknown> factory;
    HRESULT hr = T::_ClassFactoryCreatorClass::CreateInstance(
        reinterpret_cast<void*>(&T::_CreatorClass::CreateInstance), IID_IUnknown,
        reinterpret_cast<void**>(&factory));
    if (FAILED(hr)) return hr;
    DWORD cookie = 0;
    hr = CoRegisterClassObject(T::GetObjectCLSID(), factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE,
                               &cookie);
    if (SUCCEEDED(hr)) cookies_.push_back(cookie);
    return hr;
  }

  void RevokeAll() {
    for (DWORD c : cookies_) CoRevokeClassObject(c);
    cookies_.clear();
  }

 private:
  std::vector<DWORD> cookies_;
};

// The descriptor, media-format and name/value components.
HRESULT RegisterHostComponents(ClassRegistrations& registrations);

}  // namespace haulhost
