/*
 * Makes random GUIDs and converts between GUIDs and text. Writing goes through StringFromGUID2,
 * which the allocating functions call with a buffer of the exact size. Reading goes through
 * ParseBraced; when that fails, CLSIDFromString may still try a ProgID, while IIDFromString gives
 * up.
 */
#include <sys/random.h>

#include <cerrno>
#include <cstring>

#include "compat/base/text.h"
#include "compat/com/runtime.h"

HRESULT CoCreateGuid(GUID* pguid) {
  if (!pguid) return E_INVALIDARG;
  uint8_t bytes[16];
  size_t got = 0;
  // getrandom may be interrupted or return fewer bytes than asked, so the loop continues from got
  // until all 16 are filled.
  while (got < sizeof bytes) {
    ssize_t n = getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    got += size_t(n);
  }
  GUID g{};
  std::memcpy(&g.Data1, bytes, 4);
  std::memcpy(&g.Data2, bytes + 4, 2);
  std::memcpy(&g.Data3, bytes + 6, 2);
  std::memcpy(g.Data4, bytes + 8, 8);
  // Keeps the low 12 random bits and sets the top four to 4: 0xABCD becomes 0x4BCD.
  g.Data3 = static_cast<uint16_t>((g.Data3 & 0x0FFF) | 0x4000);  // version 4
  g.Data4[0] = static_cast<uint8_t>((g.Data4[0] & 0x3F) | 0x80);  // RFC 4122 variant
  *pguid = g;
  return S_OK;
}

int StringFromGUID2(REFGUID rguid, LPOLESTR lpsz, int cchMax) {
  std::u16string text = compat::GuidToString(rguid);
  if (!lpsz || cchMax < int(text.size()) + 1) return 0;
  std::memcpy(lpsz, text.c_str(), (text.size() + 1) * sizeof(char16_t));
  return int(text.size()) + 1;
}

HRESULT StringFromCLSID(REFCLSID rclsid, LPOLESTR* lplpsz) {
  if (!lplpsz) return E_INVALIDARG;
  // The 38 characters of braced text and the terminator; with less room StringFromGUID2 would
  // write nothing.
  constexpr int kChars = 39;
  auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc(kChars * sizeof(OLECHAR)));
  *lplpsz = p;
  if (!p) return E_OUTOFMEMORY;
  StringFromGUID2(rclsid, p, kChars);
  return S_OK;
}

HRESULT StringFromIID(REFIID rclsid, LPOLESTR* lplpsz) { return StringFromCLSID(rclsid, lplpsz); }

namespace {
bool ParseBraced(LPCOLESTR s, GUID* out) {
  std::u16string_view text(s, compat::WStrLen(s));
  if (text.size() != 38 || text.front() != u'{') return false;
  auto g = compat::ParseGuid(text);
  if (!g) return false;
  *out = *g;
  return true;
}
}  // namespace

HRESULT CLSIDFromString(LPCOLESTR lpsz, CLSID* pclsid) {
  if (!pclsid) return E_INVALIDARG;
  if (!lpsz) {
    *pclsid = CLSID_NULL;
    return S_OK;
  }
  if (ParseBraced(lpsz, pclsid)) return S_OK;
  // Text opening with a brace is a malformed GUID and is never looked up as a ProgID.
  if (lpsz[0] == u'{') {
    *pclsid = CLSID_NULL;
    return CO_E_CLASSSTRING;
  }
  return CLSIDFromProgID(lpsz, pclsid);
}

HRESULT IIDFromString(LPCOLESTR lpsz, IID* lpiid) {
  if (!lpiid) return E_INVALIDARG;
  if (!lpsz) {
    *lpiid = IID_NULL;
    return S_OK;
  }
  if (ParseBraced(lpsz, lpiid)) return S_OK;
  return E_INVALIDARG;
}
