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

class CZrvExportedResInfos;

// The item-class tests of the format export. Each raises E_INVALIDARG for a class whose first
// two parts (split at ".", empty parts skipped) are not "object" and "item", ignoring case.
bool IsAudioItemClass(std::u16string_view upnpClass);
bool IsVideoItemClass(std::u16string_view upnpClass);
bool IsImageItemClass(std::u16string_view upnpClass);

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
  // One description with a "/t/" URL per converted form of the item that is in the format
  // list, per chosen base URL: the transcode host's forms for audio and video, the image
  // conversion's outputs for images, none for any other item class.
  HRESULT ExportFormats(BSTR id, VARIANT source, BSTR upnpClass, VARIANT_BOOL protectedAttributesOnly,
                        VARIANT selector, IZrvExportedResInfos** infos) override;

  // Called once, before the exporter is handed out. A NULL transcode host gives E_INVALIDARG
  // and changes nothing.
  HRESULT Initialize(const std::vector<std::u16string>& baseUrls, std::u16string_view authenticationPath,
                     int32_t resolverIndex, ITranscodeHost* transcodeHost, const FormatList& formats);

  // The two forms of ResourceUrlScheme.h, with this exporter's resolver index.
  std::u16string BuildDirectUrl(std::u16string_view id, std::u16string_view mimeType, std::u16string_view profile,
                                bool converted, std::u16string_view baseUrl) const;
  std::u16string BuildFormatUrl(std::u16string_view id, std::u16string_view baseUrl, int32_t formatIndex) const;
  // The base URL without any of its trailing "/", then the authentication path.
  std::u16string BuildAuthUri(std::u16string_view baseUrl) const;

  // The position of the first entry of the format list equal to the form, or -1.
  int32_t FindFormat(IMediaFormat* format) const;

  // A "/t/" description; protected audio also gets the protection attributes.
  CComPtr<IZrvExportedResInfo> MakeFormatInfo(std::u16string_view id, std::u16string_view baseUrl, int32_t position,
                                              SAFEARRAY* attributes, IProtocolInfo* descriptor) const;

  CComPtr<IZrvExportedResInfo> MakeDirectInfo(std::u16string_view id, std::u16string_view mimeType,
                                              std::u16string_view profile, bool converted,
                                              std::u16string_view baseUrl) const;

 private:
  // The positions of the base URLs the selector picks. A direct export takes an object
  // selector's first match of any scheme and fails without one; a format export takes the
  // first match of the form's scheme and goes on without one.
  enum class Pick { Direct, Format };
  std::vector<size_t> SelectBaseUrls(const VARIANT& selector, std::u16string_view scheme, Pick pick) const;

  // The forms the transcode host offers for an audio or video source.
  void ExportTranscoded(std::u16string_view id, const VARIANT& source, VARIANT_BOOL protectedAttributesOnly,
                        const VARIANT& selector, CZrvExportedResInfos& collection) const;
  // The conversion outputs of an image source.
  void ExportImage(std::u16string_view id, const VARIANT& source, VARIANT_BOOL protectedAttributesOnly,
                   const VARIANT& selector, CZrvExportedResInfos& collection) const;
  // The descriptions of one listed form, one per chosen base URL.
  void AddFormatInfos(std::u16string_view id, const VARIANT& selector, std::u16string_view scheme, int32_t position,
                      SAFEARRAY* attributes, CZrvExportedResInfos& collection) const;

  CComPtr<ITranscodeHost> m_transcodeHost;
  FormatList m_formats;
  std::vector<std::u16string> m_baseUrls;
  int32_t m_resolverIndex = 0;
  std::u16string m_authenticationPath;
  CComPtr<IUnknown> m_marshaler;
};
