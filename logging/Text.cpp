/*
 * Formats wide texts in the printf manner, cuts texts to the library's limits, and finds and takes
 * apart file paths. FormatV walks the format once, gathers the flags, width, precision and size of
 * a conversion in a FieldFormat, and passes the argument to EmitText or EmitNumber, which append
 * to the same output string. It sets no limit on the result; CutText and AnsiPiece are separate
 * steps for the caller. The path functions split at the point NameStart finds, so they agree on
 * where the file name begins. Nothing is kept between calls.
 */
#include "logging/Text.h"

#include <cstdint>
#include <vector>

#include "compat/base/text.h"
#include "compat/base/utf.h"
#include "compat/kernel/kernel.h"

namespace vnLogSys {
namespace Common {

namespace {

// The options of one conversion. A negative width or precision means that none was given; a
// precision of 0 is a real value, which empties a text and drops the digit of a zero.
struct FieldFormat {
  bool left = false, zero = false, plus = false, blank = false, alt = false;
  int width = -1, precision = -1;
};

// Appends only what is missing up to the width, so a field longer than its width is never
// shortened.
void Pad(std::u16string* out, size_t len, const FieldFormat& s, char16_t fill) {
  if (s.width > 0 && len < static_cast<size_t>(s.width)) out->append(s.width - len, fill);
}

// The precision cuts first and the width counts what is left: "%-5.2s" of "abc" gives "ab" and
// three blanks. Texts are filled with blanks even under the 0 flag.
void EmitText(std::u16string* out, std::u16string_view text, const FieldFormat& s) {
  if (s.precision >= 0 && text.size() > static_cast<size_t>(s.precision)) text = text.substr(0, s.precision);
  if (!s.left) Pad(out, text.size(), s, u' ');
  out->append(text);
  if (s.left) Pad(out, text.size(), s, u' ');
}

// Builds sign and digits apart, because zeros go between them and blanks go outside. The magnitude
// is unsigned; the sign comes only from the negative flag and, for signed conversions, from + or
// blank.
void EmitNumber(std::u16string* out, uint64_t magnitude, bool negative, int base, bool upper, bool isSigned,
                const FieldFormat& s) {
  std::u16string digits = magnitude == 0 && s.precision == 0 ? std::u16string()
                          : base == 10                       ? compat::ToWideUnsigned(magnitude)
                          : base == 16                       ? compat::ToWideHex(magnitude, upper)
                                                             : std::u16string();
  // Octal digits are made here, lowest first. The loop yields nothing for 0, so the next step
  // supplies the "0" unless a precision of 0 asks for no digits.
  if (base == 8)
    for (uint64_t m = magnitude; m; m /= 8) digits.insert(digits.begin(), char16_t(u'0' + m % 8));
  if (base == 8 && digits.empty() && s.precision != 0) digits = u"0";
  if (s.precision > 0 && digits.size() < static_cast<size_t>(s.precision))
    digits.insert(0, s.precision - digits.size(), u'0');
  std::u16string sign;
  if (isSigned) sign = negative ? u"-" : s.plus ? u"+" : s.blank ? u" " : u"";
  // Zero gets no prefix. In octal, a leading zero that the precision already added serves as the
  // prefix: "%#o" of 8 is "010", and "%#.3o" is "010" as well.
  if (s.alt && magnitude != 0) {
    if (base == 16) sign += upper ? u"0X" : u"0x";
    if (base == 8 && digits.front() != u'0') digits.insert(0, 1, u'0');
  }
  size_t len = sign.size() + digits.size();
  if (s.left) {
    out->append(sign).append(digits);
    Pad(out, len, s, u' ');
  } else if (s.zero && s.precision < 0) {
    out->append(sign);
    Pad(out, len, s, u'0');
    out->append(digits);
  } else {
    Pad(out, len, s, u' ');
    out->append(sign).append(digits);
  }
}

}  // namespace

std::u16string FormatV(const char16_t* format, va_list args) {
  std::u16string out;
  if (!format) return out;
  va_list ap;
  // Arguments are taken from a copy, which needs its own va_end; the caller's list is not
  // advanced.
  va_copy(ap, args);
  for (const char16_t* p = format; *p;) {
    if (*p != u'%') {
      out.push_back(*p++);
      continue;
    }
    const char16_t* start = p++;
    FieldFormat s;
    for (;; ++p) {
      if (*p == u'-')
        s.left = true;
      else if (*p == u'0')
        s.zero = true;
      else if (*p == u'+')
        s.plus = true;
      else if (*p == u' ')
        s.blank = true;
      else if (*p == u'#')
        s.alt = true;
      else
        break;
    }
    auto number = [&p]() {
      int v = 0;
      while (*p >= u'0' && *p <= u'9' && v < 100000) v = v * 10 + (*p++ - u'0');
      return v;
    };
    if (*p == u'*') {
      ++p;
      s.width = va_arg(ap, int);
      // A negative width from the argument list means left alignment: -8 acts like the "-" flag
      // with width 8.
      if (s.width < 0) {
        s.left = true;
        s.width = -s.width;
      }
    } else if (*p >= u'0' && *p <= u'9') {
      s.width = number();
    }
    if (*p == u'.') {
      ++p;
      if (*p == u'*') {
        ++p;
        // A negative precision from the argument list is kept and counts as none, since the
        // emitters test for 0 or more. A "." without digits gives 0.
        s.precision = va_arg(ap, int);
      } else {
        s.precision = number();
      }
    }
    enum { kInt, kShort, kLong, kLongLong, kSize } size = kInt;
    bool narrowText = false;
    if (p[0] == u'I' && p[1] == u'6' && p[2] == u'4') {
      size = kLongLong;
      p += 3;
    } else if (*p == u'h') {
      size = kShort;
      // "h" has two meanings: 16 bits for numbers and narrow text for %s. The conversion that
      // follows decides which one applies.
      narrowText = true;
      ++p;
    } else if (*p == u'l') {
      size = p[1] == u'l' ? kLongLong : kLong;
      p += p[1] == u'l' ? 2 : 1;
    } else if (*p == u'z') {
      size = kSize;
      ++p;
    }
    char16_t conv = *p;
    // A format that ends inside a conversion must leave p on the terminator, or the loop would run
    // past the end. The unfinished piece is then copied by the default case, so "100%" stays
    // "100%".
    if (conv) ++p;
    switch (conv) {
      case u'd':
      case u'i': {
        // "l" is 32 bits, as on the platform whose formats these are.
        int64_t v = size == kLongLong ? va_arg(ap, long long)
                    : size == kSize   ? static_cast<int64_t>(va_arg(ap, ptrdiff_t))
                                      : va_arg(ap, int);
        // Small integers arrive promoted to int, so the value is narrowed again here: 65535 under
        // %hd prints as -1.
        if (size == kShort) v = static_cast<int16_t>(v);
        // Negating in unsigned arithmetic also gives the right magnitude for the lowest 64-bit
        // value, which has no positive counterpart.
        uint64_t m = v < 0 ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
        EmitNumber(&out, m, v < 0, 10, false, true, s);
        break;
      }
      case u'u':
      case u'x':
      case u'X':
      case u'o': {
        uint64_t v = size == kLongLong ? va_arg(ap, unsigned long long)
                     : size == kSize   ? va_arg(ap, size_t)
                                       : va_arg(ap, unsigned);
        if (size == kShort) v = static_cast<uint16_t>(v);
        int base = conv == u'u' ? 10 : conv == u'o' ? 8 : 16;
        EmitNumber(&out, v, false, base, conv == u'X', false, s);
        break;
      }
      case u'c': {
        char16_t c = static_cast<char16_t>(va_arg(ap, int));
        EmitText(&out, std::u16string_view(&c, 1), s);
        break;
      }
      case u's': {
        if (narrowText) {
          const char* t = va_arg(ap, const char*);
          EmitText(&out, t ? Widen(t) : std::u16string(u"(null)"), s);
        } else {
          const char16_t* t = va_arg(ap, const char16_t*);
          EmitText(&out, t ? std::u16string_view(t) : std::u16string_view(u"(null)"), s);
        }
        break;
      }
      case u'%':
        out.push_back(u'%');
        break;
      default:
        // Copies from the "%" through the unknown character. No argument is taken for the
        // character itself, so the next conversion reads the next argument in the list.
        out.append(start, p);
        break;
    }
  }
  va_end(ap);
  return out;
}

std::u16string Format(const char16_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  std::u16string s = FormatV(format, ap);
  va_end(ap);
  return s;
}

void CutText(std::u16string* text) {
  if (text->size() <= kMaxTextChars) return;
  size_t n = kMaxTextChars;
  // Looks at the last unit that would stay. If it is the first half of a pair, it goes too,
  // leaving 1,022 units.
  if ((*text)[n - 1] >= 0xD800 && (*text)[n - 1] <= 0xDBFF) --n;
  text->resize(n);
}

std::string AnsiPiece(const char16_t* text) {
  if (!text) return std::string();
  std::string s = compat::Utf16ToUtf8Lossy(text);
  if (s.size() > kMaxPieceBytes) {
    // s[n] is the first byte to be dropped. If a three-byte character starts at byte 1022, s[1023]
    // is a continuation byte, so n moves back to 1022 and the whole character goes.
    size_t n = kMaxPieceBytes;
    // Back off over continuation bytes so no character is split.
    while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
    s.resize(n);
  }
  return s;
}

std::u16string Widen(std::string_view narrow) { return compat::Utf8ToUtf16Lossy(narrow); }

std::u16string HostProgramPath() {
  std::vector<char16_t> buf(260);
  for (;;) {
    DWORD n = GetModuleFileNameW(nullptr, buf.data(), static_cast<DWORD>(buf.size()));
    if (n == 0) return std::u16string();
    // A result as long as the buffer means the path was cut, so the buffer is doubled and the call
    // repeated. Once a buffer of 2^20 units or more has been too small, the result is empty.
    if (n < buf.size()) return std::u16string(buf.data(), n);
    if (buf.size() >= (1u << 20)) return std::u16string();
    buf.resize(buf.size() * 2);
  }
}

namespace {
// Index of the first character after the last "/", or 0 without one, so folder and name together
// always make up the whole path.
size_t NameStart(std::u16string_view path) {
  size_t slash = path.find_last_of(u'/');
  return slash == std::u16string_view::npos ? 0 : slash + 1;
}
}  // namespace

std::u16string FolderOf(std::u16string_view path) { return std::u16string(path.substr(0, NameStart(path))); }

// Only the last dot counts: "a.tar.gz" gives "a.tar" here and ".gz" in ExtensionOf. Dots in folder
// names play no part, because the folder is removed first.
std::u16string BaseNameOf(std::u16string_view path) {
  std::u16string_view name = path.substr(NameStart(path));
  size_t dot = name.find_last_of(u'.');
  return std::u16string(dot == std::u16string_view::npos ? name : name.substr(0, dot));
}

std::u16string ExtensionOf(std::u16string_view path) {
  std::u16string_view name = path.substr(NameStart(path));
  size_t dot = name.find_last_of(u'.');
  return dot == std::u16string_view::npos ? std::u16string() : std::u16string(name.substr(dot));
}

}  // namespace Common
}  // namespace vnLogSys
