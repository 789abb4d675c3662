// BSTR in and out for the host's components: a null BSTR reads as empty text, and a text
// handed out is never a null BSTR.
#pragma once

#include <string_view>

#include "compat/com/com.h"

namespace haulhost {

inline std::u16string_view BstrView(BSTR b) {
  return b ? std::u16string_view(b, SysStringLen(b)) : std::u16string_view();
}

inline HRESULT ReturnBstr(std::u16string_view text, BSTR* out) {
  if (!out) return E_POINTER;
  *out = SysAllocStringLen(text.empty() ? u"" : text.data(), static_cast<UINT>(text.size()));
  return *out ? S_OK : E_OUTOFMEMORY;
}

}  // namespace haulhost
