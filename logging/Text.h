// Text helpers of the library: printf-style formatting of wide texts, the 1,023-byte
// pieces a sink writes, and the paths of the host program.
#pragma once

#include <cstdarg>
#include <string>
#include <string_view>

#include "compat/base/types.h"

namespace vnLogSys {
namespace Common {

// The longest formatted text and the longest converted piece, as the library's fixed
// 1,024-unit buffers allowed (the last unit held the terminating zero).
inline constexpr size_t kMaxTextChars = 1023;
inline constexpr size_t kMaxPieceBytes = 1023;

// printf-style formatting into a wide string. Conversions: d i u x X o c s %, with the
// flags - 0 + blank #, a width and a precision (digits or *), and the size prefixes h, l,
// ll, I64 and z ("l" is 32 bits, as on the platform these formats come from). %s and %c take wide texts and
// characters (char16_t*, char16_t promoted to int); %hs takes a narrow text. Formats are always literals of
// the library; an unknown conversion is copied as it stands.
std::u16string FormatV(const char16_t* format, va_list args);
std::u16string Format(const char16_t* format, ...);

// Cuts a formatted text to kMaxTextChars, never between the halves of a surrogate pair.
void CutText(std::u16string* text);

// The text in the ANSI code page, cut to at most kMaxPieceBytes at a character boundary;
// characters it cannot represent become its default character.
std::string AnsiPiece(const char16_t* text);

// Narrow text as the library widens it: UTF-8 decoded, malformed bytes replaced.
std::u16string Widen(std::string_view narrow);

// The full path of the host program's executable; empty when it cannot be read. No
// length cap: the buffer grows until the whole path fits.
std::u16string HostProgramPath();
// Drive and folder of a path, with the trailing separator ("" when it has none).
std::u16string FolderOf(std::u16string_view path);
// The file name without folder and extension.
std::u16string BaseNameOf(std::u16string_view path);
// The extension with its dot ("" when the name has none).
std::u16string ExtensionOf(std::u16string_view path);

}  // namespace Common
}  // namespace vnLogSys
