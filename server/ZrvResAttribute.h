// One name/value attribute of an exported resource; filled once by its collection.
#pragma once

#include <string>
#include <string_view>

#include "compat/atl/atl.h"
#include "idl/Haulserv.h"

class CZrvResAttribute : public CComObjectRootEx<CComMultiThreadModel>,
                         public CComCoClass<CZrvResAttribute, &CLSID_ZrvResAttribute>,
                         public IZrvResAttribute {
 public:
  DECLARE_GET_CONTROLLING_UNKNOWN()

  BEGIN_COM_MAP(CZrvResAttribute)
  COM_INTERFACE_ENTRY(IZrvResAttribute)
  COM_INTERFACE_ENTRY_AGGREGATE(IMarshal::kIid, m_marshaler.p)
  END_COM_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  HRESULT get_Name(BSTR* name) override;
  HRESULT get_Value(BSTR* value) override;

  void SetNameValue(std::u16string_view name, std::u16string_view value);

 private:
  std::u16string m_name;
  std::u16string m_value;
  CComPtr<IUnknown> m_marshaler;
};

// A new BSTR with the whole text; E_OUTOFMEMORY when it cannot be made.
HRESULT CopyToBstr(std::u16string_view text, BSTR* out);
