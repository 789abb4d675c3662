// The two reading rules shared by the header values, the resource URLs and the session
// requests: tokens that are never empty, and lenient decimal numbers that refuse overflow.
#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string_view>

#include "compat/base/text.h"

// Skips every delimiter from pos on; at the end of the text there is no token (pos is then
// spent). Otherwise the token runs up to the next delimiter or the end, and pos moves just
// behind that delimiter. Leading and repeated delimiters so never give an empty token.
template <class Ch>
bool NextToken(std::basic_string_view<Ch> text, std::basic_string_view<Ch> delims, size_t& pos,
               std::basic_string_view<Ch>& token) {
  if (pos > text.size()) pos = text.size();
  size_t start = text.find_first_not_of(delims, pos);
  if (start == std::basic_string_view<Ch>::npos) {
    pos = text.size();
    return false;
  }
  size_t end = text.find_first_of(delims, start);
  if (end == std::basic_string_view<Ch>::npos) {
    token = text.substr(start);
    pos = text.size();
  } else {
    token = text.substr(start, end - start);
    pos = end + 1;
  }
  return true;
}

inline bool NextToken(std::u16string_view text, std::u16string_view delims, size_t& pos,
                      std::u16string_view& token) {
  return NextToken<char16_t>(text, delims, pos, token);
}
inline bool NextToken(std::string_view text, std::string_view delims, size_t& pos, std::string_view& token) {
  return NextToken<char>(text, delims, pos, token);
}

// The value of one hexadecimal digit, or -1.
template <class Ch>
constexpr int HexDigitValue(Ch c) {
  if (c >= '0' && c <= '9') return static_cast<int>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<int>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<int>(c - 'A' + 10);
  return -1;
}

// Leading white space, an optional sign, then digits up to the first other character; no
// digits read as 0. A value that does not fit T is refused rather than wrapped or clamped.
template <class T, class Ch>
std::optional<T> ReadLeadingDecimal(std::basic_string_view<Ch> text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\n' || text[i] == '\v' ||
                             text[i] == '\f' || text[i] == '\r'))
    ++i;
  size_t signStart = i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) ++i;
  size_t digitsStart = i;
  while (i < text.size() && text[i] >= '0' && text[i] <= '9') ++i;
  if (i == digitsStart) return T{0};
  auto v = compat::ParseInt64(text.substr(signStart, i - signStart));
  if (!v || *v < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
      *v > static_cast<int64_t>(std::numeric_limits<T>::max()))
    return std::nullopt;
  return static_cast<T>(*v);
}
