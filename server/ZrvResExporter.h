// The resource exporter: through it the host learns under which URLs a media item can be
// fetched and what to announce for each. The streaming server sets one up per resolver
// before handing it out; from then on it is only read, so its exports take no lock.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "compat/atl/atl.h"
#include "idl/Haulserv.h"
#include "idl/TranscodeHost.h"
#include "server/FormatList.h"

class CZrvResExporter : public CComObjectRootEx<CComMultiThreadModel>,
                                      public CComCoClass<CZrvResExporter, &CLSID_ZrvResExporter>,
                                      public IZrvResExporter {
 public:
  DECLARE_GET_CONTROLLING_UNKNOWN()

  BEGIN_COM_MAP(CZrvResExporter)
  COM_INTERFACE_ENTRY(IZrvResExporter)
  COM_INTERFACE_ENTRY_AGGREGATE(IMarshal::kIid, m_marshaler.p)
  END_COM_MAP()

  HRESULT FinalConstruct();
  void FinalRelease();

  // One description with a "/d/" URL per chosen base URL. The id and the MIME type must be
  // given and not empty, the MIME type a media type and the profile (NULL is empty) letters,
  // digits and "_", so that every URL handed out parses again; else E_INVALIDARG.
  HRESULT ExportDirect(BSTR id, BSTR reserved, BSTR mimeType, BSTR profile, VARIANT_BOOL converted,
                       VARIANT selector, IZrvExportedResInfos** infos) override;
  // The format export comes with request handling; until then E_NOTIMPL.
  HRESULT ExportFormats(BSTR id, VARIANT source, BSTR upnpClass, VARIANT_BOOL protectedAttributesOnly,
                        VARIANT selector, IZrvExportedResInfos** infos) override;

  // Called once, before the exporter is handed out. A NULL transcode host gives E_INVALIDARG
  // and changes nothing.
  HRESULT Initialize(const std::vector<std::u16string>& baseUrls, std::u16string_view authenticationPath,
                     int32_t resolverIndex, ITranscodeHost* transcodeHost, const FormatList& formats);

  // base URL, resolver index, "/", E(id), "/d/", "1/" or "0/", E(MIME type), "/", E(profile).
  std::u16string BuildDirectUrl(std::u16string_view id, std::u16string_view mimeType, std::u16string_view profile,
                                bool converted, std::u16string_view baseUrl) const;
  // base URL, resolver index, "/", E(id), "/t/", format index.
  std::u16string BuildFormatUrl(std::u16string_view id, std::u16string_view baseUrl, int32_t formatIndex) const;
  // The base URL without any of its trailing "/", then the authentication path.
  std::u16string BuildAuthUri(std::u16string_view baseUrl) const;

  CComPtr<IZrvExportedResInfo> MakeDirectInfo(std::u16string_view id, std::u16string_view mimeType,
                                              std::u16string_view profile, bool converted,
                                              std::u16string_view baseUrl) const;

 private:
  // The positions of the base URLs the selector picks for a resource of this scheme.
  std::vector<size_t> SelectBaseUrls(const VARIANT& selector, std::u16string_view scheme) const;

  CComPtr<ITranscodeHost> m_transcodeHost;
  FormatList m_formats;
  std::vector<std::u16string> m_baseUrls;
  int32_t m_resolverIndex = 0;
  std::u16string m_authenticationPath;
  CComPtr<IUnknown> m_marshaler;
};
