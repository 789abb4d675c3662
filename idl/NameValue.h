// The name/value component: one attribute of a resource as the exporter receives it.
// A number after a method ("// 3") is its vtable slot: 0 to 2 are IUnknown's.
#pragma once

#include "compat/com/com.h"

inline constexpr CLSID CLSID_NameValue = compat::MakeGuid("{E5C8CBCE-AD20-48F7-9501-F87626B6BE78}");

struct INameValue : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{811AE906-B39B-40B1-AC91-47D7DBFE2463}");
  virtual HRESULT get_Name(BSTR* name) = 0;  // 3
  virtual HRESULT put_Name(BSTR name) = 0;
  virtual HRESULT get_Value(BSTR* value) = 0;  // 5
  virtual HRESULT put_Value(BSTR value) = 0;
};
