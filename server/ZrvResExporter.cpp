#include "server/ZrvResExporter.h"

#include "compat/base/text.h"
#include "idl/ExportTarget.h"
#include "logging/CatchChain.h"
#include "server/OutsideObjects.h"
#include "server/TextRules.h"
#include "server/UrlText.h"
#include "server/ZrvExportedResInfo.h"
#include "server/ZrvExportedResInfos.h"

namespace {

std::u16string_view View(BSTR text) { return text ? std::u16string_view(text, SysStringLen(text)) : u""; }

// The escaped text is ASCII.
void AppendEscaped(std::u16string& url, std::u16string_view text) { url += compat::WidenAscii(EscapeUrlText(text)); }

// The first token of the URL split at ":".
std::u16string_view SchemeOf(std::u16string_view url) {
  size_t pos = 0;
  std::u16string_view scheme;
  if (!NextToken(url, u":", pos, scheme)) return u"";
  return scheme;
}

}  // namespace

HRESULT CZrvResExporter::FinalConstruct() {
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_marshaler.p);
}

void CZrvResExporter::FinalRelease() {
  m_marshaler.Release();
  m_authenticationPath.clear();
  m_baseUrls.clear();
  m_formats.clear();
  m_transcodeHost.Release();
}

HRESULT CZrvResExporter::Initialize(const std::vector<std::u16string>& baseUrls, std::u16string_view authenticationPath,
                                    int32_t resolverIndex, ITranscodeHost* transcodeHost, const FormatList& formats) {
  if (!transcodeHost) return E_INVALIDARG;
  try {
    std::vector<std::u16string> urls = baseUrls;
    std::u16string path(authenticationPath);
    FormatList copy = formats;
    m_baseUrls = std::move(urls);
    m_authenticationPath = std::move(path);
    m_resolverIndex = resolverIndex;
    m_transcodeHost = transcodeHost;
    m_formats = std::move(copy);
    return S_OK;
  }
  LOG_CATCH_RETURN(LOG_SOURCE_FILE, 396)
}

std::u16string CZrvResExporter::BuildDirectUrl(std::u16string_view id, std::u16string_view mimeType,
                                               std::u16string_view profile, bool converted,
                                               std::u16string_view baseUrl) const {
  std::u16string url(baseUrl);
  url += compat::ToWide(m_resolverIndex);
  url += u'/';
  AppendEscaped(url, id);
  url += converted ? u"/d/1/" : u"/d/0/";
  AppendEscaped(url, mimeType);
  url += u'/';
  AppendEscaped(url, profile);
  return url;
}

std::u16string CZrvResExporter::BuildFormatUrl(std::u16string_view id, std::u16string_view baseUrl,
                                               int32_t formatIndex) const {
  std::u16string url(baseUrl);
  url += compat::ToWide(m_resolverIndex);
  url += u'/';
  AppendEscaped(url, id);
  url += u"/t/";
  url += compat::ToWide(formatIndex);
  return url;
}

std::u16string CZrvResExporter::BuildAuthUri(std::u16string_view baseUrl) const {
  size_t end = baseUrl.find_last_not_of(u'/');
  std::u16string uri(baseUrl.substr(0, end == std::u16string_view::npos ? 0 : end + 1));
  uri += m_authenticationPath;
  return uri;
}

std::vector<size_t> CZrvResExporter::SelectBaseUrls(const VARIANT& selector, std::u16string_view scheme) const {
  std::vector<size_t> chosen;
  switch (selector.vt) {
    case VT_EMPTY:
    case VT_NULL:
    case VT_ERROR:
      for (size_t i = 0; i < m_baseUrls.size(); ++i)
        if (SchemeOf(m_baseUrls[i]) == scheme) chosen.push_back(i);
      return chosen;
    case VT_UNKNOWN:
    case VT_DISPATCH: {
      IUnknown* object = selector.vt == VT_UNKNOWN ? selector.punkVal : selector.pdispVal;
      if (!object) throw E_INVALIDARG;
      CComPtr<IExportTarget> target;
      Check(object->QueryInterface(IExportTarget::kIid, reinterpret_cast<void**>(&target)), object);
      CComPtr<IExportTargetAddress> address;
      Check(Need(target.p)->GetAddress(&address), target.p);
      std::u16string text = GetText(address.p, &IExportTargetAddress::GetAddressText);
      for (size_t i = 0; i < m_baseUrls.size(); ++i)
        if (m_baseUrls[i].find(text) != std::u16string::npos) {
          chosen.push_back(i);
          return chosen;
        }
      throw E_FAIL;
    }
    default:
      throw E_FAIL;
  }
}

CComPtr<IZrvExportedResInfo> CZrvResExporter::MakeDirectInfo(std::u16string_view id, std::u16string_view mimeType,
                                                             std::u16string_view profile, bool converted,
                                                             std::u16string_view baseUrl) const {
  CComObject<CZrvExportedResInfo>* info = nullptr;
  HRESULT hr = CComObject<CZrvExportedResInfo>::CreateInstance(&info);
  if (FAILED(hr)) throw hr;
  CComPtr<IZrvExportedResInfo> held(info);
  CComPtr<IProtocolInfo> descriptor = MakeDirectDescriptor(mimeType, profile, converted);
  std::u16string url = BuildDirectUrl(id, mimeType, profile, converted, baseUrl);
  CComSafeArray<VARIANT> noAttributes;
  hr = noAttributes.Create(0, 0);
  if (FAILED(hr)) throw hr;
  info->Init(url, descriptor, noAttributes);
  return held;
}

HRESULT CZrvResExporter::ExportDirect(BSTR id, BSTR reserved, BSTR mimeType, BSTR profile, VARIANT_BOOL converted,
                                      VARIANT selector, IZrvExportedResInfos** infos) {
  // An empty id or MIME type would shift the URL's segments, and a MIME type or profile
  // the parser refuses would give a URL that never serves.
  if (!id || !reserved || !mimeType || View(id).empty() || View(mimeType).empty() ||
      !IsSafeMimeType(View(mimeType)) || !IsSafeProfileName(View(profile)))
    return E_INVALIDARG;
  if (!infos) return E_POINTER;
  *infos = nullptr;
  try {
    CComObject<CZrvExportedResInfos>* collection = nullptr;
    HRESULT hr = CComObject<CZrvExportedResInfos>::CreateInstance(&collection);
    if (FAILED(hr)) throw hr;
    CComPtr<IZrvExportedResInfos> held(collection);
    bool isConverted = converted == VARIANT_TRUE;
    for (size_t i : SelectBaseUrls(selector, u"http")) {
      CComPtr<IZrvExportedResInfo> info =
          MakeDirectInfo(View(id), View(mimeType), View(profile), isConverted, m_baseUrls[i]);
      hr = collection->Add(info);
      if (FAILED(hr)) throw hr;
    }
    hr = held->QueryInterface(IZrvExportedResInfos::kIid, reinterpret_cast<void**>(infos));
    if (FAILED(hr)) {
      *infos = nullptr;
      throw hr;
    }
    return S_OK;
  }
  LOG_CATCH_RETURN(LOG_SOURCE_FILE, 561)
}

HRESULT CZrvResExporter::ExportFormats(BSTR, VARIANT, BSTR, VARIANT_BOOL, VARIANT, IZrvExportedResInfos** infos) {
  if (infos) *infos = nullptr;
  return E_NOTIMPL;
}
