/*
 * Checks path joining, folder creation and special folder lookup. Path joining needs no files,
 * while the other tests run in a temporary folder that the fixture makes and removes. The steps
 * inside those tests build on each other, since later calls meet the files and folders that
 * earlier ones left.
 */
#include "compat/shell/shell.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "compat/base/hresult.h"

namespace {

namespace fs = std::filesystem;

class ShellTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X letters in place, so the template has to be a writable array.
    char tmpl[] = "/tmp/haulserv-shell-XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::u16string P(const std::string& rel) const { return (dir_ / rel).u16string(); }
  fs::path dir_;
};

TEST(ShellPath, CombineResolvesDotsByName) {
  // Each .. removes one name. From /opt/host the third one is already at the root and is dropped,
  // giving /x, while from rel the second one has nothing left to remove and stays, giving ../up.
  struct Case {
    std::u16string folder, file, expected;
  } cases[] = {
      {u"/opt/host/", u"./logs", u"/opt/host/logs"},
      {u"/opt/host", u"logs/", u"/opt/host/logs/"},
      {u"/opt/host/", u"./a/../b/./c", u"/opt/host/b/c"},
      {u"/opt/host/", u"../../../x", u"/x"},
      {u"/opt/host/", u"/abs//path/.", u"/abs/path"},
      {u"/", u"..", u"/"},
      {u"rel", u"../../up", u"../up"},
      {u"", u"./x", u"x"},
      {u"/a/", u"", u"/a/"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(compat::PathCombine(c.folder, c.file), c.expected) << fs::path(c.file);
}

TEST_F(ShellTest, CreateDirectoryWithParents) {
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, P("a/b/c").c_str(), nullptr), int(ERROR_SUCCESS));
  EXPECT_TRUE(fs::is_directory(dir_ / "a/b/c"));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, P("a/b").c_str(), nullptr), int(ERROR_ALREADY_EXISTS));
  std::ofstream(dir_ / "file") << "x";
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, P("file").c_str(), nullptr), int(ERROR_FILE_EXISTS));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, P("file/sub").c_str(), nullptr), int(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"relative/x", nullptr), int(ERROR_BAD_PATHNAME));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, u"", nullptr), int(ERROR_BAD_PATHNAME));
  EXPECT_TRUE(PathIsDirectoryW(P("a").c_str()));
  EXPECT_FALSE(PathIsDirectoryW(P("file").c_str()));
  EXPECT_TRUE(PathFileExistsW(P("file").c_str()));
  EXPECT_FALSE(PathFileExistsW(P("none").c_str()));
}

TEST_F(ShellTest, DesktopFromTheUserDirs) {
  fs::create_directories(dir_ / "config");
  // Both variables point into the temporary folder, so the lookup does not depend on the real
  // user's settings.
  setenv("HOME", dir_.c_str(), 1);
  setenv("XDG_CONFIG_HOME", (dir_ / "config").c_str(), 1);
  // No user-dirs file: $HOME/Desktop, not created without the flag.
  EXPECT_EQ(compat::SpecialFolderPath(CSIDL_DESKTOPDIRECTORY), P("Desktop"));
  EXPECT_FALSE(fs::exists(dir_ / "Desktop"));
  // The download line must be passed over, $HOME expanded and the closing slash dropped.
  std::ofstream(dir_ / "config/user-dirs.dirs") << "# comment\nXDG_DOWNLOAD_DIR=\"$HOME/dl\"\n"
                                                << "XDG_DESKTOP_DIR=\"$HOME/My Desk/\"\n";
  EXPECT_EQ(compat::SpecialFolderPath(CSIDL_DESKTOP | CSIDL_FLAG_CREATE), P("My Desk"));
  EXPECT_TRUE(fs::is_directory(dir_ / "My Desk"));
  // The file is replaced between lookups, so a new answer shows that it is read again rather than
  // remembered.
  std::ofstream(dir_ / "config/user-dirs.dirs") << "XDG_DESKTOP_DIR=\"" << (dir_ / "abs").string() << "\"\n";
  EXPECT_EQ(compat::SpecialFolderPath(CSIDL_DESKTOPDIRECTORY), P("abs"));
  EXPECT_EQ(compat::SpecialFolderPath(0x0005), u"");  // not a folder known here
}

}  // namespace
