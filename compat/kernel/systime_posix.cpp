/*
 * Reads the system clocks, converts between calendar fields and tick counts, and puts threads to
 * sleep. Conversions go through a 64-bit count of 100-nanosecond ticks since 1601, which
 * ToFileTime and FromFileTime split into and join from two 32-bit halves. Calendar work in UTC is
 * done with plain day arithmetic, while local time relies on localtime_r. The conversions keep no
 * state of their own.
 */
#include <sched.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "compat/kernel/kernel_internal.h"
#include "compat/kernel/systime.h"

namespace compat::kernel_detail {

namespace {

constexpr uint64_t kTicksPerSecond = 10000000;
constexpr uint64_t kTicksPerDay = kTicksPerSecond * 86400;
// 369 years of 365 days plus 89 leap days: 92 years divisible by four, less 1700, 1800 and 1900.
constexpr int64_t kDays1601To1970 = 134774;

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar, and back.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from 1 March, so the leap day comes last: January and February belong to the
  // year before. 1970-01-01 becomes year 1969 with era 4, yoe 369, doy 306 and doe 135080; 4 *
  // 146097 + 135080 - 719468 is 0.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, unsigned& m, unsigned& d) {
  z += 719468;
  // Division truncates toward zero, so a negative count is first moved down to make the era round
  // down and doe stay within 0 to 146096.
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The leap days are taken out before dividing by 365. On the last day of an era, 146096 - 100 +
  // 4 - 1 is 145999, which gives year 399; without the final term it would give 400.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp < 10 ? mp + 3 : mp - 9;
  y = static_cast<int64_t>(yoe) + era * 400 + (m <= 2);
}

bool IsLeap(unsigned y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

void FromTm(const struct tm& t, long nanoseconds, SYSTEMTIME& out) {
  out.wYear = static_cast<WORD>(t.tm_year + 1900);
  out.wMonth = static_cast<WORD>(t.tm_mon + 1);
  out.wDayOfWeek = static_cast<WORD>(t.tm_wday);
  out.wDay = static_cast<WORD>(t.tm_mday);
  out.wHour = static_cast<WORD>(t.tm_hour);
  out.wMinute = static_cast<WORD>(t.tm_min);
  // A leap second is shown as the last second of its minute.
  out.wSecond = static_cast<WORD>(t.tm_sec > 59 ? 59 : t.tm_sec);
  out.wMilliseconds = static_cast<WORD>(nanoseconds / 1000000);
}

}  // namespace

// The offset is added while the number is signed, so times between 1601 and 1970 work: -1 second
// becomes 11644473599. Anything below 100 nanoseconds is dropped.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds) {
  return static_cast<uint64_t>(seconds + kDays1601To1970 * 86400) * kTicksPerSecond +
         static_cast<uint64_t>(nanoseconds / 100);
}

FILETIME ToFileTime(uint64_t ticks) {
  return FILETIME{static_cast<DWORD>(ticks), static_cast<DWORD>(ticks >> 32)};
}

uint64_t FromFileTime(const FILETIME& time) {
  return (static_cast<uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
}

}  // namespace compat::kernel_detail

using namespace compat::kernel_detail;

namespace {

void Now(bool local, LPSYSTEMTIME time) {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  struct tm t;
  if (local)
    ::localtime_r(&now.tv_sec, &t);
  else
    ::gmtime_r(&now.tv_sec, &t);
  FromTm(t, now.tv_nsec, *time);
}

}  // namespace

void GetLocalTime(LPSYSTEMTIME time) { Now(true, time); }
void GetSystemTime(LPSYSTEMTIME time) { Now(false, time); }

void GetSystemTimeAsFileTime(LPFILETIME time) {
  timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  *time = ToFileTime(FileTimeFromUnix(now.tv_sec, now.tv_nsec));
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime) {
  if (!fileTime || !systemTime) return Fail(ERROR_INVALID_PARAMETER);
  uint64_t ticks = FromFileTime(*fileTime);
  // Counts with the top bit set are refused.
  if (ticks >> 63) return Fail(ERROR_INVALID_PARAMETER);
  int64_t days = static_cast<int64_t>(ticks / kTicksPerDay);
  uint64_t rest = ticks % kTicksPerDay;
  int64_t year;
  unsigned month, day;
  CivilFromDays(days - kDays1601To1970, year, month, day);
  if (year > 30827) return Fail(ERROR_INVALID_PARAMETER);
  systemTime->wYear = static_cast<WORD>(year);
  systemTime->wMonth = static_cast<WORD>(month);
  systemTime->wDay = static_cast<WORD>(day);
  // Day 0 gives 1, with Sunday counted as 0.
  systemTime->wDayOfWeek = static_cast<WORD>((days + 1) % 7);  // 1601-01-01 was a Monday
  systemTime->wHour = static_cast<WORD>(rest / (kTicksPerSecond * 3600));
  systemTime->wMinute = static_cast<WORD>(rest / (kTicksPerSecond * 60) % 60);
  systemTime->wSecond = static_cast<WORD>(rest / kTicksPerSecond % 60);
  systemTime->wMilliseconds = static_cast<WORD>(rest / 10000 % 1000);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime) {
  if (!systemTime || !fileTime) return Fail(ERROR_INVALID_PARAMETER);
  const SYSTEMTIME& s = *systemTime;
  static constexpr unsigned kDaysIn[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month is checked before it indexes kDaysIn. The year limit keeps the result below 2^63, so
  // FileTimeToSystemTime accepts what this produces.
  if (s.wYear < 1601 || s.wYear > 30827 || s.wMonth < 1 || s.wMonth > 12 || s.wDay < 1 || s.wHour > 23 ||
      s.wMinute > 59 || s.wSecond > 59 || s.wMilliseconds > 999)
    return Fail(ERROR_INVALID_PARAMETER);
  unsigned monthDays = kDaysIn[s.wMonth - 1] + (s.wMonth == 2 && IsLeap(s.wYear) ? 1 : 0);
  if (s.wDay > monthDays) return Fail(ERROR_INVALID_PARAMETER);
  int64_t days = DaysFromCivil(s.wYear, s.wMonth, s.wDay) + kDays1601To1970;
  uint64_t ticks = static_cast<uint64_t>(days) * kTicksPerDay +
                   (static_cast<uint64_t>(s.wHour) * 3600 + s.wMinute * 60u + s.wSecond) * kTicksPerSecond +
                   static_cast<uint64_t>(s.wMilliseconds) * 10000;
  *fileTime = ToFileTime(ticks);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime) {
  if (!fileTime || !localFileTime) return Fail(ERROR_INVALID_PARAMETER);
  uint64_t ticks = FromFileTime(*fileTime);
  if (ticks >> 63) return Fail(ERROR_INVALID_PARAMETER);
  // localtime_r wants whole seconds since 1970; the fraction is not lost, because the offset is
  // added to the full tick count below.
  time_t seconds =
      static_cast<time_t>(ticks / kTicksPerSecond) - static_cast<time_t>(kDays1601To1970 * 86400);
  struct tm t;
  if (!::localtime_r(&seconds, &t)) return Fail(ERROR_INVALID_PARAMETER);
  // tm_gmtoff is in seconds east of UTC, so one hour east adds 3600 * 10000000 ticks. West of UTC,
  // the first hours of 1601 would fall below zero and are refused.
  int64_t local =
      static_cast<int64_t>(ticks) + static_cast<int64_t>(t.tm_gmtoff) * static_cast<int64_t>(kTicksPerSecond);
  if (local < 0) return Fail(ERROR_INVALID_PARAMETER);
  *localFileTime = ToFileTime(static_cast<uint64_t>(local));
  return TRUE;
}

// CLOCK_BOOTTIME also counts the time the system spent suspended.
ULONGLONG GetTickCount64() {
  timespec now;
  ::clock_gettime(CLOCK_BOOTTIME, &now);
  return static_cast<ULONGLONG>(now.tv_sec) * 1000 + static_cast<ULONGLONG>(now.tv_nsec) / 1000000;
}

// Keeps the low 32 bits, so the count returns to 0 after about 49.7 days. An unsigned difference
// of two readings stays right across one such wrap.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void Sleep(DWORD milliseconds) {
  if (milliseconds == 0) {
    ::sched_yield();
    return;
  }
  if (milliseconds == INFINITE) {
    // pause returns after each handled signal, hence the loop.
    for (;;) ::pause();
  }
  timespec until;
  ::clock_gettime(CLOCK_MONOTONIC, &until);
  until.tv_sec += milliseconds / 1000;
  until.tv_nsec += static_cast<long>(milliseconds % 1000) * 1000000;
  // Both parts are below one second, so a single carry is enough.
  if (until.tv_nsec >= 1000000000) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000;
  }
  // The deadline is absolute, so going back to sleep after a signal does not lengthen the wait.
  // The call returns its error number directly instead of setting errno.
  while (::clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &until, nullptr) == EINTR) {
  }
}
