/*
 * Checks the conversions between calendar fields and counts of 100 ns since 1601, then uses them
 * to compare the clocks with each other and with the C library. Ticks and FromTicks turn the two
 * halves of a FILETIME into one number and back, so the tests can do arithmetic on it. Clock
 * comparisons allow about two seconds, since the readings are taken one after the other.
 */
#include "compat/kernel/systime.h"

#include <gtest/gtest.h>
#include <time.h>

#include <cstring>

#include "compat/kernel/kernel.h"
#include "tests/compat/kernel/kernel_test_util.h"

namespace {

uint64_t Ticks(const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; }
FILETIME FromTicks(uint64_t v) { return FILETIME{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)}; }

TEST(SystemTime, ConvertsBothWays) {
  // The 1970 row can be worked out by hand: 134774 days after 1601 are 11644473600 seconds, times
  // 10000000 gives 116444736000000000.
  struct Case {
    SYSTEMTIME time;  // year, month, day of week, day, hour, minute, second, ms
    uint64_t ticks;
  } cases[] = {
      {{1601, 1, 1, 1, 0, 0, 0, 0}, 0},
      {{1970, 1, 4, 1, 0, 0, 0, 0}, 116444736000000000ull},
      {{2000, 2, 2, 29, 12, 34, 56, 789}, 125963012967890000ull},
      {{2024, 12, 2, 31, 23, 59, 59, 999}, 133801631999990000ull},
      {{30827, 12, 5, 31, 23, 59, 59, 999}, 0x7FFF35F4F06C58F0ull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.time.wYear);
    FILETIME ft;
    ASSERT_TRUE(SystemTimeToFileTime(&c.time, &ft));
    EXPECT_EQ(Ticks(ft), c.ticks);
    SYSTEMTIME back;
    ft = FromTicks(c.ticks + 9999);  // below a millisecond: dropped
    ASSERT_TRUE(FileTimeToSystemTime(&ft, &back));
    // SYSTEMTIME is eight 16-bit fields without padding, so comparing the bytes compares the
    // fields, the computed day of week included.
    EXPECT_EQ(std::memcmp(&back, &c.time, sizeof back), 0)
        << back.wYear << "-" << back.wMonth << "-" << back.wDay << " dow " << back.wDayOfWeek << " "
        << back.wHour << ":" << back.wMinute << ":" << back.wSecond << "." << back.wMilliseconds;
  }
}

TEST(SystemTime, RefusesWhatIsNoTime) {
  // Each row has one thing wrong and is otherwise a valid time. Second 60 is refused too, so leap
  // seconds have no representation, and the last row lies one day before the count begins.
  const SYSTEMTIME bad[] = {
      {1900, 2, 0, 29, 0, 0, 0, 0},  // not a leap year
      {2023, 13, 0, 1, 0, 0, 0, 0}, {2023, 0, 0, 1, 0, 0, 0, 0},    {2023, 4, 0, 31, 0, 0, 0, 0},
      {2023, 1, 0, 0, 0, 0, 0, 0},  {2023, 1, 0, 1, 24, 0, 0, 0},   {2023, 1, 0, 1, 0, 60, 0, 0},
      {2023, 1, 0, 1, 0, 0, 60, 0}, {2023, 1, 0, 1, 0, 0, 0, 1000}, {1600, 12, 0, 31, 0, 0, 0, 0},
  };
  for (const auto& t : bad) {
    FILETIME ft;
    EXPECT_FALSE(SystemTimeToFileTime(&t, &ft)) << t.wYear << "-" << t.wMonth << "-" << t.wDay;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // 2000 is a leap year because it divides by 400. That day was a Tuesday, yet the 0 given as day
  // of week does no harm: the field is not checked on the way in.
  SYSTEMTIME leap = {2000, 2, 0, 29, 0, 0, 0, 0};
  FILETIME ft;
  EXPECT_TRUE(SystemTimeToFileTime(&leap, &ft));
  // With the top bit set the count would be negative as a signed number, and both conversions
  // refuse it.
  ft = FromTicks(0x8000000000000000ull);
  SYSTEMTIME st;
  EXPECT_FALSE(FileTimeToSystemTime(&ft, &st));
  EXPECT_FALSE(FileTimeToLocalFileTime(&ft, &ft));
}

TEST(SystemTime, ClocksAgree) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  int64_t unixNow = ::time(nullptr);
  int64_t fromFileTime = static_cast<int64_t>(Ticks(ft) / 10000000) - 11644473600;
  EXPECT_LE(std::abs(fromFileTime - unixNow), 2);

  SYSTEMTIME st;
  GetSystemTime(&st);
  FILETIME back;
  ASSERT_TRUE(SystemTimeToFileTime(&st, &back));
  // The unsigned difference is cast to signed before abs, or a reading slightly earlier than the
  // other would look enormous. 20000000 steps are two seconds.
  EXPECT_LE(std::abs(static_cast<int64_t>(Ticks(back) - Ticks(ft))), 20000000);
}

TEST(SystemTime, LocalTimeUsesTheOffsetOfThatMoment) {
  // POSIX zone strings count westwards, so CET-1 is one hour ahead of UTC. Summer time runs from
  // the last Sunday of March to the last Sunday of October, which puts January at 1 hour and July
  // at 2, whatever the season in which the test runs.
  kernel_test::ScopedEnv tz("TZ", "CET-1CEST,M3.5.0,M10.5.0/3");
  tzset();
  struct Case {
    SYSTEMTIME utc;
    int64_t offsetHours;
  } cases[] = {{{2023, 1, 0, 15, 12, 0, 0, 0}, 1}, {{2023, 7, 0, 15, 12, 0, 0, 0}, 2}};
  for (const auto& c : cases) {
    FILETIME utc, local;
    ASSERT_TRUE(SystemTimeToFileTime(&c.utc, &utc));
    ASSERT_TRUE(FileTimeToLocalFileTime(&utc, &local));
    EXPECT_EQ(static_cast<int64_t>(Ticks(local) - Ticks(utc)), c.offsetHours * 36000000000) << c.utc.wMonth;
  }

  // GetLocalTime is the current UTC time moved by the current offset.
  SYSTEMTIME localNow, utcNow;
  GetLocalTime(&localNow);
  GetSystemTime(&utcNow);
  FILETIME a, b, shifted;
  ASSERT_TRUE(SystemTimeToFileTime(&localNow, &a));
  ASSERT_TRUE(SystemTimeToFileTime(&utcNow, &b));
  ASSERT_TRUE(FileTimeToLocalFileTime(&b, &shifted));
  EXPECT_LE(std::abs(static_cast<int64_t>(Ticks(shifted) - Ticks(a))), 20000000);
  tzset();
}

TEST(SystemTime, TicksAdvanceAcrossASleep) {
  ULONGLONG before = GetTickCount64();
  Sleep(50);
  ULONGLONG after = GetTickCount64();
  EXPECT_GE(after - before, 50u);
  // The subtraction is done in 32 bits and stays right when the counter wraps: 5 less 0xFFFFFFF0
  // is 21.
  EXPECT_LT(GetTickCount() - static_cast<DWORD>(after), 60000u);  // the low half of the same clock
}

}  // namespace
