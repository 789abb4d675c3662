#include "compat/base/platform.h"

#include <thread>

#include <gtest/gtest.h>

#include "compat/base/hresult.h"

namespace {

TEST(Platform, LastErrorIsPerThread) {
  SetLastError(5);
  // Starts at 1 so that the zero must come from the new thread.
  DWORD other = 1;
  std::thread([&] { other = GetLastError(); }).join();
  EXPECT_EQ(other, 0u);
  EXPECT_EQ(GetLastError(), 5u);
}

// Halves round away from zero: 5/2 gives 3 and -5/2 gives -3. A zero divisor or a result too big
// for an int, such as 0x40000000 * 8 / 2, gives -1.
TEST(Platform, MulDivRoundsAndRefuses) {
  struct Case {
    int a, b, c, want;
  } cases[] = {{10, 10, 3, 33}, {5, 1, 2, 3}, {-5, 1, 2, -3}, {7, 3, 0, -1}, {0x40000000, 8, 2, -1}, {3, -4, -6, 2}};
  for (const auto& c : cases) EXPECT_EQ(MulDiv(c.a, c.b, c.c), c.want) << c.a << "*" << c.b << "/" << c.c;
}

TEST(Platform, HresultValuesAndMessages) {
  static_assert(E_FAIL == static_cast<HRESULT>(0x80004005u));
  static_assert(HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND) == static_cast<HRESULT>(0x80070002u));
  static_assert(FAILED(E_INVALIDARG) && SUCCEEDED(S_FALSE));
  EXPECT_EQ(compat::SystemMessageText(E_FAIL), u"Unspecified error");
  EXPECT_EQ(compat::SystemMessageText(ERROR_FILE_NOT_FOUND), u"The system cannot find the file specified.");
  EXPECT_TRUE(compat::SystemMessageText(static_cast<HRESULT>(0x8123ABCDu)).empty());
}

TEST(Platform, InterlockedReturnsNewAndOldValues) {
  volatile LONG v = 1;
  EXPECT_EQ(InterlockedIncrement(&v), 2);
  EXPECT_EQ(InterlockedDecrement(&v), 1);
  EXPECT_EQ(InterlockedCompareExchange(&v, 9, 1), 1);
  EXPECT_EQ(v, 9);
  // v is 9, not the expected 1, so nothing is stored and the current value comes back.
  EXPECT_EQ(InterlockedCompareExchange(&v, 3, 1), 9);
  EXPECT_EQ(InterlockedExchange(&v, 4), 9);
}

}  // namespace
