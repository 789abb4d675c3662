/*
 * Checks the text helpers under the logs: printf-style formatting over UTF-16, cutting to the
 * length limit, conversion to narrow text, and splitting paths. Most checks compare a result with
 * a literal; the last one replaces the host program path for the process and must put it back.
 */
#include "logging/Text.h"

#include <gtest/gtest.h>

#include <string>

#include "compat/kernel/kernel.h"

namespace {

using vnLogSys::Common::Format;

// Here %s takes UTF-16 text and %hs takes UTF-8, while %ld reads 32 bits. A star takes its width
// from the arguments: 4 and 7 print as three spaces and a 7. An unknown conversion such as %q, or
// a lone percent sign at the end, is copied as it stands.
TEST(LogText, FormatConversions) {
  struct Case {
    std::u16string got;
    std::u16string expected;
  } cases[] = {
      {Format(u"[%04d/%02d/%02d %02d:%02d:%02d.%03d][%X][%08X] ", 2024, 3, 7, 9, 5, 4, 12, 0x1A2Cu, 0xBEEFu),
       u"[2024/03/07 09:05:04.012][1A2C][0000BEEF] "},
      {Format(u"%05d:[%s] %s", 7, u"src", u"t"), u"00007:[src] t"},
      {Format(u"%05d|%d|%i", -7, INT32_MIN, 0), u"-0007|-2147483648|0"},
      {Format(u"%02X %x %X %o %#x %#o", 255u, 0xABCu, 0xFFFFFFFFu, 8u, 26u, 8u),
       u"FF abc FFFFFFFF 10 0x1a 010"},
      {Format(u"%5s|%-5s|%.2s|%s", u"ab", u"ab", u"abc", static_cast<const char16_t*>(nullptr)),
       u"   ab|ab   |ab|(null)"},
      {Format(u"%hs", "caf\xc3\xa9"), u"caf\u00e9"},
      {Format(u"%c%c", u'Z', u'\u2502'), u"Z\u2502"},
      {Format(u"%+d % d %*d %-*d|", 5, 5, 4, 7, 3, 1), u"+5  5    7 1  |"},
      {Format(u"%ld %lu %lX", int32_t(-1), uint32_t(4000000000u), uint32_t(0xA00000u)),
       u"-1 4000000000 A00000"},
      {Format(u"%I64d %lld %llu", int64_t(1) << 40, -(int64_t(1) << 40), ~uint64_t(0)),
       u"1099511627776 -1099511627776 18446744073709551615"},
      {Format(u"%zu %.3d %.0d|", size_t(12), 7, 0), u"12 007 |"},
      {Format(u"100%% %q %"), u"100% %q %"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected);
}

TEST(LogText, CutsAndPieces) {
  std::u16string t(2000, u'x');
  vnLogSys::Common::CutText(&t);
  EXPECT_EQ(t.size(), 1023u);
  std::u16string pair = std::u16string(1022, u'x') + u"\U0001F600";  // 1,024 units, pair at 1022
  vnLogSys::Common::CutText(&pair);
  EXPECT_EQ(pair, std::u16string(1022, u'x'));  // never half a pair

  // Half a surrogate pair has no UTF-8 form and becomes a question mark.
  EXPECT_EQ(vnLogSys::Common::AnsiPiece(u"a\xD800z"), "a?z");
  EXPECT_EQ(vnLogSys::Common::AnsiPiece(nullptr), "");
  std::string three = vnLogSys::Common::AnsiPiece(std::u16string(600, u'\u4e2d').c_str());
  EXPECT_EQ(three.size(), 1023u);  // 341 three-byte characters
  std::u16string pairs;
  for (int i = 0; i < 300; ++i) pairs += u"\U0001F600";
  std::string four = vnLogSys::Common::AnsiPiece(pairs.c_str());
  // Four-byte characters do not fill 1,023 bytes evenly: 255 of them take 1,020, and the three
  // bytes left over stay unused.
  EXPECT_EQ(four.size(), 1020u);
}

// The folder keeps its final slash, and the extension starts at the last dot after it. So the dot
// in h.d does not count, and .hidden is all extension with an empty base name.
TEST(LogText, Paths) {
  using namespace vnLogSys::Common;
  struct Case {
    std::u16string path, folder, base, extension;
  } cases[] = {
      {u"/opt/host/zorv.log", u"/opt/host/", u"zorv", u".log"},
      {u"/opt/h.d/zorv", u"/opt/h.d/", u"zorv", u""},
      {u"zorv.log.bak", u"", u"zorv.log", u".bak"},
      {u"/opt/.hidden", u"/opt/", u"", u".hidden"},
      {u"/opt/host/", u"/opt/host/", u"", u""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(FolderOf(c.path), c.folder);
    EXPECT_EQ(BaseNameOf(c.path), c.base);
    EXPECT_EQ(ExtensionOf(c.path), c.extension);
  }
}

TEST(LogText, HostProgramPathHasNoLengthCap) {
  std::u16string longPath = u"/" + std::u16string(5000, u'd') + u"/host-program";
  compat::SetHostProgramPathForTesting(longPath);
  EXPECT_EQ(vnLogSys::Common::HostProgramPath(), longPath);
  // Ends the override, which would otherwise stay in force for later tests in this process.
  compat::SetHostProgramPathForTesting(u"");
  EXPECT_FALSE(vnLogSys::Common::HostProgramPath().empty());
}

}  // namespace
