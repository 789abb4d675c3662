// Export selector objects: host objects passed in the selector VARIANT of both export
// methods; the address text picks one base URL.
// A number after a method ("// 3") is its vtable slot: 0 to 2 are IUnknown's.
#pragma once

#include "compat/com/com.h"

struct IExportTargetAddress : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{8B4E22C5-1CD1-43CE-A3FD-B8754F58E8C9}");
  virtual HRESULT ReservedSlot3() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot4() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot5() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot6() { return E_NOTIMPL; }
  virtual HRESULT GetAddressText(BSTR* text) = 0;  // 7
};

struct IExportTarget : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{79E19D22-549C-4E6C-B9BC-AFD9DAF0438F}");
  virtual HRESULT ReservedSlot3() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot4() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot5() { return E_NOTIMPL; }
  virtual HRESULT GetAddress(IExportTargetAddress** address) = 0;  // 6
};
