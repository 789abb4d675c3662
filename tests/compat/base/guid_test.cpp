/*
 * Checks that GUIDs are built from text at compile time and parsed and printed at run time. The
 * parser takes either letter case, with or without braces, while printing gives upper case with
 * braces.
 */
#include "compat/base/guid.h"

#include <gtest/gtest.h>

namespace {

constexpr GUID kSample = compat::MakeGuid("C3B9E10B-7035-4B6F-8F2C-99A16E902273");

TEST(Guid, CompileTimeLiteralMatchesFields) {
  static_assert(kSample.Data1 == 0xC3B9E10B && kSample.Data2 == 0x7035 && kSample.Data3 == 0x4B6F);
  EXPECT_EQ(kSample.Data4[0], 0x8F);
  EXPECT_EQ(kSample.Data4[7], 0x73);
}

TEST(Guid, TextRoundTripIsUpperCaseWithBraces) {
  EXPECT_EQ(compat::GuidToString(kSample), u"{C3B9E10B-7035-4B6F-8F2C-99A16E902273}");
  auto back = compat::ParseGuid(compat::GuidToString(kSample));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, kSample);
}

TEST(Guid, ParseAcceptsLowerCaseAndNoBraces) {
  auto g = compat::ParseGuid(std::string_view("c3b9e10b-7035-4b6f-8f2c-99a16e902273"));
  ASSERT_TRUE(g);
  EXPECT_EQ(*g, kSample);
}

// Covers empty text, an unclosed or wrongly closed brace, a missing digit, a wrong separator and a
// letter that isn't hexadecimal.
TEST(Guid, ParseRefusesMalformedText) {
  for (const char* bad : {"", "{C3B9E10B-7035-4B6F-8F2C-99A16E902273", "C3B9E10B-7035-4B6F-8F2C-99A16E90227",
                          "C3B9E10B+7035-4B6F-8F2C-99A16E902273", "G3B9E10B-7035-4B6F-8F2C-99A16E902273",
                          "{C3B9E10B-7035-4B6F-8F2C-99A16E902273)"}) {
    EXPECT_FALSE(compat::ParseGuid(std::string_view(bad))) << bad;
  }
  // Ends in a non-ASCII digit. Cut down to its low byte, 0x63, it would pass as the letter c.
  std::u16string wide = u"{C3B9E10B-7035-4B6F-8F2C-99A16E90227\u0663}";
  EXPECT_FALSE(compat::ParseGuid(wide));
}

}  // namespace
