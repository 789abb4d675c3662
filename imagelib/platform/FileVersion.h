// The FileVersion text of a file's version resource, and dotted version texts as numbers.
#pragma once

#include "compat/base/types.h"
#include "imagelib/platform/TWideString.h"

// Empty when the file has no version resource, no translation table, or no FileVersion in
// any string table tried.
TWideString GetFileVersionString(const char16_t* path);

// Four 16-bit fields, the text's first field in the highest bits: "6.1.2.3" gives
// 0x0006000100020003. Any run of non-digits separates fields; missing fields are 0.
ULONGLONG ParseVersionString(const char16_t* text);
