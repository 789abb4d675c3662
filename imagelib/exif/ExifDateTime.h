// Exif date texts: "YYYY:MM:DD hh:mm:ss", 19 characters and a zero.
#pragma once

#include "compat/base/types.h"

// Exactly 19 characters of that form, year above 0, month 1 to 12, day 1 to 31, hour 0 to
// 23, minute and second 0 to 59.
bool IsExifDateTime(const char* text);
// Writes the text and its zero; false when the fields do not give exactly 19 characters.
bool FormatExifDateTime(const SYSTEMTIME& time, char (&buffer)[20]);
// The date and time fields (day of the week and milliseconds 0), with the checks of
// IsExifDateTime.
bool ParseExifDateTime(const char* text, SYSTEMTIME* time);
