#include "compat/com/bstr.h"

#include <cstdlib>
#include <cstring>

#include "compat/base/text.h"

namespace {

// The byte count and the allocation share one block: [UINT count][text][zero character].
constexpr size_t kPrefix = sizeof(UINT);
// Keeps the total size, with the prefix and the zero terminator, well inside 32 bits.
constexpr size_t kMaxBytes = 0x7FFFFFF0u;

UINT* PrefixOf(BSTR s) { return reinterpret_cast<UINT*>(reinterpret_cast<char*>(s) - kPrefix); }

BSTR AllocBytes(const void* data, size_t bytes) {
  if (bytes > kMaxBytes) return nullptr;
  // Two zero bytes end the text; a third keeps an odd byte count terminated on a character.
  char* block = static_cast<char*>(std::malloc(kPrefix + bytes + 3));
  if (!block) return nullptr;
  UINT count = static_cast<UINT>(bytes);
  std::memcpy(block, &count, kPrefix);
  if (data)
    std::memcpy(block + kPrefix, data, bytes);
  else
    std::memset(block + kPrefix, 0, bytes);
  std::memset(block + kPrefix + bytes, 0, 3);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

}  // namespace

BSTR SysAllocString(const OLECHAR* psz) {
  if (!psz) return nullptr;
  return AllocBytes(psz, compat::WStrLen(psz) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* psz, UINT cch) {
  if (cch > kMaxBytes / sizeof(OLECHAR)) return nullptr;
  return AllocBytes(psz, size_t(cch) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR psz, UINT len) { return AllocBytes(psz, len); }

INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz) {
  if (!pbstr) return FALSE;
  if (!psz) {
    SysFreeString(*pbstr);
    *pbstr = nullptr;
    return TRUE;
  }
  return SysReAllocStringLen(pbstr, psz, static_cast<UINT>(compat::WStrLen(psz)));
}

INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len) {
  if (!pbstr) return FALSE;
  // A fresh block first, so that psz may point into the old string.
  BSTR fresh = SysAllocStringLen(psz, len);
  if (!fresh) return FALSE;
  SysFreeString(*pbstr);
  *pbstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstrString) {
  if (bstrString) std::free(PrefixOf(bstrString));
}

UINT SysStringLen(BSTR pbstr) { return pbstr ? *PrefixOf(pbstr) / sizeof(OLECHAR) : 0; }

UINT SysStringByteLen(BSTR bstr) { return bstr ? *PrefixOf(bstr) : 0; }
