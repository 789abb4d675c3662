// Text functions of the resource URLs: the UTF-8 steps, the segment escape and its decoder,
// and the rules a MIME type and a profile name must meet to travel in a "/d/" URL.
// Failures are raised as an HRESULT (E_INVALIDARG).
#pragma once

#include <string>
#include <string_view>

// Strict: a lone surrogate fails.
std::string ToUtf8(std::u16string_view text);
// Strict: overlong forms, surrogates and values above U+10FFFF fail.
std::u16string Utf8ToWide(std::string_view utf8);

// Keeps digits, ":", ";", "?", "@", ASCII letters, "&" and "="; "/" becomes "%ff", a
// backslash "%00", any other byte "%" and two lower-case hexadecimal digits.
std::string EscapeUrlSegment(std::string_view utf8);
// ToUtf8, then EscapeUrlSegment. U+0000 is refused: its escape would read back as a backslash.
std::string EscapeUrlText(std::u16string_view text);

// "%" and two hexadecimal digits give a byte ("%00" a backslash, "%ff" a slash); anything
// else is copied. A short or malformed escape, or a result that is not UTF-8, fails.
std::string UrlDecode(std::string_view escaped);
std::u16string UrlDecodeToWide(std::string_view escaped);

// A media type: token "/" token, then optional ";" parameters (token "=" token or quoted
// string), printable ASCII only, so it can stand as a header value as it is.
bool IsSafeMimeType(std::u16string_view mimeType);
// Letters, digits and "_" only; the empty profile is allowed.
bool IsSafeProfileName(std::u16string_view profile);
