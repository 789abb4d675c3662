// GUIDs with their "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" text form.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "compat/base/types.h"

// The fields pack without padding, so the struct is the 16 raw bytes of the identifier. Data4 is
// kept as bytes because it has no byte order of its own.
struct GUID {
  uint32_t Data1;
  uint16_t Data2;
  uint16_t Data3;
  uint8_t Data4[8];

  friend constexpr bool operator==(const GUID& a, const GUID& b) {
    if (a.Data1 != b.Data1 || a.Data2 != b.Data2 || a.Data3 != b.Data3) return false;
    for (int i = 0; i < 8; ++i)
      if (a.Data4[i] != b.Data4[i]) return false;
    return true;
  }
};
static_assert(sizeof(GUID) == 16);

using IID = GUID;
using CLSID = GUID;
using REFGUID = const GUID&;
using REFIID = const IID&;
using REFCLSID = const CLSID&;

inline constexpr GUID GUID_NULL{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}};

namespace compat {

namespace detail {
constexpr int HexValue(char c) {
  return (c >= '0' && c <= '9')   ? c - '0'
         : (c >= 'a' && c <= 'f') ? c - 'a' + 10
         : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                  : -1;
}
// Being constexpr over the character type, one parser serves MakeGuid at compile time and both
// ParseGuid overloads at run time.
template <class Ch>
constexpr std::optional<GUID> ParseGuidChars(const Ch* s, size_t n) {
  // Accepts the 36-character form, with or without braces.
  if (n == 38) {
    if (s[0] != '{' || s[37] != '}') return std::nullopt;
    ++s;
    n = 36;
  }
  if (n != 36) return std::nullopt;
  uint8_t bytes[16] = {};
  size_t bi = 0;
  // Every hex group has an even length, so a pair never straddles a hyphen, and the last pair
  // starts at 34 and reads 35, still inside.
  for (size_t i = 0; i < 36;) {
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (s[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    if (s[i] > 0x7F || s[i + 1] > 0x7F) return std::nullopt;
    int hi = HexValue(static_cast<char>(s[i])), lo = HexValue(static_cast<char>(s[i + 1]));
    if (hi < 0 || lo < 0) return std::nullopt;
    bytes[bi++] = static_cast<uint8_t>(hi * 16 + lo);
    i += 2;
  }
  GUID g{};
  // The text gives the most significant digits first, so "00112233" becomes 0x00112233 whatever
  // the byte order of the machine.
  g.Data1 = (uint32_t(bytes[0]) << 24) | (uint32_t(bytes[1]) << 16) | (uint32_t(bytes[2]) << 8) | bytes[3];
  g.Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  g.Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) g.Data4[i] = bytes[8 + i];
  return g;
}
}  // namespace detail

// Compile-time GUID from its text form; a malformed literal fails to compile.
template <size_t N>
consteval GUID MakeGuid(const char (&text)[N]) {
  auto g = detail::ParseGuidChars(text, N - 1);
  // A throw can't be part of a constant expression, so reaching it stops the compile.
  if (!g) throw "malformed GUID literal";
  return *g;
}

std::optional<GUID> ParseGuid(std::u16string_view text);
std::optional<GUID> ParseGuid(std::string_view text);
// Upper-case, with braces.
std::u16string GuidToString(const GUID& g);
std::string GuidToStringA(const GUID& g);

}  // namespace compat

// An interface names its IID as `static constexpr IID kIid`.
template <class T>
constexpr const IID& uuidof() {
  return T::kIid;
}
