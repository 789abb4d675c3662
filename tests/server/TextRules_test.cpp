/*
 * Checks how text is cut into tokens and how a whole number is read from the front of a text.
 * Tokens are drawn one after another through a reading position that the caller keeps and
 * NextToken advances, so the tests look at that position as well as at the tokens. Numbers are
 * checked at both ends of the 32-bit range and at the top of the 64-bit one.
 */
#include <gtest/gtest.h>

#include <vector>

#include "server/TextRules.h"

namespace {

std::vector<std::string_view> Tokens(std::string_view text, std::string_view delims) {
  std::vector<std::string_view> out;
  size_t pos = 0;
  std::string_view t;
  while (NextToken(text, delims, pos, t)) out.push_back(t);
  EXPECT_EQ(pos, text.size()) << "a spent reading position stays at the end";
  return out;
}

TEST(TextRules, TokensAreNeverEmpty) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(Tokens("", "/"), V{});
  EXPECT_EQ(Tokens("///", "/"), V{});
  EXPECT_EQ(Tokens("/a//b/", "/"), (V{"a", "b"}));
  EXPECT_EQ(Tokens("a\r\n\r\nb\nc\r", "\r\n"), (V{"a", "b", "c"}));
  EXPECT_EQ(Tokens("abc", "/"), V{"abc"});
}

TEST(TextRules, PositionMovesJustBehindTheDelimiter) {
  std::u16string_view text = u"bytes=0-5=x";
  size_t pos = 0;
  std::u16string_view t;
  ASSERT_TRUE(NextToken(text, u"=", pos, t));
  EXPECT_EQ(t, u"bytes");
  EXPECT_EQ(pos, 6u);
  ASSERT_TRUE(NextToken(text, u"=", pos, t));
  EXPECT_EQ(t, u"0-5");
  // The text has 11 characters, so a position of 100 is pulled back to 11.
  size_t past = 100;
  EXPECT_FALSE(NextToken(text, u"=", past, t));  // a position past the end is no crash
  EXPECT_EQ(past, text.size());
}

TEST(TextRules, LeadingDecimalTable) {
  // An empty optional stands for a number out of range. Text without a leading number reads as 0,
  // and so does "- 5", whose sign has no digit right behind it.
  struct Case {
    std::string_view text;
    std::optional<int32_t> want;
  } cases[] = {
      {"", 0},
      {"x", 0},
      {"  12ab", 12},
      {"+7", 7},
      {"-7", -7},
      {"\t\n-0", 0},
      {"00012", 12},
      {"2147483647", INT32_MAX},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"99999999999999999999999", std::nullopt},
      {"- 5", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ReadLeadingDecimal<int32_t>(c.text), c.want) << c.text;
  EXPECT_EQ(ReadLeadingDecimal<int64_t>(std::string_view("9223372036854775807")), INT64_MAX);
  EXPECT_EQ(ReadLeadingDecimal<int64_t>(std::string_view("9223372036854775808")), std::nullopt);
}

}  // namespace
