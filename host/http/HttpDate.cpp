/*
 * Formats times as GMT text with fixed English names, whatever the locale. Both string-returning
 * functions go through WriteHttpDate, and HttpDateNow reuses its thread's text until the second
 * changes.
 */
#include "host/http/HttpDate.h"

#include <cstdio>

namespace haulhost {

void WriteHttpDate(std::chrono::system_clock::time_point when, char (&text)[kHttpDateLength + 1]) {
  using namespace std::chrono;
  static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
  static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                        "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
  // Rounding down, not toward zero, keeps the time of day non-negative before 1970 too: half a
  // second before the epoch gives 23:59:59.
  const auto seconds = floor<std::chrono::seconds>(when);
  const auto day = floor<days>(seconds);
  const year_month_day date{day};
  const weekday wd{day};
  const hh_mm_ss<std::chrono::seconds> time{seconds - day};
  // Weekdays count from Sunday as 0, but months from 1: November, 11, reads kMonths[10].
  std::snprintf(text, sizeof text, "%s, %02u %s %04d %02d:%02d:%02d GMT", kDays[wd.c_encoding()],
                static_cast<unsigned>(date.day()), kMonths[static_cast<unsigned>(date.month()) - 1],
                static_cast<int>(date.year()), static_cast<int>(time.hours().count()),
                static_cast<int>(time.minutes().count()), static_cast<int>(time.seconds().count()));
}

std::string HttpDate(std::chrono::system_clock::time_point when) {
  char text[kHttpDateLength + 1];
  WriteHttpDate(when, text);
  return text;
}

std::string_view HttpDateNow() {
  thread_local std::chrono::system_clock::time_point::rep cachedSecond = -1;
  thread_local char cached[kHttpDateLength + 1];
  const auto now = std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now());
  const auto second = now.time_since_epoch().count();
  if (second != cachedSecond) {
    WriteHttpDate(now, cached);
    cachedSecond = second;
  }
  // The view points into this thread's buffer, which a call in another second overwrites.
  return std::string_view(cached, kHttpDateLength);
}

}  // namespace haulhost
