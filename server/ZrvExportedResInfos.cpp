/*
 * Keeps the descriptions of one export call and hands them out by URL, by index or through an
 * enumerator. The exporter appends with Add while it builds the collection; get_Item walks the
 * list from the front for a text key and leaves other key types to ElementAt.
 */
#include "server/ZrvExportedResInfos.h"

#include <new>
#include <string_view>

#include "logging/CatchChain.h"
#include "server/CollectionSupport.h"
#include "server/base/LogSites.h"

namespace {

// Up to the first NUL; a NULL text is empty.
std::u16string_view UpToNul(const char16_t* text) {
  return text ? std::u16string_view(text, std::char_traits<char16_t>::length(text)) : std::u16string_view();
}

}  // namespace

HRESULT CZrvExportedResInfos::FinalConstruct() {
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_marshaler.p);
}

void CZrvExportedResInfos::FinalRelease() {
  m_marshaler.Release();
  m_elements.clear();
}

HRESULT CZrvExportedResInfos::Add(IZrvExportedResInfo* info) {
  if (!info) return E_POINTER;  // every element is read later
  try {
    try {
      m_elements.emplace_back(info);
    } catch (const std::bad_alloc&) {
      // Turned into an HRESULT error here, so that the caller receives E_OUTOFMEMORY.
      AtlThrow(E_OUTOFMEMORY);
    }
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kInfosAdd)
}

HRESULT CZrvExportedResInfos::get_Item(VARIANT key, IZrvExportedResInfo** item) {
  if (!item) return E_POINTER;
  *item = nullptr;
  try {
    CComPtr<IZrvExportedResInfo> found;
    if (key.vt == VT_BSTR) {
      std::u16string_view wanted = UpToNul(key.bstrVal);
      for (const auto& element : m_elements) {
        BSTR url = nullptr;
        if (FAILED(element->get_Url(&url))) url = nullptr;  // an unreadable URL counts as empty
        _bstr_t held(url, false);
        // Both sides are cut at their first NUL and compared case-sensitively; with duplicate URLs
        // the earliest added wins. A NULL or empty key matches the first element whose URL is
        // empty or unreadable.
        if (UpToNul(url) == wanted) {
          found = element;
          break;
        }
      }
    } else {
      found = ElementAt(m_elements, key);
    }
    if (!found) throw E_INVALIDARG;
    HandOut(found.p, item);
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kInfosGetItem)
}

HRESULT CZrvExportedResInfos::get__NewEnum(IUnknown** enumerator) {
  if (!enumerator) return E_POINTER;
  *enumerator = nullptr;
  try {
    NewSnapshotEnum(m_elements, enumerator);
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kInfosNewEnum)
}

HRESULT CZrvExportedResInfos::get_Count(LONG* count) { return CountOf(m_elements, count); }
