// One name/value pair: an attribute of a resource as the exporter receives it.
#pragma once

#include <string>

#include "compat/atl/atl.h"
#include "idl/NameValue.h"

namespace haulhost {

class NameValue : public CComObjectRootEx<CComMultiThreadModel>,
                  public CComCoClass<NameValue, &CLSID_NameValue>,
                  public INameValue {
 public:
  BEGIN_COM_MAP(NameValue)
  COM_INTERFACE_ENTRY(INameValue)
  END_COM_MAP()

  static HRESULT Create(std::u16string_view name, std::u16string_view value, INameValue** pair);

  HRESULT get_Name(BSTR* name) override;
  HRESULT put_Name(BSTR name) override;
  HRESULT get_Value(BSTR* value) override;
  HRESULT put_Value(BSTR value) override;

 private:
  std::u16string name_;
  std::u16string value_;
};

}  // namespace haulhost
