/*
 * Checks ASCII-only case folding and conversion between text and numbers. The integer parsers are
 * held to the whole input: a stray character, an empty text or an overflowing value gives an empty
 * optional instead of a partial number. Formatting and parsing of doubles must not shift with the
 * process locale.
 */
#include "compat/base/text.h"

#include <clocale>

#include <gtest/gtest.h>

namespace {

TEST(Text, FoldComparesOnlyAsciiLetters) {
  EXPECT_TRUE(compat::WStrEqualsFold(u"AudioItem", u"audioitem"));
  EXPECT_FALSE(compat::WStrEqualsFold(u"\u00C9", u"\u00E9"));  // no folding outside ASCII
  // Folded, c sorts before D; raw code units would put a (97) after A (65) and turn the sign.
  EXPECT_LT(compat::WStrCmpFold(u"abc", u"ABD"), 0);
  EXPECT_LT(compat::WStrCmpFold(u"ab", u"abc"), 0);
  EXPECT_EQ(compat::WStrCmp(u"a", u"a"), 0);
  EXPECT_GT(compat::WStrCmp(u"b", u"a"), 0);
}

TEST(Text, ParseIntegersWholeTextOnly) {
  struct Case {
    const char* text;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0},
      {"-12", -12},
      {"+7", 7},
      {"9223372036854775807", INT64_MAX},
      {"-9223372036854775808", INT64_MIN},
      {"9223372036854775808", std::nullopt},
      {"", std::nullopt},
      {"-", std::nullopt},
      {"12a", std::nullopt},
      {" 1", std::nullopt},
  };
  for (const auto& c : cases) {
    // The narrow and wide overloads must agree on each row.
    EXPECT_EQ(compat::ParseInt64(std::string_view(c.text)), c.want) << c.text;
    EXPECT_EQ(compat::ParseInt64(compat::WidenAscii(c.text)), c.want) << c.text;
  }
  EXPECT_EQ(compat::ParseUInt64(std::string_view("18446744073709551615")), UINT64_MAX);
  EXPECT_FALSE(compat::ParseUInt64(std::string_view("18446744073709551616")));
  EXPECT_FALSE(compat::ParseUInt64(std::string_view("-1")));
}

TEST(Text, NumbersIgnoreProcessLocale) {
  // setlocale may overwrite the text it returned on a later call, so the name is copied before the
  // switch.
  const char* old = std::setlocale(LC_ALL, nullptr);
  std::string saved = old ? old : "C";
  std::setlocale(LC_ALL, "de_DE.UTF-8");  // may be missing; the point is it must not matter
  EXPECT_EQ(compat::FormatDouble(0.5), "0.5");
  EXPECT_EQ(compat::FormatDouble(2.0), "2");
  EXPECT_EQ(compat::ParseDouble("0.25"), 0.25);
  EXPECT_FALSE(compat::ParseDouble("0,25"));
  std::setlocale(LC_ALL, saved.c_str());
}

TEST(Text, DecimalAndHexFormatting) {
  EXPECT_EQ(compat::ToWide(-42), u"-42");
  EXPECT_EQ(compat::ToWideUnsigned(4294967295u), u"4294967295");
  EXPECT_EQ(compat::ToWideHex(0x80004005u, false), u"80004005");
  EXPECT_EQ(compat::ToWideHex(0xABu, true, 8), u"000000AB");
}

}  // namespace
