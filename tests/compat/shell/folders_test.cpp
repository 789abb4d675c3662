/*
 * Checks folder creation, the existence test and the lookup of the user's desktop folder on a real
 * file system. Each test works in a fresh temporary folder that the fixture makes and removes, and
 * names its paths relative to it. Creation is checked by its return value, by the last-error code
 * and by what is then on disk. The desktop lookup is steered through HOME, XDG_CONFIG_HOME and a
 * user-dirs.dirs file written for each row.
 */
#include "compat/shell/folders.h"

#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/base/utf.h"
#include "compat/shell/path.h"
#include "tests/compat/shell/shell_test_util.h"

namespace {

// Owns the temporary root. The helpers simply append to it, so relative paths must begin with a
// slash.
class ShellFolders : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = (std::filesystem::temp_directory_path() / "haulserv-shell-XXXXXX").string();
    // mkdtemp replaces the X characters in place, so root_ itself becomes the real folder name.
    ASSERT_NE(mkdtemp(root_.data()), nullptr);
  }
  void TearDown() override {
    // Rights are restored on the root first, because its entries cannot be removed without write
    // permission.
    std::filesystem::permissions(root_, std::filesystem::perms::owner_all);
    std::filesystem::remove_all(root_);
  }
  std::u16string W(const std::string& relative) const { return compat::Utf8ToUtf16Lossy(root_ + relative); }
  bool IsFolder(const std::string& relative) const { return std::filesystem::is_directory(root_ + relative); }
  std::string root_;
};

TEST_F(ShellFolders, CreatesEveryMissingFolder) {
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, W("/a/b/c").c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(IsFolder("/a/b/c"));
  // An existing folder is reported by its own code, not as success, and the same code must be left
  // in GetLastError.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, W("/a/b/c").c_str(), nullptr), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, W("/a//d/e/").c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(IsFolder("/a/d/e"));
  // The parent step is resolved: /a/d/../f makes f next to d, inside a.
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, W("/a/d/../f").c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(IsFolder("/a/f"));
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, W("/back\\slash").c_str(), nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(IsFolder("/back\\slash"));  // one folder of that name
  EXPECT_TRUE(PathFileExistsW(W("/a/b").c_str()));
  EXPECT_FALSE(PathFileExistsW(W("/a/x").c_str()));
}

TEST_F(ShellFolders, RefusalsCarryThePlatformCodes) {
  std::ofstream(root_ + "/file") << "x";
  // One character over the 255 that common Linux file systems allow in a name.
  std::string tooLongName(256, 'n');
  // Grows in steps of 201 characters to 4221, past Linux's usual limit of 4096. Each part stays at
  // 200, so the total length is at fault and not a single name.
  std::string tooLongPath;
  while (tooLongPath.size() < 4200) tooLongPath += "/" + std::string(200, 'p');
  // A plain file as the last part and a plain file in the middle give different codes. The
  // unpaired surrogate has no UTF-8 form, so it counts as a bad path.
  struct Case {
    std::u16string path;
    int want;
  } cases[] = {
      {u"", ERROR_BAD_PATHNAME},
      {u"relative/folder", ERROR_BAD_PATHNAME},
      {W("/file"), ERROR_FILE_EXISTS},
      {W("/file/below"), ERROR_PATH_NOT_FOUND},
      {W("/" + tooLongName), ERROR_FILENAME_EXCED_RANGE},
      {W(tooLongPath), ERROR_FILENAME_EXCED_RANGE},
      {u"/\xD800lone", ERROR_BAD_PATHNAME},
  };
  for (const auto& c : cases) {
    // Reset so that a code left by the previous row cannot satisfy the check below.
    SetLastError(0);
    EXPECT_EQ(SHCreateDirectoryExW(nullptr, c.path.c_str(), nullptr), c.want)
        << testing::PrintToString(c.path.substr(0, 60));
    EXPECT_EQ(GetLastError(), DWORD(c.want));
  }
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, nullptr, nullptr), ERROR_BAD_PATHNAME);
  EXPECT_FALSE(IsFolder("/file/below"));
}

TEST_F(ShellFolders, AFolderWithoutWriteRightIsReported) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser may write anywhere";
  // Mode 0500 lets the owner list and enter the folder but not add to it.
  ASSERT_EQ(mkdir((root_ + "/locked").c_str(), 0500), 0);
  EXPECT_EQ(SHCreateDirectoryExW(nullptr, W("/locked/a/b").c_str(), nullptr), ERROR_ACCESS_DENIED);
  // The fixture restores rights on its root only, so this sub-folder is reset here.
  chmod((root_ + "/locked").c_str(), 0700);
}

TEST_F(ShellFolders, ThreadsCreatingTheSameTreeAllSucceed) {
  std::vector<std::thread> threads;
  // Sized before the threads start, with one slot for each, so they write without a lock and the
  // vector never moves.
  std::vector<int> results(8);
  for (size_t t = 0; t < results.size(); ++t)
    threads.emplace_back([&, t] { results[t] = SHCreateDirectoryExW(nullptr, W("/x/y/z/w").c_str(), nullptr); });
  for (auto& t : threads) t.join();
  int created = 0;
  // A thread that finds a level already made by another must carry on. Either code is fine, but at
  // least one thread must report having created the folder.
  for (int rc : results) {
    EXPECT_TRUE(rc == ERROR_SUCCESS || rc == ERROR_ALREADY_EXISTS) << rc;
    created += rc == ERROR_SUCCESS;
  }
  EXPECT_GE(created, 1);
  EXPECT_TRUE(IsFolder("/x/y/z/w"));
}

using shell_test::ScopedEnv;

TEST_F(ShellFolders, DesktopFromTheUserFolders) {
  std::string home = root_ + "/home";
  std::filesystem::create_directories(home + "/.config");
  std::filesystem::create_directories(root_ + "/config");
  // The last of several matching lines wins, a trailing slash is dropped, and $HOME counts only as
  // a whole name, so $HOMEWORK does not match. Commented, unquoted or unterminated entries are
  // passed over, leaving Desktop under the home folder.
  struct Case {
    const char* configHome;  // relative to the test folder, or null
    std::string file;        // the user folders file in that config folder; empty for none
    std::string want;        // relative to the test folder
  } cases[] = {
      {nullptr, "", "/home/Desktop"},
      {nullptr, "XDG_DESKTOP_DIR=\"$HOME/Schreibtisch\"\n", "/home/Schreibtisch"},
      {nullptr, "# XDG_DESKTOP_DIR=\"$HOME/No\"\n  XDG_DESKTOP_DIR=\"$HOME/Yes/\"\n", "/home/Yes"},
      {nullptr, "XDG_DESKTOP_DIR=\"$HOME/a\"\nXDG_DESKTOP_DIR=\"$HOME/b\"\n", "/home/b"},
      {nullptr, "XDG_DESKTOP_DIR=\"$HOME\"\n", "/home"},
      {nullptr, "XDG_DESKTOP_DIR=\"$HOME/with \\\"quote\\\"\"\n", "/home/with \"quote\""},
      {nullptr, "XDG_DESKTOP_DIR=relative\nXDG_DOCUMENTS_DIR=\"$HOME/Docs\"\n", "/home/Desktop"},
      {nullptr, "XDG_DESKTOP_DIR=\"$HOMEWORK/x\"\n", "/home/Desktop"},
      {nullptr, "XDG_DESKTOP_DIR=\"unterminated\n", "/home/Desktop"},
      {"/config", "XDG_DESKTOP_DIR=\"/abs/desk\"\n", "/../abs/desk"},
  };
  ScopedEnv homeEnv("HOME", home.c_str());
  for (const auto& c : cases) {
    std::string configFolder = c.configHome ? root_ + c.configHome : home + "/.config";
    ScopedEnv config("XDG_CONFIG_HOME", c.configHome ? configFolder.c_str() : nullptr);
    // Most rows share .config, so the previous row's file is removed first; a row with empty text
    // then really has none.
    std::filesystem::remove(configFolder + "/user-dirs.dirs");
    if (!c.file.empty()) std::ofstream(configFolder + "/user-dirs.dirs") << c.file;
    // A leading /../ marks a path outside the test folder. Dropping its first three characters
    // turns /../abs/desk into /abs/desk.
    std::string want = c.want.rfind("/../", 0) == 0 ? c.want.substr(3) : root_ + c.want;
    // None of the expected desktop folders is created, so the lookup must return a path without
    // requiring it to exist.
    EXPECT_EQ(compat::DesktopFolder(), compat::Utf8ToUtf16Lossy(want)) << c.file;
  }
}

}  // namespace
