/*
 * Turns a stored item into the list of URLs a client may fetch it from. ExportDirect makes one
 * description for each chosen base URL from a given MIME type and profile. ExportFormats asks the
 * transcode host or the image converter which forms it can make, looks each up in the server's
 * format list, and uses the position found both in the URL and to get the descriptor. Initialize
 * has to come first, since it supplies the base URLs, the format list and the host. Helpers raise
 * HRESULTs; the public export methods turn them into return values.
 */
#include "server/ZrvResExporter.h"

#include <algorithm>
#include <memory>
#include <optional>

#include "compat/base/text.h"
#include "idl/ExportTarget.h"
#include "logging/CatchChain.h"
#include "server/base/LogSites.h"
#include "logging/Logger.h"
#include "server/base/OutsideObjects.h"
#include "server/ResourceUrlScheme.h"
#include "server/TextRules.h"
#include "server/UrlText.h"
#include "server/ZrvExportedResInfo.h"
#include "server/ZrvExportedResInfos.h"
#include "server/conversion/ImageConverter.h"

namespace {

std::u16string_view View(BSTR text) { return text ? std::u16string_view(text, SysStringLen(text)) : u""; }

// The first token of the URL split at ":".
std::u16string_view SchemeOf(std::u16string_view url) {
  // For a URL that begins "https:" this gives "https", without the colon.
  size_t pos = 0;
  std::u16string_view scheme;
  if (!NextToken(url, u":", pos, scheme)) return u"";
  return scheme;
}

// Protected audio: its descriptions carry the protection attributes.
constexpr std::u16string_view kProtectedMimeType = u"audio/x-lockmere";

// The third part of an item class ("" when there is none), after "object" and "item".
std::u16string_view ItemKind(std::u16string_view upnpClass) {
  // One position is carried through all three calls, so each reads the next part:
  // "object.item.audioItem.musicTrack" gives "audioItem", "object.item" gives "", and
  // "object.container" raises E_INVALIDARG at the second test.
  size_t pos = 0;
  std::u16string_view part;
  if (!NextToken(upnpClass, u".", pos, part) || !compat::WStrEqualsFold(part, u"object")) throw E_INVALIDARG;
  if (!NextToken(upnpClass, u".", pos, part) || !compat::WStrEqualsFold(part, u"item")) throw E_INVALIDARG;
  if (!NextToken(upnpClass, u".", pos, part)) return u"";
  return part;
}

// Only a one-dimensional array of VARIANT is read element by element.
bool IsVariantVector(SAFEARRAY* array) {
  VARTYPE type = VT_EMPTY;
  return array && SafeArrayGetDim(array) == 1 && SUCCEEDED(SafeArrayGetVartype(array, &type)) && type == VT_VARIANT;
}

// The media formats among the array's elements, in index order; an element that holds no
// object answering IMediaFormat is passed over.
std::vector<CComPtr<IMediaFormat>> OfferedForms(SAFEARRAY* forms) {
  if (!IsVariantVector(forms)) throw E_INVALIDARG;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(forms, 1, &lower)) || FAILED(SafeArrayGetUBound(forms, 1, &upper)))
    throw E_INVALIDARG;
  std::vector<CComPtr<IMediaFormat>> offered;
  // Bounds are inclusive, so 0 to 2 reads three elements; the 64-bit counter can pass the largest
  // LONG without overflowing.
  for (int64_t i = lower; i <= upper; ++i) {
    LONG index = static_cast<LONG>(i);
    _variant_t element;
    HRESULT hr = SafeArrayGetElement(forms, &index, &element);
    if (FAILED(hr)) throw hr;
    if ((element.vt != VT_UNKNOWN && element.vt != VT_DISPATCH) || !element.punkVal) continue;
    CComPtr<IMediaFormat> format;
    if (SUCCEEDED(element.punkVal->QueryInterface(IMediaFormat::kIid, reinterpret_cast<void**>(&format))) && format)
      offered.push_back(format);
  }
  return offered;
}

// What an attribute call handed out: its array, or a new empty one when it failed or gave
// none. An array of any other kind raises E_INVALIDARG.
CComSafeArray<VARIANT> AttributesOrEmpty(HRESULT hr, OwnedSafeArray& given) {
  CComSafeArray<VARIANT> attributes;
  // A failed call is not raised: the form is still exported, with no attributes from the host.
  // ExportTranscoded and ExportImage use the same path to skip attributes, by passing S_OK with no
  // array.
  if (SUCCEEDED(hr) && given.p) {
    if (!IsVariantVector(given.p)) throw E_INVALIDARG;
    attributes.Attach(given.Detach());
    return attributes;
  }
  hr = attributes.Create(0, 0);
  if (FAILED(hr)) throw hr;
  return attributes;
}

// The vendor profile name; a form without one, or whose getter fails, has the empty name.
std::u16string VendorProfileOf(IMediaFormat* format) {
  CComPtr<IFormatVendorProfile> vendor;
  if (FAILED(format->QueryInterface(IFormatVendorProfile::kIid, reinterpret_cast<void**>(&vendor))) || !vendor)
    return u"";
  BSTR name = nullptr;
  HRESULT hr = vendor->get_VendorProfileName(&name);
  _bstr_t held(name, false);
  return SUCCEEDED(hr) && name ? std::u16string(name, held.length()) : u"";
}

// The transport tag; a form without one has the empty tag, a failing getter raises.
std::u16string TransportTagOf(IMediaFormat* format) {
  CComPtr<IFormatTransportTag> tag = QueryOptional<IFormatTransportTag>(format);
  return tag ? GetText(tag.p, &IFormatTransportTag::get_TransportTag) : u"";
}

// The values of an offered form that the format list is searched by, each read when a list
// entry first needs it: the getters are then called in the order the comparison makes.
class FormCompare {
 public:
  // Keeps the bare pointer without a reference, so the form has to outlive the comparison;
  // FindFormat's caller holds it.
  explicit FormCompare(IMediaFormat* format) : format_(format) {}

  // Goes through the values one by one and stops at the first difference, so later getters are not
  // called. MIME type, vendor profile and transport tag ignore case; the profile name has to match
  // exactly.
  bool Equals(IMediaFormat* entry) {
    if (!compat::WStrEqualsFold(GetText(entry, &IMediaFormat::get_MimeType), Get(mimeType_, [&] {
          return GetText(format_, &IMediaFormat::get_MimeType);
        })))
      return false;
    if (GetText(entry, &IMediaFormat::get_ProfileName) !=
        Get(profile_, [&] { return GetText(format_, &IMediaFormat::get_ProfileName); }))
      return false;
    if (GetFlag(entry, &IMediaFormat::get_TimeSeekSupported) !=
            Get(timeSeek_, [&] { return GetFlag(format_, &IMediaFormat::get_TimeSeekSupported); }) ||
        GetFlag(entry, &IMediaFormat::get_ByteRangesSupported) !=
            Get(byteRanges_, [&] { return GetFlag(format_, &IMediaFormat::get_ByteRangesSupported); }) ||
        GetFlag(entry, &IMediaFormat::get_Converted) !=
            Get(converted_, [&] { return GetFlag(format_, &IMediaFormat::get_Converted); }))
      return false;
    const std::vector<double>& speeds = Get(speeds_, [&] { return PlaySpeedValues(format_); });
    std::vector<double> entrySpeeds = PlaySpeedValues(entry);
    // The order of the speeds does not matter: {0.5, 2} equals {2, 0.5}, while {2} differs from
    // {2, 4} by its count.
    if (entrySpeeds.size() != speeds.size()) return false;
    for (double speed : speeds)
      if (std::find(entrySpeeds.begin(), entrySpeeds.end(), speed) == entrySpeeds.end()) return false;
    // Both sides use the same fallback, so two forms without a vendor profile compare as equal.
    if (!compat::WStrEqualsFold(VendorProfileOf(entry), Get(vendorProfile_, [&] { return VendorProfileOf(format_); })))
      return false;
    return compat::WStrEqualsFold(TransportTagOf(entry), Get(transportTag_, [&] { return TransportTagOf(format_); }));
  }

 private:
  template <class T, class Read>
  const T& Get(std::optional<T>& value, Read read) {
    // Filled on first use and kept; if the read raises, the value stays empty.
    if (!value) value = read();
    return *value;
  }

  IMediaFormat* format_;
  std::optional<std::u16string> mimeType_, profile_, vendorProfile_, transportTag_;
  std::optional<VARIANT_BOOL> timeSeek_, byteRanges_, converted_;
  std::optional<std::vector<double>> speeds_;
};

}  // namespace

// Raises E_INVALIDARG, rather than answering false, when the class does not begin with
// "object.item"; the two tests below behave the same.
bool IsAudioItemClass(std::u16string_view upnpClass) {
  return compat::WStrEqualsFold(ItemKind(upnpClass), u"audioItem");
}

bool IsVideoItemClass(std::u16string_view upnpClass) {
  return compat::WStrEqualsFold(ItemKind(upnpClass), u"videoItem");
}

bool IsImageItemClass(std::u16string_view upnpClass) {
  return compat::WStrEqualsFold(ItemKind(upnpClass), u"imageItem");
}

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
    // All copies are made before a member changes; if one runs out of memory, the exporter keeps
    // its earlier settings. The moves that follow do not allocate.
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
  LOG_CATCH_RETURN_AT(log_site::kExporterInitialize)
}

std::u16string CZrvResExporter::BuildDirectUrl(std::u16string_view id, std::u16string_view mimeType,
                                               std::u16string_view profile, bool converted,
                                               std::u16string_view baseUrl) const {
  return BuildDirectResourceUrl(baseUrl, m_resolverIndex, id, mimeType, profile, converted);
}

std::u16string CZrvResExporter::BuildFormatUrl(std::u16string_view id, std::u16string_view baseUrl,
                                               int32_t formatIndex) const {
  return BuildFormatResourceUrl(baseUrl, m_resolverIndex, id, formatIndex);
}

std::u16string CZrvResExporter::BuildAuthUri(std::u16string_view baseUrl) const {
  // Trailing slashes are cut so that the path can bring its own: "host//" with "/auth" gives
  // "host/auth". A base made of slashes alone becomes empty and leaves just the path.
  size_t end = baseUrl.find_last_not_of(u'/');
  std::u16string uri(baseUrl.substr(0, end == std::u16string_view::npos ? 0 : end + 1));
  uri += m_authenticationPath;
  return uri;
}

// Returns positions in m_baseUrls, not copies. Without a selector it is every URL with the wanted
// scheme; with a target object it is at most one, the first that contains the target's address
// text.
std::vector<size_t> CZrvResExporter::SelectBaseUrls(const VARIANT& selector, std::u16string_view scheme,
                                                    Pick pick) const {
  std::vector<size_t> chosen;
  switch (selector.vt) {
    case VT_EMPTY:
    case VT_NULL:
    // An optional argument left out by an automation caller arrives as VT_ERROR, so it counts as
    // no selector, like empty and null.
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
      // Pick::Direct accepts a matching URL of any scheme here, although the scheme does count
      // when no selector is given. Pick::Format requires both, so a form that needs https is not
      // put under an http URL.
      for (size_t i = 0; i < m_baseUrls.size(); ++i)
        if ((pick == Pick::Direct || SchemeOf(m_baseUrls[i]) == scheme) &&
            m_baseUrls[i].find(text) != std::u16string::npos) {
          chosen.push_back(i);
          return chosen;
        }
      // For a single form no match is not an error, since another form may use the other scheme;
      // the export goes on without it. A direct export has nothing else to offer and fails.
      if (pick == Pick::Format) return chosen;
      throw E_FAIL;
    }
    default:
      throw E_FAIL;
  }
}

CComPtr<IZrvExportedResInfo> CZrvResExporter::MakeDirectInfo(std::u16string_view id, std::u16string_view mimeType,
                                                             std::u16string_view profile, bool converted,
                                                             std::u16string_view baseUrl) const {
  CComPtr<IZrvExportedResInfo> held;
  HRESULT hr = MakeComObject<CZrvExportedResInfo>(&held, [&](CZrvExportedResInfo& info) {
    CComPtr<IProtocolInfo> descriptor = MakeDirectDescriptor(mimeType, profile, converted);
    std::u16string url = BuildDirectUrl(id, mimeType, profile, converted, baseUrl);
    // Init refuses a null array with E_INVALIDARG, so having no attributes is expressed as a
    // VARIANT array of length 0.
    CComSafeArray<VARIANT> noAttributes;
    HRESULT made = noAttributes.Create(0, 0);
    if (FAILED(made)) throw made;
    info.Init(url, descriptor, noAttributes);
  });
  if (FAILED(hr)) throw hr;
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
    // Only -1, the value of VARIANT_TRUE, counts as converted; a caller passing 1 gets false.
    bool isConverted = converted == VARIANT_TRUE;
    HRESULT hr = MakeComObject<CZrvExportedResInfos>(infos, [&](CZrvExportedResInfos& collection) {
      // With no selector this takes each http base URL, so three of them give three descriptions;
      // if there are none, the collection stays empty and no error is raised here.
      for (size_t i : SelectBaseUrls(selector, u"http", Pick::Direct)) {
        CComPtr<IZrvExportedResInfo> info =
            MakeDirectInfo(View(id), View(mimeType), View(profile), isConverted, m_baseUrls[i]);
        HRESULT added = collection.Add(info);
        if (FAILED(added)) throw added;
      }
    });
    if (FAILED(hr)) throw hr;
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kExporterExportDirect)
}

// The result is a position in m_formats that ends up in the URL and selects the descriptor, so
// changing the list's order changes the URLs. The first equal entry wins; -1 means the server does
// not list the form.
int32_t CZrvResExporter::FindFormat(IMediaFormat* format) const {
  // One comparer serves the whole search, so each value of the offered form is read once at most,
  // however long the list.
  FormCompare offered(Need(format));
  for (size_t i = 0; i < m_formats.size(); ++i)
    if (offered.Equals(Need(m_formats[i].format.p))) return static_cast<int32_t>(i);
  return -1;
}

CComPtr<IZrvExportedResInfo> CZrvResExporter::MakeFormatInfo(std::u16string_view id, std::u16string_view baseUrl,
                                                             int32_t position, SAFEARRAY* attributes,
                                                             IProtocolInfo* descriptor) const {
  CComPtr<IZrvExportedResInfo> held;
  HRESULT hr = MakeComObject<CZrvExportedResInfo>(&held, [&](CZrvExportedResInfo& info) {
    // Init comes first: it adds protocolInfo and the host's attributes, and the protection pair
    // has to follow them.
    info.Init(BuildFormatUrl(id, baseUrl, position), descriptor, attributes);
    if (compat::WStrEqualsFold(GetText(descriptor, &IProtocolInfo::get_ContentFormat), kProtectedMimeType))
      info.SetProtection(BuildAuthUri(baseUrl));
  });
  if (FAILED(hr)) throw hr;
  return held;
}

void CZrvResExporter::AddFormatInfos(std::u16string_view id, const VARIANT& selector, std::u16string_view scheme,
                                     int32_t position, SAFEARRAY* attributes,
                                     CZrvExportedResInfos& collection) const {
  // The position has to be one that FindFormat returned and not -1, since the index is not
  // checked. The bare pointer stays valid because m_formats holds the reference.
  IProtocolInfo* descriptor = m_formats[static_cast<size_t>(position)].descriptor.p;
  for (size_t i : SelectBaseUrls(selector, scheme, Pick::Format)) {
    CComPtr<IZrvExportedResInfo> info = MakeFormatInfo(id, m_baseUrls[i], position, attributes, descriptor);
    HRESULT hr = collection.Add(info);
    if (FAILED(hr)) throw hr;
  }
}

void CZrvResExporter::ExportTranscoded(std::u16string_view id, const VARIANT& source,
                                       VARIANT_BOOL protectedAttributesOnly, const VARIANT& selector,
                                       CZrvExportedResInfos& collection) const {
  OwnedSafeArray offered;
  Check(m_transcodeHost->GetSourceFormats(_variant_t(source), &offered.p), m_transcodeHost.p);
  for (const CComPtr<IMediaFormat>& format : OfferedForms(offered.p)) {
    int32_t position = FindFormat(format);
    // A form the server does not list has no position to put in a URL, so it is left out.
    if (position < 0) continue;
    // A secure form is offered under https base URLs only and the others under http; if no base
    // URL fits, the form adds nothing.
    std::u16string_view scheme = IsSecureTransport(format) ? u"https" : u"http";
    // With the flag at VARIANT_FALSE every form gets the host's attributes; with another value
    // just audio/x-lockmere forms do, and an ordinary audio/mpeg form carries protocolInfo alone.
    bool wantAttributes = protectedAttributesOnly == VARIANT_FALSE ||
                          compat::WStrEqualsFold(GetText(format.p, &IMediaFormat::get_MimeType), kProtectedMimeType);
    OwnedSafeArray given;
    HRESULT hr = wantAttributes ? m_transcodeHost->GetSourceAttributes(_variant_t(source), format, &given.p) : S_OK;
    CComSafeArray<VARIANT> attributes = AttributesOrEmpty(hr, given);
    AddFormatInfos(id, selector, scheme, position, attributes, collection);
  }
}

void CZrvResExporter::ExportImage(std::u16string_view id, const VARIANT& source,
                                  VARIANT_BOOL protectedAttributesOnly, const VARIANT& selector,
                                  CZrvExportedResInfos& collection) const {
  // This call's own: a converter holds one picture's state.
  auto owned = std::make_unique<CImageConverter>();
  CImageConverter& converter = *owned;
  log4zorv::LogText(log4zorv::LOG_LEVEL_DEBUG, u"[CImageConverter][SetImage]start",
                    log_site::kExporterSetImageStart.file, log_site::kExporterSetImageStart.line);
  HRESULT hr = converter.Load(source, CImageConverter::LoadModeInspected);
  log4zorv::LogText(log4zorv::LOG_LEVEL_DEBUG, u"[CImageConverter][SetImage]end",
                    log_site::kExporterSetImageEnd.file, log_site::kExporterSetImageEnd.line);
  if (FAILED(hr)) return;  // not a picture we know: no outputs
  OwnedSafeArray outputs;
  // A picture that loads but has no outputs (an icon, say: E_FAIL) is no more an error than
  // one that does not load.
  hr = converter.GetConversionList(&outputs.p);
  if (hr == E_FAIL) return;
  if (FAILED(hr)) throw hr;
  for (const CComPtr<IMediaFormat>& format : OfferedForms(outputs.p)) {
    int32_t position = FindFormat(format);
    if (position < 0) continue;
    OwnedSafeArray given;
    hr = S_OK;
    // With the flag set, image forms get no host attributes at all; there is no exception by MIME
    // type as in ExportTranscoded.
    if (protectedAttributesOnly == VARIANT_FALSE) {
      format.p->AddRef();  // the converter takes over the reference it is given
      hr = converter.GetResAttributes(format.p, &given.p);
    }
    CComSafeArray<VARIANT> attributes = AttributesOrEmpty(hr, given);
    AddFormatInfos(id, selector, u"http", position, attributes, collection);
  }
}

HRESULT CZrvResExporter::ExportFormats(BSTR id, VARIANT source, BSTR upnpClass, VARIANT_BOOL protectedAttributesOnly,
                                       VARIANT selector, IZrvExportedResInfos** infos) {
  // An empty id would shift the URL's segments and never serve.
  if (!id || View(id).empty() || !upnpClass || !m_transcodeHost) return E_INVALIDARG;
  if (!infos) return E_POINTER;
  *infos = nullptr;
  try {
    HRESULT hr = MakeComObject<CZrvExportedResInfos>(infos, [&](CZrvExportedResInfos& collection) {
      std::u16string_view itemClass = View(upnpClass);
      // Another kind, such as "object.item.textItem", matches none of the tests and leaves an
      // empty collection; a class outside "object.item" raises E_INVALIDARG from the first test.
      if (IsAudioItemClass(itemClass) || IsVideoItemClass(itemClass))
        ExportTranscoded(View(id), source, protectedAttributesOnly, selector, collection);
      else if (IsImageItemClass(itemClass))
        ExportImage(View(id), source, protectedAttributesOnly, selector, collection);
    });
    if (FAILED(hr)) throw hr;
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kExporterExportFormats)
}
