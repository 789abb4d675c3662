// The capability object: the protocolInfo strings the server can produce, one per folded
// format (see MergeFormatList). Its list is set before it is handed out and only read after.
#pragma once

#include "compat/atl/atl.h"
#include "idl/Haulserv.h"
#include "server/FormatList.h"

class CZrvHaulservCap : public CComObjectRootEx<CComMultiThreadModel>,
                                      public CComCoClass<CZrvHaulservCap, &CLSID_ZrvHaulservCap>,
                                      public IZrvHaulservCap {
 public:
  DECLARE_GET_CONTROLLING_UNKNOWN()

  BEGIN_COM_MAP(CZrvHaulservCap)
  COM_INTERFACE_ENTRY(IZrvHaulservCap)
  COM_INTERFACE_ENTRY_AGGREGATE(IMarshal::kIid, m_marshaler.p)
  END_COM_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  // A one-dimensional array of BSTR (lower bound 0) that the caller owns: each entry's whole
  // protocolInfo string, in list order. A capability object the host made itself gives an
  // empty array.
  HRESULT GetProtocolInfos(SAFEARRAY** protocolInfos) override;

  // Replaces the list with a copy; only the streaming server calls it, before handing the
  // object out.
  void SetFormats(const FormatList& formats);

 private:
  FormatList m_formats;
  CComPtr<IUnknown> m_marshaler;
};
