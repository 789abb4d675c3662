/*
 * Checks reading, editing and writing of desktop entry text, and the conversion between paths and
 * file URLs. Entries go from Parse through Get, Set and Remove to Serialize, which must reproduce
 * untouched lines exactly. Parse and the URL reader return an empty result for input they refuse,
 * so each test asserts the parse before using the entry.
 */
#include "compat/shell/desktop_entry.h"

#include <gtest/gtest.h>

namespace {

using compat::shell_detail::DesktopEntry;
using compat::shell_detail::FileUrlFromPath;
using compat::shell_detail::kDesktopEntryGroup;
using compat::shell_detail::PathFromFileUrl;

TEST(DesktopEntry, ReadsValuesOfTheirOwnGroupWithEscapesUndone) {
  // Mixes both line endings and puts spaces around one equals sign; neither may end up in a value.
  auto entry = DesktopEntry::Parse(
      "# a comment with Type=Application\r\n"
      "[Desktop Entry]\r\n"
      "Type = Link\n"
      "Name[de]=Verknüpfung\n"
      "Name=Link\n"
      "Comment=\\sleading, a\\ttab, a\\nnew line, a \\\\ and \\q\n"
      "Empty=\n"
      "not an entry\n"
      "[Other Group]\n"
      "URL=file:///other\n");
  ASSERT_TRUE(entry);
  // Name[de] is a key of its own and does not affect Name. An empty value differs from a missing
  // one, the unknown escape \q stays as written, and URL from the other group must not appear in
  // the main one.
  struct Case {
    std::string_view group, key;
    std::optional<std::string> want;
  } cases[] = {
      {kDesktopEntryGroup, "Type", "Link"},
      {kDesktopEntryGroup, "Name", "Link"},
      {kDesktopEntryGroup, "Name[de]", "Verknüpfung"},
      {kDesktopEntryGroup, "Comment", " leading, a\ttab, a\nnew line, a \\ and \\q"},
      {kDesktopEntryGroup, "Empty", ""},
      {kDesktopEntryGroup, "URL", std::nullopt},
      {"Other Group", "URL", "file:///other"},
      {"", "Type", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(entry->Get(c.group, c.key), c.want) << c.group << "/" << c.key;
}

TEST(DesktopEntry, RefusesTextThatIsNotUtf8) {
  EXPECT_FALSE(DesktopEntry::Parse("[Desktop Entry]\nName=\xFF\n"));
  // The explicit length of 24 carries the view past the NUL to the b. Built from the bare literal,
  // it would stop at the NUL and look valid.
  EXPECT_FALSE(DesktopEntry::Parse(std::string_view("[Desktop Entry]\nName=a\0b\n", 24)));
  EXPECT_TRUE(DesktopEntry::Parse(""));
}

TEST(DesktopEntry, WritingKeepsEveryOtherLine) {
  const std::string text =
      "#!comment\n"
      "[Desktop Entry]\n"
      "Type=Link\n"
      "X-Foreign=kept\n"
      "\n"
      "[Extra]\n"
      "Key=value\n";
  auto entry = DesktopEntry::Parse(text);
  ASSERT_TRUE(entry);
  EXPECT_EQ(entry->Serialize(), text);
  entry->Set(kDesktopEntryGroup, "Type", "Link");
  // A new key goes after the group's last entry but before the blank line that sets off the next
  // group.
  entry->Set(kDesktopEntryGroup, "URL", "file:///x");
  entry->Set("Extra", "Key", "new");
  // An unknown group is added at the end of the text.
  entry->Set("Third", "A", "b");
  entry->Remove(kDesktopEntryGroup, "X-Foreign");
  EXPECT_EQ(entry->Serialize(),
            "#!comment\n"
            "[Desktop Entry]\n"
            "Type=Link\n"
            "URL=file:///x\n"
            "\n"
            "[Extra]\n"
            "Key=new\n"
            "[Third]\n"
            "A=b\n");
}

TEST(DesktopEntry, ANewMainGroupComesFirst) {
  auto entry = DesktopEntry::Parse("# top\n[Later]\nK=v\n");
  ASSERT_TRUE(entry);
  // The main group goes below the leading comment but ahead of groups already present, not at the
  // end as other new groups do.
  entry->Set(kDesktopEntryGroup, "Type", "Link");
  EXPECT_EQ(entry->Serialize(), "# top\n[Desktop Entry]\nType=Link\n[Later]\nK=v\n");
}

TEST(DesktopEntry, ValuesCannotAddLinesOrGroups) {
  auto entry = DesktopEntry::Parse("");
  ASSERT_TRUE(entry);
  // Combines outer spaces, both line break characters, a group header and a backslash. Only the
  // outer spaces become \s; inner ones stay plain.
  const std::string hostile = " one\nURL=file:///evil\r\n[Desktop Entry]\\ ";
  entry->Set(kDesktopEntryGroup, "Comment", hostile);
  std::string written = entry->Serialize();
  EXPECT_EQ(written, "[Desktop Entry]\nComment=\\sone\\nURL=file:///evil\\r\\n[Desktop Entry]\\\\\\s\n");
  auto again = DesktopEntry::Parse(written);
  ASSERT_TRUE(again);
  // Undoing the escapes must give back the exact value, while the URL text inside it never becomes
  // a key.
  EXPECT_EQ(again->Get(kDesktopEntryGroup, "Comment"), hostile);
  EXPECT_EQ(again->Get(kDesktopEntryGroup, "URL"), std::nullopt);
}

TEST(DesktopEntry, FileUrls) {
  // Checked in both directions. A percent sign in a path is itself encoded, so %25 becomes %2525
  // and decodes back to %25, not to a bare percent sign.
  struct Case {
    std::string path, url;
  } cases[] = {
      {"/", "file:///"},
      {"/home/a b/ü.jpg", "file:///home/a%20b/%C3%BC.jpg"},
      {"/x/%25#?;", "file:///x/%2525%23%3F%3B"},
      {"/tilde~/dash-_.", "file:///tilde~/dash-_."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileUrlFromPath(c.path), c.url);
    EXPECT_EQ(PathFromFileUrl(c.url), c.path) << c.url;
  }
  // Read in one direction only, since several spellings give one path. The scheme ignores case,
  // the host may be empty or localhost, and query and fragment are dropped. Another host, a
  // relative path, a broken or cut escape and an encoded NUL give no path.
  struct Read {
    std::string url;
    std::optional<std::string> path;
  } reads[] = {
      {"FILE://localhost/a/b", "/a/b"},
      {"file:/a", "/a"},
      {"file:///a%2fb", "/a/b"},
      {"file:///a?query#fragment", "/a"},
      {"file://server/share", std::nullopt},
      {"file://", std::nullopt},
      {"file:relative", std::nullopt},
      {"http://host/a", std::nullopt},
      {"file:///bad%zz", std::nullopt},
      {"file:///cut%4", std::nullopt},
      {"file:///nul%00", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& r : reads) EXPECT_EQ(PathFromFileUrl(r.url), r.path) << r.url;
}

}  // namespace
