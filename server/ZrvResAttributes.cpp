/*
 * Builds and serves the ordered attribute list of one resource. Add creates a filled attribute
 * object and appends it; get_Item then finds it by name or, for other key types, through
 * ElementAt. Nothing here locks the vector, so adding has to be finished before other threads
 * read.
 */
#include "server/ZrvResAttributes.h"

#include <new>

#include "logging/CatchChain.h"
#include "server/CollectionSupport.h"
#include "server/base/LogSites.h"
#include "server/ZrvResAttribute.h"

HRESULT CZrvResAttributes::FinalConstruct() {
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_marshaler.p);
}

void CZrvResAttributes::FinalRelease() {
  m_marshaler.Release();
  m_elements.clear();
}

void CZrvResAttributes::Add(std::u16string_view name, std::u16string_view value) {
  CComPtr<IZrvResAttribute> held;
  HRESULT hr = MakeComObject<CZrvResAttribute>(
      &held, [&](CZrvResAttribute& attribute) { attribute.SetNameValue(name, value); });
  if (FAILED(hr)) throw hr;
  try {
    m_elements.push_back(std::move(held));
  } catch (const std::bad_alloc&) {
    throw E_OUTOFMEMORY;
  }
}

HRESULT CZrvResAttributes::get_Item(VARIANT key, IZrvResAttribute** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  try {
    CComPtr<IZrvResAttribute> found;
    if (key.vt == VT_BSTR) {
      if (!key.bstrVal) return E_INVALIDARG;  // a NULL key names nothing
      std::u16string_view wanted(key.bstrVal, std::char_traits<char16_t>::length(key.bstrVal));
      for (const auto& element : m_elements) {
        BSTR name = nullptr;
        // An attribute whose name cannot be read is passed over and the search goes on.
        if (FAILED(element->get_Name(&name))) continue;
        _bstr_t held(name, false);
        // The first match wins: if the host's array also holds a "protocolInfo" pair, the one Init
        // added earlier is found, and the later one is reached only by index or enumeration.
        if (std::u16string_view(name ? name : u"", SysStringLen(name)) == wanted) {
          found = element;
          break;
        }
      }
    } else {
      found = ElementAt(m_elements, key);
    }
    if (!found) return E_INVALIDARG;
    HandOut(found.p, item);
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kAttributesGetItem)
}

HRESULT CZrvResAttributes::get__NewEnum(IUnknown** enumerator) {
  if (!enumerator) return E_POINTER;
  *enumerator = nullptr;
  try {
    NewSnapshotEnum(m_elements, enumerator);
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kAttributesNewEnum)
}

HRESULT CZrvResAttributes::get_Count(LONG* count) { return CountOf(m_elements, count); }
