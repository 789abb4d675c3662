/*
 * Holds the URL and the attribute collection published for one exported form of a media item.
 * FinalConstruct creates the collection, Init fills it from the descriptor and the host's
 * name/value array, and SetProtection may append two more entries afterwards. Readers then go
 * through get_Url and get_Attributes. Filling takes no lock, so it has to finish before the object
 * is shared between threads.
 */
#include "server/ZrvExportedResInfo.h"

#include "idl/NameValue.h"
#include "logging/CatchChain.h"
#include "server/base/LogSites.h"
#include "server/ZrvResAttribute.h"
#include "server/ZrvResAttributes.h"

namespace {

// A BSTR from a getter, owned; a failing getter raises its HRESULT with the object.
template <class I, class Getter>
_bstr_t Read(I* object, Getter getter) {
  BSTR text = nullptr;
  HRESULT hr = (object->*getter)(&text);
  // Takes ownership before the check, so a text that comes with a failing HRESULT is freed when
  // the error is raised.
  _bstr_t held(text, false);
  if (FAILED(hr)) _com_issue_errorex(hr, object, I::kIid);
  return held;
}

std::u16string_view View(const _bstr_t& text) {
  const char16_t* p = text;
  return std::u16string_view(p ? p : u"", text.length());
}

}  // namespace

HRESULT CZrvExportedResInfo::FinalConstruct() {
  if (FAILED(MakeComObject<CZrvResAttributes>(&m_attributes))) return E_UNEXPECTED;
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_marshaler.p);
}

void CZrvExportedResInfo::FinalRelease() {
  // The collection is a raw pointer, so its one reference is dropped by hand; the test covers an
  // object whose collection was not created.
  if (m_attributes) m_attributes->Release();
  m_attributes = nullptr;
  m_marshaler.Release();
  m_descriptor.Release();
}

HRESULT CZrvExportedResInfo::get_Url(BSTR* url) {
  if (!url) return E_POINTER;
  try {
    HRESULT hr = CopyToBstr(m_url, url);
    if (FAILED(hr)) AtlThrow(hr);
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kInfoGetUrl)
}

HRESULT CZrvExportedResInfo::get_Attributes(IZrvResAttributes** attributes) {
  if (!attributes) return E_POINTER;
  return m_attributes->QueryInterface(IZrvResAttributes::kIid, reinterpret_cast<void**>(attributes));
}

void CZrvExportedResInfo::Init(std::u16string_view url, IProtocolInfo* descriptor, SAFEARRAY* attributes) {
  if (!descriptor) _com_issue_error(E_POINTER);
  _bstr_t protocolInfo = Read(descriptor, &IProtocolInfo::get_ProtocolInfo);
  m_attributes->Add(u"protocolInfo", View(protocolInfo));

  // Only a one-dimensional array of VARIANT can be read element by element as VARIANTs.
  VARTYPE type = VT_EMPTY;
  if (!attributes || SafeArrayGetDim(attributes) != 1 || FAILED(SafeArrayGetVartype(attributes, &type)) ||
      type != VT_VARIANT)
    throw E_INVALIDARG;
  // An empty array reports an upper bound one below its lower bound, so the loop runs zero times.
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(attributes, 1, &lower)) || FAILED(SafeArrayGetUBound(attributes, 1, &upper)))
    throw E_INVALIDARG;
  // A 64-bit counter can pass an upper bound of 2147483647; a LONG would overflow there.
  for (int64_t i = lower; i <= upper; ++i) {
    LONG index = static_cast<LONG>(i);
    _variant_t element;
    HRESULT hr = SafeArrayGetElement(attributes, &index, &element);
    if (FAILED(hr)) throw hr;
    if ((element.vt != VT_UNKNOWN && element.vt != VT_DISPATCH) || !element.punkVal) continue;
    CComPtr<INameValue> pair;
    if (FAILED(element.punkVal->QueryInterface(INameValue::kIid, reinterpret_cast<void**>(&pair))) || !pair)
      continue;
    _bstr_t value = Read(pair.p, &INameValue::get_Value);
    _bstr_t name = Read(pair.p, &INameValue::get_Name);
    m_attributes->Add(View(name), View(value));
  }
  // Set only after the whole array was read, so get_Url stays empty when a pair raised.
  m_url = url;
  m_descriptor = descriptor;
}

void CZrvExportedResInfo::SetProtection(std::u16string_view authenticationUri) {
  m_attributes->Add(u"protection", u"Lockmere");
  m_attributes->Add(u"av:authenticationUri", authenticationUri);
  m_authenticationUri = authenticationUri;
}
