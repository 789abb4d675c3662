/*
 * Converts between UTF-16 and UTF-8 in two manners. The strict functions yield nothing for
 * malformed input, while the lossy ones put a substitute in its place. The Win32-shaped calls
 * return 0 on failure and leave the reason in the last error.
 */
#include "compat/base/utf.h"

#include <gtest/gtest.h>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"

namespace {

TEST(Utf, RoundTripsAllPlanes) {
  // The characters take one, two, three, four and one bytes in UTF-8, and the emoji is a surrogate
  // pair in UTF-16.
  std::u16string text = u"a\u00E9\u20AC\U0001F600z";
  auto utf8 = compat::Utf16ToUtf8Strict(text);
  ASSERT_TRUE(utf8);
  EXPECT_EQ(*utf8, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z");
  auto back = compat::Utf8ToUtf16Strict(*utf8);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, text);
}

TEST(Utf, StrictRefusesLoneSurrogatesForFileNames) {
  const std::u16string bad[] = {std::u16string(1, char16_t(0xD800)), std::u16string(u"x") + char16_t(0xDC00),
                                std::u16string(1, char16_t(0xDBFF)) + u"a"};
  for (const auto& s : bad) {
    EXPECT_FALSE(compat::Utf16ToUtf8Strict(s));
    // Cleared so that a code left by an earlier call cannot pass the check below.
    SetLastError(0);
    char buf[16];
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, WC_ERR_INVALID_CHARS, s.data(), int(s.size()), buf, 16, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  }
}

TEST(Utf, LossyReplacesWithDefaultCharacter) {
  std::u16string s = std::u16string(u"a") + char16_t(0xD800) + u"b";
  bool used = false;
  EXPECT_EQ(compat::Utf16ToUtf8Lossy(s, &used), "a?b");
  EXPECT_TRUE(used);
  // FF starts no sequence and C3 lacks its second byte, so each becomes its own U+FFFD.
  EXPECT_EQ(compat::Utf8ToUtf16Lossy("a\xFF\xC3"), u"a\uFFFD\uFFFD");
  // Overlong and surrogate encodings are malformed too.
  EXPECT_FALSE(compat::Utf8ToUtf16Strict("\xC0\xAF"));
  EXPECT_FALSE(compat::Utf8ToUtf16Strict("\xED\xA0\x80"));
}

TEST(Utf, Win32ShapedCallsMeasureAndCountTerminator) {
  const char16_t* src = u"h\u00E9";
  // Length -1 means zero-terminated, and the terminator is counted: 1 byte for h, 2 for the
  // accented e, 1 for the zero.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, src, -1, nullptr, 0, nullptr, nullptr), 4);
  char out[4];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, src, -1, out, 4, nullptr, nullptr), 4);
  EXPECT_STREQ(out, "h\xC3\xA9");
  char small[2];
  EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, src, -1, small, 2, nullptr, nullptr), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  char16_t wide[4];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, "h\xC3\xA9", -1, wide, 4), 3);
  EXPECT_EQ(std::u16string(wide), u"h\u00E9");
  EXPECT_EQ(MultiByteToWideChar(1252, 0, "x", 1, wide, 4), 0);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
