/*
 * Converts text between UTF-16 and UTF-8, escapes and unescapes URL segments, and checks MIME
 * types and profile names. Escaping works on the bytes of strict UTF-8. Decoding undoes the
 * escapes first and checks UTF-8 on the whole result, since one character can be spread over
 * several escapes. The checkers move a position through the text with small skip helpers and
 * return false, while the conversions throw.
 */
#include "server/UrlText.h"

#include "compat/base/hresult.h"
#include "compat/base/utf.h"
#include "server/TextRules.h"

namespace {

// "%" is not in the set, so a literal percent sign becomes "%25" and survives the round trip. The
// gap from 0x3C to 0x3E leaves out "<" and ">", and "=" is added back by name.
bool KeptInSegment(unsigned char b) {
  return (b >= 0x30 && b <= 0x3B) || (b >= 0x3F && b <= 0x5A) || (b >= 0x61 && b <= 0x7A) || b == '=' ||
         b == '&';
}

// Only two hexadecimal digits make an escape: no sign, no blank, nothing a number
// parser would let through.
std::string DecodeEscapes(std::string_view escaped) {
  std::string out;
  out.reserve(escaped.size());
  for (size_t i = 0; i < escaped.size(); ++i) {
    char c = escaped[i];
    if (c != '%') {
      out.push_back(c);
      continue;
    }
    // The percent sign and both digits must still be there: "%4" has two characters left and is
    // refused.
    if (escaped.size() - i < 3) throw E_INVALIDARG;
    int hi = HexDigitValue(escaped[i + 1]), lo = HexDigitValue(escaped[i + 2]);
    if (hi < 0 || lo < 0) throw E_INVALIDARG;
    int b = hi * 16 + lo;
    // Byte 0xFF never occurs in UTF-8, so its escape is free to mean a slash. "%2f" gives 2 * 16 +
    // 15 = 47, also a slash.
    out.push_back(b == 0x00 ? '\\' : b == 0xFF ? '/' : static_cast<char>(b));
    i += 2;
  }
  return out;
}

bool IsTchar(char16_t c) {
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  // Slash, semicolon, equals sign, quote and blank are absent, which is what makes SkipToken stop
  // at the separators.
  return std::u16string_view(u"!#$%&'*+-.^_`|~").find(c) != std::u16string_view::npos;
}

// Returns i unchanged when no token starts there; callers compare the two positions to refuse an
// empty token.
size_t SkipToken(std::u16string_view s, size_t i) {
  while (i < s.size() && IsTchar(s[i])) ++i;
  return i;
}

size_t SkipBlanks(std::u16string_view s, size_t i) {
  while (i < s.size() && s[i] == ' ') ++i;
  return i;
}

// At an opening quote; gives the position behind the closing one, or npos.
size_t SkipQuoted(std::u16string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c == '"') return i + 1;
    // The character after a backslash cannot close the string, but it must still pass the range
    // check below.
    if (c == '\\') {
      if (++i == s.size()) return std::u16string_view::npos;
      c = s[i];
    }
    if (c < 0x20 || c > 0x7E) return std::u16string_view::npos;
  }
  return std::u16string_view::npos;
}

}  // namespace

std::string ToUtf8(std::u16string_view text) {
  auto utf8 = compat::Utf16ToUtf8Strict(text);
  if (!utf8) throw E_INVALIDARG;
  return std::move(*utf8);
}

std::u16string Utf8ToWide(std::string_view utf8) {
  auto wide = compat::Utf8ToUtf16Strict(utf8);
  if (!wide) throw E_INVALIDARG;
  return std::move(*wide);
}

std::string EscapeUrlSegment(std::string_view utf8) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(utf8.size());
  for (char ch : utf8) {
    // Where char is signed, a byte such as 0xC3 would be negative and b >> 4 would index outside
    // kHex.
    auto b = static_cast<unsigned char>(ch);
    if (KeptInSegment(b)) {
      out.push_back(ch);
    } else if (b == '/') {
      out += "%ff";
    } else if (b == '\\') {
      out += "%00";
    } else {
      out.push_back('%');
      out.push_back(kHex[b >> 4]);
      out.push_back(kHex[b & 15]);
    }
  }
  return out;
}

std::string EscapeUrlText(std::u16string_view text) {
  if (text.find(u'\0') != std::u16string_view::npos) throw E_INVALIDARG;
  return EscapeUrlSegment(ToUtf8(text));
}

std::string UrlDecode(std::string_view escaped) {
  std::string bytes = DecodeEscapes(escaped);
  // The converted text is dropped; only its validity counts. "%c3%a9" passes, "%c3" alone fails.
  if (!compat::Utf8ToUtf16Strict(bytes)) throw E_INVALIDARG;
  return bytes;
}

std::u16string UrlDecodeToWide(std::string_view escaped) { return Utf8ToWide(DecodeEscapes(escaped)); }

bool IsSafeMimeType(std::u16string_view s) {
  size_t i = SkipToken(s, 0);
  if (i == 0 || i == s.size() || s[i] != '/') return false;
  size_t sub = i + 1;
  i = SkipToken(s, sub);
  if (i == sub) return false;
  // parameters = *( OWS ";" OWS [ name "=" value ] ), with blanks as the only white space
  while (true) {
    i = SkipBlanks(s, i);
    if (i == s.size()) return true;
    if (s[i] != ';') return false;
    i = SkipBlanks(s, i + 1);
    // Empty parameters are allowed, so "a/b;" and "a/b;;c=d" both pass.
    if (i == s.size() || s[i] == ';') continue;
    size_t name = i;
    i = SkipToken(s, name);
    if (i == name || i == s.size() || s[i] != '=') return false;
    ++i;
    if (i < s.size() && s[i] == '"') {
      i = SkipQuoted(s, i);
      if (i == std::u16string_view::npos) return false;
    } else {
      size_t value = i;
      i = SkipToken(s, value);
      // An unquoted value needs at least one character: "c=" fails, while c="" passes through
      // SkipQuoted.
      if (i == value) return false;
    }
  }
}

bool IsSafeProfileName(std::u16string_view profile) {
  for (char16_t c : profile)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'))
      return false;
  return true;
}
