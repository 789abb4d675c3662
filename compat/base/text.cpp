/*
 * Compares, folds, formats and parses text without consulting the locale. Comparisons go code unit
 * by code unit, and folding touches only A to Z, so other letters must match exactly. Numbers are
 * formatted as narrow ASCII with to_chars and then widened for the UTF-16 forms. The integer
 * parsers share one digit loop, which checks for overflow before each step.
 */
#include "compat/base/text.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace compat {

// The text must be non-null and end in a zero unit, since nothing else stops the scan.
size_t WStrLen(const char16_t* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

int WStrCmp(const char16_t* a, const char16_t* b) {
  for (;; ++a, ++b) {
    // Units compare as unsigned numbers, so surrogates sort below U+E000 to U+FFFF; this is not
    // code point order.
    if (*a != *b) return *a < *b ? -1 : 1;
    if (!*a) return 0;
  }
}

char16_t ToLowerAscii(char16_t c) { return (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c; }
char16_t ToUpperAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? char16_t(c - 32) : c; }

// Folding goes to lower case, which decides where the characters between 'Z' and 'a' fall: '_'
// sorts before every letter.
int WStrCmpFold(std::u16string_view a, std::u16string_view b) {
  size_t n = a.size() < b.size() ? a.size() : b.size();
  for (size_t i = 0; i < n; ++i) {
    char16_t x = ToLowerAscii(a[i]), y = ToLowerAscii(b[i]);
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

bool WStrEqualsFold(std::u16string_view a, std::u16string_view b) {
  return a.size() == b.size() && WStrCmpFold(a, b) == 0;
}

bool StrEqualsFold(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = char(x + 32);
    if (y >= 'A' && y <= 'Z') y = char(y + 32);
    if (x != y) return false;
  }
  return true;
}

std::u16string ToLowerAscii(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) c = ToLowerAscii(c);
  return r;
}

std::u16string ToUpperAscii(std::u16string_view s) {
  std::u16string r(s);
  for (auto& c : r) c = ToUpperAscii(c);
  return r;
}

std::string ToLowerAscii(std::string_view s) {
  std::string r(s);
  for (auto& c : r)
    if (c >= 'A' && c <= 'Z') c = char(c + 32);
  return r;
}

std::u16string WidenAscii(std::string_view s) {
  std::u16string r;
  r.reserve(s.size());
  // Going through unsigned char keeps a byte such as 0xE9 as U+00E9; a signed char would extend it
  // to 0xFFE9.
  for (unsigned char c : s) r.push_back(c);
  return r;
}

std::string ToDecimal(int64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

std::u16string ToWide(int64_t v) { return WidenAscii(ToDecimal(v)); }

std::u16string ToWideUnsigned(uint64_t v) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return WidenAscii(std::string_view(buf, res.ptr - buf));
}

std::u16string ToWideHex(uint64_t v, bool upper, int minDigits) {
  char buf[24];
  auto res = std::to_chars(buf, buf + sizeof buf, v, 16);
  std::u16string digits = WidenAscii(std::string_view(buf, res.ptr - buf));
  if (upper) digits = ToUpperAscii(digits);
  // Only pads, never cuts: 0x1F with minDigits 4 gives "001F", while 0x12345 keeps its five
  // digits.
  if (static_cast<int>(digits.size()) < minDigits) digits.insert(0, minDigits - digits.size(), u'0');
  return digits;
}

std::string FormatDouble(double v) {
  // Handled apart because to_chars would write its own spellings, "nan" and "inf".
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-Infinity" : "Infinity";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, res.ptr);
}

namespace {
template <class Ch>
std::optional<uint64_t> ParseDigits(const Ch* p, size_t n) {
  if (n == 0) return std::nullopt;
  uint64_t v = 0;
  for (size_t i = 0; i < n; ++i) {
    if (p[i] < '0' || p[i] > '9') return std::nullopt;
    unsigned d = static_cast<unsigned>(p[i] - '0');
    // Tested before multiplying, as a wrapped value could look valid. After 1844674407370955161 a
    // final 5 gives the largest uint64_t, and a 6 is refused.
    if (v > (std::numeric_limits<uint64_t>::max() - d) / 10) return std::nullopt;
    v = v * 10 + d;
  }
  return v;
}

template <class Ch>
std::optional<int64_t> ParseSigned(const Ch* p, size_t n) {
  bool neg = false;
  // A lone sign leaves no digits and fails in ParseDigits, as does a second sign.
  if (n && (p[0] == '-' || p[0] == '+')) {
    neg = p[0] == '-';
    ++p;
    --n;
  }
  auto u = ParseDigits(p, n);
  if (!u) return std::nullopt;
  if (neg) {
    // The negative side reaches 2^63, one more than the positive. Negating while unsigned avoids
    // overflow for that lowest value.
    if (*u > uint64_t(std::numeric_limits<int64_t>::max()) + 1) return std::nullopt;
    return static_cast<int64_t>(0 - *u);
  }
  if (*u > uint64_t(std::numeric_limits<int64_t>::max())) return std::nullopt;
  return static_cast<int64_t>(*u);
}
}  // namespace

std::optional<int64_t> ParseInt64(std::u16string_view s) { return ParseSigned(s.data(), s.size()); }
std::optional<int64_t> ParseInt64(std::string_view s) { return ParseSigned(s.data(), s.size()); }
std::optional<uint64_t> ParseUInt64(std::u16string_view s) { return ParseDigits(s.data(), s.size()); }
std::optional<uint64_t> ParseUInt64(std::string_view s) { return ParseDigits(s.data(), s.size()); }

std::optional<double> ParseDouble(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const char* b = s.data();
  const char* e = b + s.size();
  if (*b == '+') ++b;
  double v = 0;
  auto res = std::from_chars(b, e, v);
  // Out-of-range numbers set ec, and the pointer test refuses text left over, as in "1.5x".
  if (res.ec != std::errc() || res.ptr != e) return std::nullopt;
  return v;
}

}  // namespace compat
