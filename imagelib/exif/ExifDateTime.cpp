/*
 * Checks, reads and writes date texts of one fixed layout. Checking and reading share one parser,
 * so whatever passes the check can be read. Reading and writing touch the caller's output only
 * once the whole text has proved good.
 */
#include "imagelib/exif/ExifDateTime.h"

#include <cstdio>
#include <cstring>

namespace {

bool ReadNumber(const char* s, int digits, int* out) {
  int v = 0;
  for (int i = 0; i < digits; ++i) {
    if (s[i] < '0' || s[i] > '9') return false;
    v = v * 10 + (s[i] - '0');
  }
  *out = v;
  return true;
}

bool Parse(const char* text, int (&f)[6]) {
  // The length comes first because the fixed offsets below reach up to character 18.
  if (text == nullptr || std::strlen(text) != 19) return false;
  static constexpr int kAt[6] = {0, 5, 8, 11, 14, 17};
  static constexpr int kDigits[6] = {4, 2, 2, 2, 2, 2};
  for (int i = 0; i < 6; ++i) {
    if (!ReadNumber(text + kAt[i], kDigits[i], &f[i])) return false;
    // A space follows field 2, the day, at offset 8 + 2 = 10.
    if (i < 5 && text[kAt[i] + kDigits[i]] != (i == 2 ? ' ' : ':')) return false;
  }
  return f[0] > 0 && f[1] >= 1 && f[1] <= 12 && f[2] >= 1 && f[2] <= 31 && f[3] <= 23 && f[4] <= 59 && f[5] <= 59;
}

}  // namespace

bool IsExifDateTime(const char* text) {
  int f[6];
  return Parse(text, f);
}

bool FormatExifDateTime(const SYSTEMTIME& t, char (&buffer)[20]) {
  char text[64];
  int n = std::snprintf(text, sizeof(text), "%04d:%02d:%02d %02d:%02d:%02d", t.wYear, t.wMonth, t.wDay, t.wHour,
                        t.wMinute, t.wSecond);
  // Year 10000 gives 20 characters and is refused; 19 and the zero fill the buffer exactly.
  if (n != 19) return false;
  std::memcpy(buffer, text, 20);
  return true;
}

bool ParseExifDateTime(const char* text, SYSTEMTIME* time) {
  int f[6];
  if (time == nullptr || !Parse(text, f)) return false;
  *time = SYSTEMTIME{};
  time->wYear = static_cast<WORD>(f[0]);
  time->wMonth = static_cast<WORD>(f[1]);
  time->wDay = static_cast<WORD>(f[2]);
  time->wHour = static_cast<WORD>(f[3]);
  time->wMinute = static_cast<WORD>(f[4]);
  time->wSecond = static_cast<WORD>(f[5]);
  return true;
}
