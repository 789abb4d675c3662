// The attributes of one exported resource, in the order they were added. Only the
// library's own code adds them; the host counts, indexes and enumerates.
#pragma once

#include <string_view>
#include <vector>

#include "compat/atl/atl.h"
#include "idl/Haulserv.h"

class CZrvResAttributes : public CComObjectRootEx<CComMultiThreadModel>,
                          public CComCoClass<CZrvResAttributes, &CLSID_ZrvResAttributes>,
                          public IZrvResAttributes {
 public:
  DECLARE_GET_CONTROLLING_UNKNOWN()

  BEGIN_COM_MAP(CZrvResAttributes)
  COM_INTERFACE_ENTRY(IZrvResAttributes)
  COM_INTERFACE_ENTRY_AGGREGATE(IMarshal::kIid, m_marshaler.p)
  END_COM_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  // A missing name or index gives E_INVALIDARG without a log line.
  HRESULT get_Item(VARIANT key, IZrvResAttribute** item) override;
  HRESULT get__NewEnum(IUnknown** enumerator) override;
  HRESULT get_Count(LONG* count) override;

  // Appends a new attribute; raises the creator's HRESULT, or E_OUTOFMEMORY.
  void Add(std::u16string_view name, std::u16string_view value);

 private:
  std::vector<CComPtr<IZrvResAttribute>> m_elements;
  CComPtr<IUnknown> m_marshaler;
};
