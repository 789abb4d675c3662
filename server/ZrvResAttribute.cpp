/*
 * Stores one name and value as strings and gives each caller a BSTR copy of its own to free.
 */
#include "server/ZrvResAttribute.h"

HRESULT CopyToBstr(std::u16string_view text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  // An empty text still yields a non-null BSTR of length 0, so null here means that the allocation
  // failed.
  return *out ? S_OK : E_OUTOFMEMORY;
}

HRESULT CZrvResAttribute::FinalConstruct() {
  return CoCreateFreeThreadedMarshaler(GetControllingUnknown(), &m_marshaler.p);
}

void CZrvResAttribute::FinalRelease() { m_marshaler.Release(); }

HRESULT CZrvResAttribute::get_Name(BSTR* name) { return CopyToBstr(m_name, name); }

HRESULT CZrvResAttribute::get_Value(BSTR* value) { return CopyToBstr(m_value, value); }

void CZrvResAttribute::SetNameValue(std::u16string_view name, std::u16string_view value) {
  m_name = name;
  m_value = value;
}
