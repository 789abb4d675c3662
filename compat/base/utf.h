// UTF-8 <-> UTF-16. The platform's "ANSI code page" is UTF-8 here.
//  - Strict forms (file names): anything that does not convert exactly fails.
//  - Lossy forms (texts): what cannot be represented becomes '?' on the way to UTF-8,
//    and U+FFFD on the way from malformed UTF-8.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "compat/base/types.h"

namespace compat {

std::optional<std::string> Utf16ToUtf8Strict(std::u16string_view s);
std::optional<std::u16string> Utf8ToUtf16Strict(std::string_view s);
std::string Utf16ToUtf8Lossy(std::u16string_view s, bool* usedDefault = nullptr);
std::u16string Utf8ToUtf16Lossy(std::string_view s);

}  // namespace compat

inline constexpr DWORD WC_ERR_INVALID_CHARS = 0x80;
inline constexpr DWORD MB_ERR_INVALID_CHARS = 0x08;

// Win32-shaped conversions. Code pages CP_ACP and CP_UTF8 both mean UTF-8; any other
// fails with ERROR_INVALID_PARAMETER. A length of -1 includes the terminating zero.
// With WC_ERR_INVALID_CHARS / MB_ERR_INVALID_CHARS the strict form is used.
int WideCharToMultiByte(UINT codePage, DWORD flags, LPCWSTR src, int srcLen, LPSTR dst, int dstLen,
                        LPCSTR defaultChar, BOOL* usedDefault);
int MultiByteToWideChar(UINT codePage, DWORD flags, LPCSTR src, int srcLen, LPWSTR dst, int dstLen);
