/*
 * Runs a table of names through EscapeListingText and compares each result with its expected form;
 * UTF-8, stray high bytes and printable ASCII other than the backslash must come through
 * unchanged.
 */
#include "host/program/ListingText.h"

#include <gtest/gtest.h>

namespace haulhost {
namespace {

TEST(ListingTextTest, ControlBytesAndTheBackslashAreEscaped) {
  struct Case {
    // Held as std::string so that a row can carry an embedded NUL: its explicit length 8 counts 3
    // + 1 + 4 bytes.
    std::string text, written;
  } const cases[] = {
      {"plain name.mp3", "plain name.mp3"},
      {"tab\there.mp3", "tab\\there.mp3"},
      {"x\nready\ny.mp3", "x\\nready\\ny.mp3"},
      {"cr\r.mp3", "cr\\r.mp3"},
      {"back\\slash.mp3", "back\\\\slash.mp3"},
      {"\\t is not a tab", "\\\\t is not a tab"},
      {std::string("nul\0.mp3", 8), "nul\\x00.mp3"},
      {"\x01\x1B\x1F", "\\x01\\x1B\\x1F"},
      {"del\x7F.mp3", "del\\x7F.mp3"},
      {"caf\xC3\xA9 \xE2\x99\xAB.mp3", "caf\xC3\xA9 \xE2\x99\xAB.mp3"},  // UTF-8 as it is
      {"\x80\xFF", "\x80\xFF"},
      {" ~!\"#$%&'()*+,-./:;<=>?@[]^_`{|}", " ~!\"#$%&'()*+,-./:;<=>?@[]^_`{|}"},
      {"", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(EscapeListingText(c.text), c.written) << c.written;
}

}  // namespace
}  // namespace haulhost
