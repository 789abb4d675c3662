/*
 * Checks loading strings by id into TWideString and TPlainWideString, first with the program alone
 * and then with a string module pushed as the resource source. The table compares length and text
 * for sizes around the points where the loading buffer has to grow. The module must stay loaded
 * from the push until the pop.
 */
#include <gtest/gtest.h>

#include <string>

#include "compat/base/utf.h"
#include "compat/kernel/kernel.h"
#include "imagelib/platform/ResourceInstance.h"
#include "imagelib/platform/TPlainWideString.h"
#include "imagelib/platform/TWideString.h"

namespace {

TEST(LoadString, TheProgramHasNoStrings) {
  TWideString s(u"old");
  EXPECT_EQ(s.LoadString(1, u"fallback"), 8);
  EXPECT_EQ(s, u"fallback");
  // Without a fallback a missing string empties the target; the text from the call before does not
  // survive.
  EXPECT_EQ(s.LoadString(1, nullptr), 0);
  EXPECT_EQ(s, u"");
}

TEST(LoadString, StringsOfTheResourceModule) {
  HMODULE module = LoadLibraryW(compat::Utf8ToUtf16Lossy(STRING_MODULE_PATH).c_str());
  ASSERT_NE(module, nullptr);
  PushResourceInstance(module);
  struct Case {
    UINT id;
    const char16_t* fallback;
    std::u16string expected;
  } cases[] = {
      {1, nullptr, u"short"},
      {2, nullptr, std::u16string(254, u'a')},
      {3, nullptr, std::u16string(255, u'b')},  // fills the first buffer: loaded again, larger
      {4, u"x", std::u16string(300, u'c')},     // grows to 512 characters
      {5, nullptr, std::u16string(511, u'd')},
      {6, u"instead", u"instead"},  // an empty text counts as missing
      {6, nullptr, u""},
      {99, u"instead", u"instead"},
      {99, nullptr, u""},
  };
  for (const Case& c : cases) {
    TWideString s;
    EXPECT_EQ(s.LoadString(c.id, c.fallback), int32_t(c.expected.size())) << c.id;
    EXPECT_EQ(std::u16string(s.c_str()), c.expected) << c.id;
    EXPECT_EQ(std::u16string(TWideString(c.id, c.fallback).c_str()), c.expected) << c.id;
    EXPECT_EQ(std::u16string(TPlainWideString(c.id, c.fallback).c_str()), c.expected) << c.id;
  }
  // Popped before FreeLibrary, so no lookup reaches an unloaded module. Id 1 then gives the 7
  // characters of the fallback, no longer "short".
  PopResourceInstance();
  EXPECT_EQ(TWideString(1, u"program").GetLength(), 7);
  FreeLibrary(module);
}

}  // namespace
