/*
 * Gives the shared GUID parser its UTF-16 and narrow entry points, and writes a GUID back as
 * braced upper-case text that the same parser accepts.
 */
#include "compat/base/guid.h"

#include <cstdio>

namespace compat {

std::optional<GUID> ParseGuid(std::u16string_view text) {
  return detail::ParseGuidChars(text.data(), text.size());
}

std::optional<GUID> ParseGuid(std::string_view text) {
  return detail::ParseGuidChars(text.data(), text.size());
}

std::string GuidToStringA(const GUID& g) {
  // The text takes 38 characters and a terminator, 39 of these 40 bytes.
  char buf[40];
  std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2,
                g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6],
                g.Data4[7]);
  return buf;
}

std::u16string GuidToString(const GUID& g) {
  std::string a = GuidToStringA(g);
  return std::u16string(a.begin(), a.end());
}

}  // namespace compat
