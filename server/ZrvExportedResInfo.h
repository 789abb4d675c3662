// One exported resource description: a URL under which a client fetches a media item in
// one form, and the attributes the host publishes with it (the protocolInfo string first).
#pragma once

#include <string>
#include <string_view>

#include "compat/atl/atl.h"
#include "idl/Haulserv.h"
#include "idl/ProtocolInfo.h"

class CZrvResAttributes;

class CZrvExportedResInfo : public CComObjectRootEx<CComMultiThreadModel>,
                            public CComCoClass<CZrvExportedResInfo, &CLSID_ZrvExportedResInfo>,
                            public IZrvExportedResInfo {
 public:
  DECLARE_GET_CONTROLLING_UNKNOWN()

  BEGIN_COM_MAP(CZrvExportedResInfo)
  COM_INTERFACE_ENTRY(IZrvExportedResInfo)
  COM_INTERFACE_ENTRY_AGGREGATE(IMarshal::kIid, m_marshaler.p)
  END_COM_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  HRESULT get_Url(BSTR* url) override;
  // The same collection object on every call.
  HRESULT get_Attributes(IZrvResAttributes** attributes) override;

  // Called once by the exporter: "protocolInfo" from the descriptor, then each INameValue
  // of the array in order. Raises its failures; a failure leaves the object partly filled.
  void Init(std::u16string_view url, IProtocolInfo* descriptor, SAFEARRAY* attributes);
  // Protected audio: "protection" and "av:authenticationUri" after every other attribute.
  void SetProtection(std::u16string_view authenticationUri);

 private:
  std::u16string m_url;
  std::u16string m_authenticationUri;
  CComPtr<IProtocolInfo> m_descriptor;
  CZrvResAttributes* m_attributes = nullptr;  // one reference, held for life
  CComPtr<IUnknown> m_marshaler;
};
