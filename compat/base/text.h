// Small helpers over UTF-16 text. Comparisons are ordinal; the "fold" variants fold only
// ASCII letters, which is what protocol tokens and file extensions need. Number
// formatting and parsing never depend on the process locale.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "compat/base/types.h"

namespace compat {

size_t WStrLen(const char16_t* s);
int WStrCmp(const char16_t* a, const char16_t* b);
int WStrCmpFold(std::u16string_view a, std::u16string_view b);
bool WStrEqualsFold(std::u16string_view a, std::u16string_view b);
bool StrEqualsFold(std::string_view a, std::string_view b);
char16_t ToLowerAscii(char16_t c);
char16_t ToUpperAscii(char16_t c);
std::u16string ToLowerAscii(std::u16string_view s);
std::u16string ToUpperAscii(std::u16string_view s);
std::string ToLowerAscii(std::string_view s);

// Plain ASCII text widened byte by byte; for literals and digits only.
std::u16string WidenAscii(std::string_view s);

std::u16string ToWide(int64_t v);
std::u16string ToWideUnsigned(uint64_t v);
std::u16string ToWideHex(uint64_t v, bool upper, int minDigits = 0);
std::string ToDecimal(int64_t v);
// Shortest text that reads back to the same double ("2", "0.5", "1e+20").
std::string FormatDouble(double v);

// Whole-text parses: optional sign for the signed forms, decimal digits only, no blanks.
// Overflow and trailing characters fail.
std::optional<int64_t> ParseInt64(std::u16string_view s);
std::optional<int64_t> ParseInt64(std::string_view s);
std::optional<uint64_t> ParseUInt64(std::u16string_view s);
std::optional<uint64_t> ParseUInt64(std::string_view s);
std::optional<double> ParseDouble(std::string_view s);

}  // namespace compat
