/*
 * Exercises TShellLink, which keeps a link object and, beside it, a cache of the fields last read
 * from that object. Loading a file fills both, the setters change the link object alone,
 * ReadFields copies from the object to the cache and Apply copies back. Saving writes the link
 * object, so the tests look at the saved text to learn what the object held. Further tests cover
 * targets that moved, id lists, long paths, COM counts and opening the target through a substitute
 * program.
 */
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "compat/base/hresult.h"
#include "compat/shell/desktop_entry.h"
#include "imagelib/platform/TCOM.h"
#include "imagelib/platform/TShellLink.h"
#include "tests/compat/shell/shell_test_util.h"

namespace {

using shell_test::N;
using shell_test::ReadText;
using shell_test::TempFolder;
using shell_test::W;
using shell_test::WriteFile;

class ShellLinkClass : public ::testing::Test {
 protected:
  void TearDown() override { EXPECT_EQ(TCOM::GetRecordCount(), 0u); }  // every use of COM was given back
  TempFolder dir_;
};

TEST_F(ShellLinkClass, SavesAndLoadsThroughTheLinkObject) {
  std::string target = dir_ / "photo.jpg";
  WriteFile(target, "x");
  std::string saved = dir_ / "photo.desktop";
  {
    // The inner scope destroys this link before the file is loaded, so the values checked
    // afterwards must have passed through the file.
    TShellLink link;
    ASSERT_EQ(link.SetPath(W(target).c_str()), S_OK);
    ASSERT_EQ(link.SetDescription(u"holiday"), S_OK);
    ASSERT_EQ(link.SetShowCmd(SW_SHOWMAXIMIZED), S_OK);
    EXPECT_EQ(link.GetPath().GetLength(), 0);  // the cache is not written by the setters
    ASSERT_EQ(link.Save(W(saved).c_str()), S_OK);
  }
  // The constructor with a path loads the file and reads the fields, so the cache is filled at
  // once.
  TShellLink loaded(W(saved).c_str());
  EXPECT_EQ(N(loaded.GetPath().c_str()), target);
  EXPECT_NE(ReadText(saved).find("Comment=holiday\n"), std::string::npos);
}

TEST_F(ShellLinkClass, TheCacheChangesOnlyWhenTheFieldsAreRead) {
  std::string saved = dir_ / "a.desktop";
  WriteFile(saved,
            "[Desktop Entry]\nType=Link\nName=a\nURL=file:///old/place\nComment=as read\n"
            "X-ShellLink-Arguments=-v\nX-ShellLink-IconIndex=2\nIcon=/icons/a.png\n");
  TShellLink link;
  ASSERT_EQ(link.Load(W(saved).c_str()), S_OK);
  // From here the object and the cache differ: the object has the new place and the changed
  // comment, the cache still has what the file said.
  ASSERT_EQ(link.SetPath(u"/new/place"), S_OK);
  ASSERT_EQ(link.SetDescription(u"changed"), S_OK);
  EXPECT_EQ(link.GetPath(), u"/old/place");
  // Apply writes back what was read, over the changes made since.
  EXPECT_EQ(link.Apply(), S_OK);
  // Saving to a second file shows the state of the link object after Apply; the getters would show
  // only the cache.
  std::string copy = dir_ / "copy.desktop";
  ASSERT_EQ(link.Save(W(copy).c_str()), S_OK);
  std::string text = ReadText(copy);
  for (const char* line : {"URL=file:///old/place\n", "Comment=as read\n", "X-ShellLink-Arguments=-v\n",
                           "X-ShellLink-IconIndex=2\n", "Icon=/icons/a.png\n"})
    EXPECT_NE(text.find(line), std::string::npos) << line << " in " << text;
  // The show command read was the link's usual one, and it is what went back.
  EXPECT_EQ(text.find("X-ShellLink-ShowCmd"), std::string::npos);
  ASSERT_EQ(link.SetPath(u"/newer"), S_OK);
  // Without this call the cache would still give the old place, as the first part of the test
  // shows.
  EXPECT_EQ(link.ReadFields(), S_OK);
  EXPECT_EQ(link.GetPath(), u"/newer");
}

// The stored target no longer exists, yet loading succeeds and keeps the path as written instead
// of searching for the renamed file.
TEST_F(ShellLinkClass, AMovedTargetLoadsWithoutAsking) {
  std::string target = dir_ / "before.jpg";
  WriteFile(target, "x");
  std::string saved = dir_ / "moved.desktop";
  WriteFile(saved, "[Desktop Entry]\nType=Link\nURL=file://" + target + "\n");
  std::filesystem::rename(target, dir_ / "after.jpg");
  TShellLink link;
  EXPECT_EQ(link.Load(W(saved).c_str()), S_OK);
  EXPECT_EQ(N(link.GetPath().c_str()), target);
}

// The computer has an id list but no file system path, and a link file needs a path, so loading
// and saving both fail with E_FAIL. The two text failures differ: a missing file gives the
// file-not-found code and a null name gives E_INVALIDARG.
TEST_F(ShellLinkClass, ListsWithoutAPathAndMissingFiles) {
  LPITEMIDLIST computer = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer), S_OK);
  TShellLink link;
  EXPECT_EQ(link.LoadFromIDList(computer), E_FAIL);
  EXPECT_EQ(link.SaveToIDList(computer), E_FAIL);
  EXPECT_EQ(link.LoadFromIDList(nullptr), E_FAIL);
  // The list belongs to the caller and is freed after its last use.
  ILFree(computer);
  EXPECT_EQ(link.Load(W(dir_ / "missing.desktop").c_str()), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(link.Load(nullptr), E_INVALIDARG);
}

TEST_F(ShellLinkClass, FromTheListOfALinkFileAndLongPaths) {
  // Each pass adds 31 characters until the folder alone is longer than MAX_PATH, so both the
  // target and the link file lie beyond the usual buffer.
  std::string deep = dir_.str();
  while (deep.size() < MAX_PATH + 20) deep += "/" + std::string(30, 'k');
  std::filesystem::create_directories(deep);
  std::string target = deep + "/target.jpg";
  WriteFile(target, "x");
  std::string saved = deep + "/long.desktop";
  {
    TShellLink link;
    ASSERT_EQ(link.SetPath(W(target).c_str()), S_OK);
    ASSERT_EQ(link.Save(W(saved).c_str()), S_OK);  // a path of any length is kept whole
  }
  TShellLink longOne;
  ASSERT_EQ(longOne.Load(W(saved).c_str()), S_OK);
  EXPECT_EQ(N(longOne.GetPath().c_str()), target);  // read whole, not cut to the usual buffer

  std::string shortSaved = dir_ / "short.desktop";
  WriteFile(shortSaved, "[Desktop Entry]\nType=Link\nURL=file:///x/y\n");
  IShellFolder* desktop = nullptr;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  std::u16string text = W(shortSaved);
  LPITEMIDLIST list = nullptr;
  // The parser takes a writable text, so the path is kept in a string of its own instead of a
  // temporary.
  ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, text.data(), nullptr, &list, nullptr), S_OK);
  desktop->Release();
  // The list names the link file, not its target; the constructor finds the file's path and loads
  // it.
  TShellLink fromList(list);
  EXPECT_EQ(fromList.GetPath(), u"/x/y");
  ILFree(list);
}

// However many times Create is called, one record remains while the link lives, and TearDown
// expects none after it is destroyed.
TEST_F(ShellLinkClass, CreatingAgainKeepsTheCountsBalanced) {
  TShellLink link;
  EXPECT_EQ(link.Create(), S_OK);
  EXPECT_EQ(link.Create(), S_OK);
  EXPECT_EQ(TCOM::GetRecordCount(), 1u);
}

TEST_F(ShellLinkClass, ExecuteOpensTheCachedPath) {
  std::string target = dir_ / "to open.jpg";
  WriteFile(target, "x");
  std::string saved = dir_ / "open.desktop";
  // The target's name contains a space, so the URL is made by the helper rather than by joining
  // text.
  WriteFile(saved, "[Desktop Entry]\nType=Link\nURL=" + compat::shell_detail::FileUrlFromPath(target) + "\n");
  std::string out = dir_ / "given.txt";
  // The setting must be in place before Execute, because the started program inherits the
  // environment at that moment.
  shell_test::ScopedEnv outEnv("HAULSERV_FAKE_OPENER_OUT", out.c_str());
  compat::SetShellOpenerForTesting(W(FAKE_OPENER_PATH));
  TShellLink link(W(saved).c_str());
  EXPECT_TRUE(link.Execute(nullptr));
  // Execute returns without waiting for the program's output, so the test polls for the file, at
  // most 2000 times 5 ms, or about ten seconds.
  for (int i = 0; i < 2000 && !std::filesystem::exists(out); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(ReadText(out), std::string(FAKE_OPENER_PATH) + "\n" + target + "\n");
  TShellLink empty;
  EXPECT_FALSE(empty.Execute(nullptr));  // nothing to open
  compat::SetShellOpenerForTesting(u"");
}

}  // namespace
