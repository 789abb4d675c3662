/*
 * Pins down the memory layout and ownership of BSTR strings. A byte count sits in front of the
 * text and a zero unit behind it, so lengths come from the prefix and embedded zeros survive. The
 * test frees the strings it makes, and the length and free calls accept null as an empty string.
 */
#include "compat/com/bstr.h"

#include <gtest/gtest.h>

#include <cstring>

namespace {

TEST(Bstr, LayoutHasByteCountPrefixAndTerminator) {
  BSTR s = SysAllocString(u"abc");
  ASSERT_NE(s, nullptr);
  UINT prefix;
  std::memcpy(&prefix, reinterpret_cast<char*>(s) - 4, 4);
  EXPECT_EQ(prefix, 6u);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(SysStringByteLen(s), 6u);
  EXPECT_EQ(s[3], u'\0');
  SysFreeString(s);
}

TEST(Bstr, EmbeddedZerosAndNullSources) {
  const char16_t text[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(text, 3);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(s[2], u'b');
  SysFreeString(s);

  BSTR zeros = SysAllocStringLen(nullptr, 4);
  ASSERT_NE(zeros, nullptr);
  EXPECT_EQ(SysStringLen(zeros), 4u);
  // Index 4 is the terminator behind the four zeroed units.
  for (int i = 0; i <= 4; ++i) EXPECT_EQ(zeros[i], 0);
  SysFreeString(zeros);

  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  EXPECT_EQ(SysStringByteLen(nullptr), 0u);
  SysFreeString(nullptr);
}

TEST(Bstr, OddByteLengthStaysTerminated) {
  BSTR s = SysAllocStringByteLen("abc", 3);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringByteLen(s), 3u);
  // Three bytes hold one whole unit: 3 / 2 = 1.
  EXPECT_EQ(SysStringLen(s), 1u);
  EXPECT_EQ(std::memcmp(s, "abc", 3), 0);
  EXPECT_EQ(reinterpret_cast<char*>(s)[3], 0);
  EXPECT_EQ(reinterpret_cast<char*>(s)[4], 0);
  SysFreeString(s);
}

TEST(Bstr, ReAllocFromItsOwnText) {
  BSTR s = SysAllocString(u"hello world");
  // The source points into the string being replaced, so its text must be copied before the old
  // block goes.
  ASSERT_TRUE(SysReAllocString(&s, s + 6));
  EXPECT_EQ(std::u16string(s), u"world");
  ASSERT_TRUE(SysReAllocStringLen(&s, s + 1, 2));
  EXPECT_EQ(std::u16string(s), u"or");
  EXPECT_EQ(SysStringLen(s), 2u);
  SysFreeString(s);
}

TEST(Bstr, AbsurdLengthsAreRefused) {
  EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
  EXPECT_EQ(SysAllocStringByteLen(nullptr, 0xFFFFFFFFu), nullptr);
  BSTR s = SysAllocString(u"kept");
  // A refused reallocation leaves the old string in place, still owned by the caller.
  EXPECT_FALSE(SysReAllocStringLen(&s, nullptr, 0xFFFFFFFFu));
  EXPECT_EQ(std::u16string(s), u"kept");
  SysFreeString(s);
}

}  // namespace
