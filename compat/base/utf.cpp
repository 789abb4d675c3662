/*
 * Converts text between UTF-16 and UTF-8 in both directions. Encode and Decode work one code point
 * at a time, and their strict flag decides whether bad input stops the conversion or gets a
 * replacement. The compat functions wrap them and turn a strict failure into an empty optional.
 * The Win32-shaped functions check their arguments, pick the strict or lossy form from flags,
 * convert into a temporary string and copy it out once it is known to fit. They report failure as
 * 0 plus a last-error code.
 */
#include "compat/base/utf.h"

#include <cstring>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/base/text.h"

namespace compat {

namespace {

// The lead byte carries the length mark and each continuation byte six bits: 0x20AC gives E2 82
// AC. Surrogates and values above 0x10FFFF are not checked here, so the caller must have dealt
// with them.
void AppendUtf8(std::string& out, uint32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Returns false on a lone surrogate when strict; lossy writes '?' for it.
bool Encode(std::u16string_view s, std::string& out, bool strict, bool* usedDefault) {
  // A lower bound: each UTF-16 unit accounts for at least one byte, so the string may still grow.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    uint32_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      // For D83D DE00 this is 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of i skips
      // the low half, which would otherwise be met again as a lone surrogate.
      c = 0x10000 + ((c - 0xD800) << 10) + (s[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      if (strict) return false;
      if (usedDefault) *usedDefault = true;
      out.push_back('?');
      continue;
    }
    AppendUtf8(out, c);
  }
  return true;
}

// Decodes one sequence at s[i]; returns the code point or -1 when malformed (i then
// advances past the bad byte only).
int32_t DecodeOne(std::string_view s, size_t& i) {
  auto b = static_cast<unsigned char>(s[i]);
  if (b < 0x80) {
    ++i;
    return b;
  }
  int len;
  uint32_t cp;
  uint32_t min;
  if ((b & 0xE0) == 0xC0) {
    len = 2, cp = b & 0x1F, min = 0x80;
  } else if ((b & 0xF0) == 0xE0) {
    len = 3, cp = b & 0x0F, min = 0x800;
  } else if ((b & 0xF8) == 0xF0) {
    len = 4, cp = b & 0x07, min = 0x10000;
  } else {
    ++i;
    return -1;
  }
  // A sequence cut off by the end is malformed. As i moves one byte and not len, a final E2 82
  // counts as two errors, and a good character after a bad lead byte is kept.
  if (i + len > s.size()) {
    ++i;
    return -1;
  }
  for (int k = 1; k < len; ++k) {
    auto c = static_cast<unsigned char>(s[i + k]);
    if ((c & 0xC0) != 0x80) {
      ++i;
      return -1;
    }
    cp = (cp << 6) | (c & 0x3F);
  }
  // min rejects overlong forms: C0 80 decodes to 0, which is below 0x80. The other tests reject
  // values past the Unicode range and encoded surrogates.
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
    ++i;
    return -1;
  }
  i += len;
  return static_cast<int32_t>(cp);
}

bool Decode(std::string_view s, std::u16string& out, bool strict) {
  // An upper bound: one to three bytes give one unit, four bytes give two, and a bad byte gives
  // one.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    int32_t cp = DecodeOne(s, i);
    if (cp < 0) {
      if (strict) return false;
      out.push_back(0xFFFD);
    } else if (cp >= 0x10000) {
      cp -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(cp));
    }
  }
  return true;
}

}  // namespace

std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view s) {
  std::string out;
  if (!Encode(s, out, true, nullptr)) return std::nullopt;
  return out;
}

std::string Utf16ToUtf8Lossy(std::u16string_view s, bool* usedDefault) {
  std::string out;
  // Encode sets the flag on a replacement but does not clear it, so it has to start as false.
  if (usedDefault) *usedDefault = false;
  Encode(s, out, false, usedDefault);
  return out;
}

std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view s) {
  std::u16string out;
  if (!Decode(s, out, true)) return std::nullopt;
  return out;
}

std::u16string Utf8ToUtf16Lossy(std::string_view s) {
  std::u16string out;
  Decode(s, out, false);
  return out;
}

}  // namespace compat

int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR /*defaultChar*/, BOOL* usedDefault) {
  if ((codePage != CP_ACP && codePage != CP_UTF8) || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 ||
      (dstLen > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // With -1 the terminator is converted and counted, so "A" returns 2. With an explicit length no
  // terminator is added to the output.
  size_t n = srcLen == -1 ? compat::WStrLen(src) + 1 : static_cast<size_t>(srcLen);
  std::u16string_view view(src, n);
  std::string out;
  if (flags & WC_ERR_INVALID_CHARS) {
    auto r = compat::Utf16ToUtf8Strict(view);
    if (!r) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    out = std::move(*r);
    if (usedDefault) *usedDefault = FALSE;
  } else {
    bool used = false;
    out = compat::Utf16ToUtf8Lossy(view, &used);
    if (usedDefault) *usedDefault = used ? TRUE : FALSE;
  }
  // A size query: dst is not touched and may be null. The result cannot be 0, because the source
  // holds at least one unit here, so 0 stays free to mean failure.
  if (dstLen == 0) return static_cast<int>(out.size());
  if (out.size() > static_cast<size_t>(dstLen)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size());
  return static_cast<int>(out.size());
}

int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen) {
  if ((codePage != CP_ACP && codePage != CP_UTF8) || !src || srcLen == 0 || srcLen < -1 || dstLen < 0 ||
      (dstLen > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t n = srcLen == -1 ? std::strlen(src) + 1 : static_cast<size_t>(srcLen);
  std::string_view view(src, n);
  std::u16string out;
  if (flags & MB_ERR_INVALID_CHARS) {
    auto r = compat::Utf8ToUtf16Strict(view);
    if (!r) {
      SetLastError(ERROR_NO_UNICODE_TRANSLATION);
      return 0;
    }
    out = std::move(*r);
  } else {
    out = compat::Utf8ToUtf16Lossy(view);
  }
  if (dstLen == 0) return static_cast<int>(out.size());
  // dstLen counts UTF-16 units, not bytes. On a short buffer nothing has been written to dst yet.
  if (out.size() > static_cast<size_t>(dstLen)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(dst, out.data(), out.size() * sizeof(char16_t));
  return static_cast<int>(out.size());
}
