#include <gtest/gtest.h>

#include <string>

#include "compat/base/utf.h"
#include "imagelib/platform/FileVersion.h"

namespace {

std::u16string Wide(const char* s) { return compat::Utf8ToUtf16Lossy(s); }

TEST(FileVersion, VersionTextsOfFiles) {
  struct Case {
    const char* path;
    const char16_t* expected;
  } cases[] = {
      // only translation 0409/1252, which is not the ANSI code page: the first entry is used
      {VERSION_MODULE_1252, u"6.1.2.3"},
      // the translation names a missing table; the fallback loops find 040904B0
      {VERSION_MODULE_FALLBACK, u"10.5.0.1"},
      {VERSION_MODULE_NO_ENTRY, u""},
      {VERSION_MODULE_NONE, u""},
      {"/nonexistent/file.so", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(GetFileVersionString(Wide(c.path).c_str()), c.expected) << c.path;
  EXPECT_EQ(GetFileVersionString(nullptr).GetLength(), 0);
}

TEST(FileVersion, ParseVersionStringTable) {
  struct Case {
    const char16_t* text;
    ULONGLONG value;
  } cases[] = {
      {u"6.1.2.3", 0x0006000100020003ull},
      {u"10.5.0.1", 0x000A000500000001ull},
      {u"6.1", 0x0006000100000000ull},
      {u"", 0},
      {u"70000.1", 0x1170000100000000ull},  // 70,000 kept to 16 bits: 4,464
      {u"6, 1, 0, 2", 0x0006000100000002ull},
      {u"1.2.3.4.5", 0x0001000200030004ull},
      {u"v9.8", 0x0000000900080000ull},  // the leading non-digit is an empty first field
      {u"65535.65535.65535.65535", 0xFFFFFFFFFFFFFFFFull},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ParseVersionString(c.text), c.value)
        << std::string(c.text, c.text + std::char_traits<char16_t>::length(c.text));
  EXPECT_EQ(ParseVersionString(nullptr), 0u);
}

}  // namespace
