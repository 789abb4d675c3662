// The exported resource descriptions that one export call produced, in the order added.
#pragma once

#include <vector>

#include "compat/atl/atl.h"
#include "idl/Haulserv.h"

class CZrvExportedResInfos : public CComObjectRootEx<CComMultiThreadModel>,
                             public CComCoClass<CZrvExportedResInfos, &CLSID_ZrvExportedResInfos>,
                             public IZrvExportedResInfos {
 public:
  DECLARE_GET_CONTROLLING_UNKNOWN()

  BEGIN_COM_MAP(CZrvExportedResInfos)
  COM_INTERFACE_ENTRY(IZrvExportedResInfos)
  COM_INTERFACE_ENTRY_AGGREGATE(IMarshal::kIid, m_marshaler.p)
  END_COM_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  // A missing URL or index gives E_INVALIDARG and one error line in the log.
  HRESULT get_Item(VARIANT key, IZrvExportedResInfo** item) override;
  HRESULT get__NewEnum(IUnknown** enumerator) override;
  HRESULT get_Count(LONG* count) override;

  // Takes a reference of its own; E_OUTOFMEMORY when the list cannot grow.
  HRESULT Add(IZrvExportedResInfo* info);

 private:
  std::vector<CComPtr<IZrvExportedResInfo>> m_elements;
  CComPtr<IUnknown> m_marshaler;
};
