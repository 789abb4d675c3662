/*
 * Checks the path helpers with tables of input and expected text; the inputs are plain strings and
 * the tests create no files. Only '/' separates, so a backslash or a drive letter is an ordinary
 * part of a name. Several helpers edit a MAX_PATH buffer in place, which is why their loops copy
 * each case into a fresh buffer first.
 */
#include "compat/shell/path.h"

#include <string>

#include <gtest/gtest.h>

namespace {

// Lets a failure message show UTF-16 text through the test library's own printer.
std::string Show(std::u16string_view s) { return testing::PrintToString(std::u16string(s)); }

// A trailing slash stays with the name before it, so "/a/b/" gives "b/". The extension starts at
// the last dot of the name; a dot in a folder's name does not count.
TEST(ShellPath, FileNameAndExtension) {
  struct Case {
    std::u16string path, name, extension;
  } cases[] = {
      {u"/var/log/zorv.log", u"zorv.log", u".log"},
      {u"zorv.log.bak", u"zorv.log.bak", u".bak"},
      {u"/folder.d/name", u"name", u""},
      {u"/a/b/", u"b/", u""},
      {u"/", u"/", u""},
      {u"", u"", u""},
      {u"C:\\logs\\zorv.log", u"C:\\logs\\zorv.log", u".log"},  // a backslash is part of the name
      {u"/x/.hidden", u".hidden", u".hidden"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(std::u16string(PathFindFileNameW(c.path.c_str())), c.name) << Show(c.path);
    // Without an extension the result is an empty string, not null.
    EXPECT_EQ(std::u16string(PathFindExtensionW(c.path.c_str())), c.extension) << Show(c.path);
  }
  EXPECT_EQ(PathFindFileNameW(nullptr), nullptr);
}

// The slash before the removed name goes too, unless it is the root. The return value says whether
// the text changed, so "/" and the empty text give FALSE.
TEST(ShellPath, RemoveFileSpec) {
  struct Case {
    std::u16string path, result;
    BOOL removed;
  } cases[] = {
      {u"/var/log/zorv.log", u"/var/log", TRUE},
      {u"/zorv.log", u"/", TRUE},
      {u"/", u"/", FALSE},
      {u"zorv.log", u"", TRUE},
      {u"", u"", FALSE},
      {u"/var/log/", u"/var/log", TRUE},
  };
  for (const auto& c : cases) {
    char16_t buf[MAX_PATH];
    // Copies the characters without a terminator; the next line adds it.
    std::copy(c.path.begin(), c.path.end(), buf);
    buf[c.path.size()] = 0;
    EXPECT_EQ(PathRemoveFileSpecW(buf), c.removed) << Show(c.path);
    EXPECT_EQ(std::u16string(buf), c.result) << Show(c.path);
  }
}

// An absolute second part replaces the folder. ".." stops at the root, but in a relative path it
// is kept once nothing is left to cancel: "rel" with "../../x" gives "../x". A relative path that
// cancels out entirely becomes ".".
TEST(ShellPath, JoinResolvesDotsOnTheText) {
  struct Case {
    std::u16string folder, more, joined;
  } cases[] = {
      {u"/opt/host/", u"./logs", u"/opt/host/logs"},
      {u"/opt/host", u"../logs/", u"/opt/logs/"},
      {u"/opt/host/", u"../../../..", u"/"},
      {u"/opt/host", u"/abs/./x/../y", u"/abs/y"},
      {u"/opt//host", u"a/./b", u"/opt/host/a/b"},
      {u"rel", u"../../x", u"../x"},
      {u"rel", u"..", u"."},
      {u"", u"file", u"file"},
      {u"/opt", u"", u"/opt"},
      {u"/opt", u"back\\slash", u"/opt/back\\slash"},
      {u"", u"", u""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(compat::PathJoin(c.folder, c.more), c.joined) << Show(c.folder) << " + " << Show(c.more);
    char16_t buf[MAX_PATH];
    ASSERT_EQ(PathCombineW(buf, c.folder.c_str(), c.more.c_str()), buf);
    EXPECT_EQ(std::u16string(buf), c.joined);
  }
}

TEST(ShellPath, BufferFormsRefuseWhatDoesNotFit) {
  std::u16string longest(MAX_PATH - 3, u'a');  // with "/b" exactly MAX_PATH - 1 characters
  char16_t buf[MAX_PATH];
  ASSERT_EQ(PathCombineW(buf, longest.c_str(), u"b"), buf);
  EXPECT_EQ(std::u16string(buf), longest + u"/b");
  // One character more makes 260 with MAX_PATH at 260, leaving no room for the terminator. A
  // failed combine empties the buffer.
  EXPECT_EQ(PathCombineW(buf, longest.c_str(), u"bc"), nullptr);
  EXPECT_EQ(buf[0], 0);

  // The buffer was just emptied, so it is filled again for the append.
  std::copy(longest.begin(), longest.end(), buf);
  buf[longest.size()] = 0;
  EXPECT_FALSE(PathAppendW(buf, u"bc"));
  // Unlike a failed combine, a failed append leaves the old text as it was.
  EXPECT_EQ(std::u16string(buf), longest);
  EXPECT_TRUE(PathAppendW(buf, u"/b"));  // a leading separator still appends
  EXPECT_EQ(std::u16string(buf), longest + u"/b");
  // The text already has MAX_PATH - 1 characters, so there is no room for a separator and the text
  // stays unchanged.
  EXPECT_EQ(PathAddBackslashW(buf), nullptr);
  EXPECT_EQ(std::u16string(buf), longest + u"/b");
}

TEST(ShellPath, SeparatorsAtTheEnd) {
  struct Case {
    std::u16string path, added, removed;
  } cases[] = {
      {u"/var/log", u"/var/log/", u"/var/log"},
      {u"/var/log/", u"/var/log/", u"/var/log"},
      {u"/", u"/", u"/"},
      {u"", u"", u""},
      {u"dir\\", u"dir\\/", u"dir\\"},
  };
  for (const auto& c : cases) {
    char16_t buf[MAX_PATH];
    std::copy(c.path.begin(), c.path.end(), buf);
    buf[c.path.size()] = 0;
    LPWSTR end = PathAddBackslashW(buf);
    EXPECT_EQ(std::u16string(buf), c.added) << Show(c.path);
    // The returned pointer stands at the terminator, whether or not a slash was added.
    EXPECT_EQ(end, buf + c.added.size());
    // The first call may have added a slash, so the original text is restored before removal is
    // tried.
    std::copy(c.path.begin(), c.path.end(), buf);
    buf[c.path.size()] = 0;
    PathRemoveBackslashW(buf);
    EXPECT_EQ(std::u16string(buf), c.removed) << Show(c.path);
  }
}

// Anything without a leading '/' is relative, including a drive path, the empty text and null.
TEST(ShellPath, Relative) {
  EXPECT_FALSE(PathIsRelativeW(u"/etc"));
  EXPECT_TRUE(PathIsRelativeW(u"etc/x"));
  EXPECT_TRUE(PathIsRelativeW(u"C:\\etc"));
  EXPECT_TRUE(PathIsRelativeW(u""));
  EXPECT_TRUE(PathIsRelativeW(nullptr));
}

}  // namespace
