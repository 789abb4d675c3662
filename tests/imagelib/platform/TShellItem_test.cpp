/*
 * Exercises TShellItem against folders built under a fake home, then the free text helpers for
 * shell strings and the drive information class. The fixture prepares the user folders and the
 * data folder before each test, and the tests build items from switches, paths, special folder
 * numbers or id lists and compare what comes back. An item holds an absolute id list, so parents,
 * children, appends and comparisons are checked by the number of ids as well as by path. The
 * fixture also expects the COM record count to be zero once the items of a test are gone. The text
 * and drive tests need no fixture and work on local buffers and on the root file system.
 */
#include <sys/statvfs.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/base/hresult.h"
#include "compat/com/runtime.h"
#include "imagelib/platform/TCOM.h"
#include "imagelib/platform/TDriveInfo.h"
#include "imagelib/platform/TShellItem.h"
#include "tests/compat/shell/shell_test_util.h"

namespace {

using shell_test::ScopedEnv;
using shell_test::FakeHome;
using shell_test::N;
using shell_test::W;
using shell_test::WriteFile;

// Gives each test its own home and data folders. The members depend on each other in order: the
// data path is built from the home root, and its characters are then handed to the environment
// setting. Destruction runs in reverse, so the environment setting goes while the path and the
// home still exist.
class ShellItem : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder names here and the expected paths in SwitchesAndPaths and Kinds belong together.
    // "/MyDocuments" must give the home's Docs folder, and a plain path to Pics must be recognised
    // as the pictures folder.
    home_.SetUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Docs\"\nXDG_PICTURES_DIR=\"$HOME/Pics\"\n");
    std::filesystem::create_directories(home_.home() + "/Docs");
    std::filesystem::create_directories(home_.home() + "/Pics");
    // The last folder name must stay byte for byte the same as the one expected for "/pelx" in
    // SwitchesAndPaths.
    std::filesystem::create_directories(data_ + "/applications/\xEF\xBC\xB0\xEF\xBC\xA5\xEF\xBC\xAC\xEF\xBC\xB8");
  }
  // The locals of a test body are destroyed before TearDown runs, so an item that kept its COM
  // record would show up here as a count above zero.
  void TearDown() override { EXPECT_EQ(TCOM::GetRecordCount(), 0u); }

  // Gives empty text for an item without a file system path, which is how the failing cases below
  // are told from the good ones.
  static std::string Path(TShellItem& item) { return N(item.GetFileSystemPath().c_str()); }

  FakeHome home_;
  std::string data_ = home_.root() + "/data";
  ScopedEnv dataEnv_{"XDG_DATA_HOME", data_.c_str()};
};

// Words after a slash are matched without regard to case, but only as a whole: "/mydocuments" is
// known while "/mydocuments/x" is refused. Other text must name something that exists, so the
// missing file fails too.
TEST_F(ShellItem, SwitchesAndPaths) {
  WriteFile(home_.root() + "/plain/file.jpg", "x");
  struct Case {
    std::u16string text;
    bool set;
    std::string path;
  } cases[] = {
      {u"/MyDocuments", true, home_.home() + "/Docs"},
      {u"/mydocuments/x", false, ""},
      {u"/desktop", true, home_.desktop()},
      {u"/programs", true, data_ + "/applications"},
      {u"/StartMenu", true, data_ + "/applications"},  // the common menu has no form: the user's
      {u"/pelx", true, data_ + "/applications/\xEF\xBC\xB0\xEF\xBC\xA5\xEF\xBC\xAC\xEF\xBC\xB8"},
      {W(home_.root() + "/plain/file.jpg"), true, home_.root() + "/plain/file.jpg"},
      {W(home_.root() + "/plain/missing.jpg"), false, ""},
      {u"C:", false, ""},
      {u"", false, ""},
  };
  for (const auto& c : cases) {
    // A new item for each case keeps a path set by an earlier case from hiding a failure, since a
    // refused text must leave the path empty.
    TShellItem item;
    EXPECT_EQ(item.SetPath(c.text.c_str()), c.set) << N(c.text);
    EXPECT_EQ(Path(item), c.path) << N(c.text);
  }
  // The cast picks the constructor that takes text; a null text leaves the item without a path.
  TShellItem none(static_cast<const char16_t*>(nullptr));
  EXPECT_EQ(Path(none), "");
}

// Going to the parent removes the last id. The desktop root has no ids and therefore no parent,
// and the computer with its single id leads to the root.
TEST_F(ShellItem, Parents) {
  TShellItem root;
  ASSERT_TRUE(root.SetDesktopRoot(nullptr));
  EXPECT_TRUE(root.IsDesktopRoot());
  EXPECT_EQ(root.GetIDCount(), 0);
  TShellItem parent;
  EXPECT_FALSE(root.GetParent(&parent));

  TShellItem computer(CSIDL_DRIVES);
  EXPECT_EQ(computer.GetIDCount(), 1);
  ASSERT_TRUE(computer.GetParent(&parent));
  EXPECT_TRUE(parent.IsDesktopRoot());

  WriteFile(home_.root() + "/a/b.jpg", "x");
  TShellItem file(W(home_.root() + "/a/b.jpg").c_str());
  ASSERT_TRUE(file.GetParent(&parent));
  EXPECT_FALSE(parent.IsDesktopRoot());
  EXPECT_EQ(parent.GetIDCount(), file.GetIDCount() - 1);
  EXPECT_EQ(Path(parent), home_.root() + "/a");
  LPCITEMIDLIST list = nullptr;
  UINT size = 0;
  ASSERT_TRUE(parent.GetIDList(&list, &size));
  // The size counts bytes and includes the closing two-byte terminator, as the ten-byte list in
  // StrRetToWide shows.
  EXPECT_EQ(size, IDListSize(list));
  TShellItem empty;
  // Both outputs still hold the parent's values at this point, so the checks below prove that a
  // failed call resets them.
  EXPECT_FALSE(empty.GetIDList(&list, &size));
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(size, 0u);
}

TEST_F(ShellItem, FileSystemPaths) {
  std::string base = home_.root() + "/p";
  WriteFile(base + "/target/in.jpg", "x");
  WriteFile(base + "/folder.desktop", "[Desktop Entry]\nType=Link\nURL=file://" + base + "/target\n");
  WriteFile(base + "/file.desktop", "[Desktop Entry]\nType=Link\nURL=file://" + base + "/target/in.jpg\n");
  struct Case {
    std::string path;
    std::string want;
  } cases[] = {
      {base + "/folder.desktop", base + "/target"},  // a folder shortcut gives its target
      {base + "/file.desktop", base + "/file.desktop"},
      {base + "/target/in.jpg", base + "/target/in.jpg"},
  };
  for (const auto& c : cases) {
    TShellItem item(W(c.path).c_str());
    EXPECT_EQ(Path(item), c.want);
  }
  // The computer is no file: its parsing name starts with colons.
  TShellItem computer(CSIDL_DRIVES);
  // The buffer starts with text so that the zero found after the refusal must have been written by
  // the call.
  char16_t buffer[600] = u"junk";
  EXPECT_FALSE(computer.GetFileSystemPath(buffer, 600));
  EXPECT_EQ(buffer[0], 0);
  char16_t name[MAX_PATH];
  ASSERT_TRUE(computer.GetDisplayNameOf(name, MAX_PATH, SHGDN_FORPARSING));
  EXPECT_EQ(std::u16string(name).substr(0, 3), u"::{");
  // A path is given whole or not at all, whatever the buffer.
  TShellItem file(W(base + "/target/in.jpg").c_str());
  std::string want = base + "/target/in.jpg";
  // The path's own length leaves no room for the terminator, so one unit more is the smallest size
  // that works. Counting bytes with size() fits as long as the temporary path is plain ASCII.
  EXPECT_FALSE(file.GetFileSystemPath(buffer, int32_t(want.size())));
  EXPECT_EQ(buffer[0], 0);
  ASSERT_TRUE(file.GetFileSystemPath(buffer, int32_t(want.size() + 1)));
  EXPECT_EQ(N(buffer), want);
  // Each pass adds a slash and 50 letters. Many short folder names are used because a single name
  // of 400 characters would go beyond the usual limit of a file system.
  std::string deep = home_.root();
  while (deep.size() < 400) deep += "/" + std::string(50, 'd');
  std::filesystem::create_directories(deep);
  TShellItem longOne(W(deep).c_str());
  EXPECT_EQ(Path(longOne), deep);  // beyond the path buffer, by its parsing name
}

TEST_F(ShellItem, NamesAndAttributes) {
  std::string base = home_.root() + "/n";
  WriteFile(base + "/pic.jpg", "x");
  WriteFile(base + "/.hidden.jpg", "x");
  std::filesystem::create_directories(base + "/sub/deeper");
  WriteFile(base + "/go.desktop", "[Desktop Entry]\nType=Link\nURL=file://" + base + "/sub\n");
  TShellItem file(W(base + "/pic.jpg").c_str());
  char16_t text[MAX_PATH];
  ASSERT_TRUE(file.GetName(text, MAX_PATH));
  EXPECT_EQ(N(text), base + "/pic.jpg");  // a file-system item is named by its path
  // This call takes no buffer size, so the caller must provide enough room; here that is MAX_PATH
  // units.
  ASSERT_TRUE(file.GetShellDisplayName(text));
  EXPECT_EQ(std::u16string(text), u"pic.jpg");
  EXPECT_TRUE(file.IsFileSystem());
  EXPECT_FALSE(file.IsFolder());
  EXPECT_TRUE(file.CanCopy());
  EXPECT_TRUE(file.CanDelete());
  EXPECT_FALSE(file.IsLink());
  EXPECT_FALSE(file.IsRemovable());
  // The computer is an ancestor of file-system items, so it too is named for parsing.
  TShellItem computer(CSIDL_DRIVES);
  ASSERT_TRUE(computer.GetName(text, MAX_PATH));
  EXPECT_EQ(std::u16string(text), u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}");
  EXPECT_TRUE(computer.IsFileSystem());
  EXPECT_TRUE(computer.IsFolder());
  ASSERT_TRUE(computer.GetShellDisplayName(text));
  EXPECT_EQ(std::u16string(text), u"Computer");
  TShellItem folder(W(base + "/sub").c_str());
  EXPECT_TRUE(folder.IsFolder());
  EXPECT_TRUE(folder.HasSubFolder());
  TShellItem link(W(base + "/go.desktop").c_str());
  EXPECT_TRUE(link.IsLink());
  // A link to a folder answers yes to both questions, because the folder property comes from its
  // target.
  EXPECT_TRUE(link.IsFolder());
  // An item whose attributes cannot be read has none of them.
  std::filesystem::remove(base + "/pic.jpg");
  // The same item answered as a file system item above, so the values below show that the refresh
  // replaced the attributes it had remembered.
  file.RefreshAttributes(true);
  EXPECT_EQ(file.GetAttributes(), TShellItem::kUnknownAttributes);
  EXPECT_FALSE(file.IsFolder());
  EXPECT_FALSE(file.IsReadOnly());
  EXPECT_FALSE(file.IsFileSystem());
}

// Runs an enumeration through its states: not started, running, started over, ended and exhausted.
// Each child is delivered as a complete item that can be used without its folder.
TEST_F(ShellItem, EnumeratesChildrenAsAbsoluteItems) {
  std::string base = home_.root() + "/e";
  WriteFile(base + "/b.jpg", "x");
  std::filesystem::create_directories(base + "/a");
  TShellItem folder(W(base).c_str());
  // Ending fails when no enumeration was begun.
  EXPECT_FALSE(folder.EndEnum());
  ASSERT_TRUE(folder.BeginEnum(false));
  std::vector<std::string> paths;
  std::vector<bool> folders;
  TShellItem child;
  while (folder.Next(&child)) {
    paths.push_back(Path(child));
    folders.push_back(child.IsFolder());
    // The child's list is the folder's list with one id added, which is what makes the child
    // absolute.
    EXPECT_EQ(child.GetIDCount(), folder.GetIDCount() + 1);
  }
  EXPECT_EQ(paths, (std::vector<std::string>{base + "/a", base + "/b.jpg"}));
  EXPECT_EQ(folders, (std::vector<bool>{true, false}));
  ASSERT_TRUE(folder.BeginEnum(true));  // a running enumeration starts over
  ASSERT_TRUE(folder.Next(&child));
  EXPECT_EQ(Path(child), base + "/a");
  EXPECT_TRUE(folder.EndEnum());
  // After EndEnum the item has nothing to step through, so Next fails until BeginEnum is called
  // again.
  EXPECT_FALSE(folder.Next(&child));
  ASSERT_TRUE(folder.BeginEnum(true));
  ASSERT_TRUE(folder.Next(&child));
  EXPECT_FALSE(folder.Next(&child));  // folders only

  WriteFile(home_.desktop() + "/on desktop.jpg", "x");
  TShellItem root;
  ASSERT_TRUE(root.SetDesktopRoot(nullptr));
  ASSERT_TRUE(root.BeginEnum(false));
  std::vector<std::string> names;
  while (root.Next(&child)) {
    char16_t name[MAX_PATH];
    ASSERT_TRUE(child.GetShellDisplayName(name));
    names.push_back(N(name));
    // The root's own list is empty, so its direct children hold exactly one id.
    EXPECT_EQ(child.GetIDCount(), 1);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"Computer", "on desktop.jpg"}));
  TShellItem desktopFolder(CSIDL_DESKTOP);  // the desktop's list, not the root item
  ASSERT_TRUE(desktopFolder.BeginEnum(false));
  // The two entries are the computer and the file written to the desktop above, the same as from
  // the root item.
  int count = 0;
  while (desktopFolder.Next(&child)) ++count;
  EXPECT_EQ(count, 2);
  // A file has no children to list, and neither has an item without a list.
  TShellItem file(W(base + "/b.jpg").c_str());
  EXPECT_FALSE(file.BeginEnum(false));
  TShellItem empty;
  EXPECT_FALSE(empty.BeginEnum(false));
}

// Folders with the same parent are ordered by name here, and an empty item comes before a filled
// one. Two empty items do not count as equal: the left one is reported as smaller.
TEST_F(ShellItem, Comparison) {
  std::filesystem::create_directories(home_.root() + "/c/a");
  std::filesystem::create_directories(home_.root() + "/c/b");
  TShellItem a(W(home_.root() + "/c/a").c_str());
  TShellItem b(W(home_.root() + "/c/b").c_str());
  TShellItem a2(a);
  TShellItem empty, empty2;
  EXPECT_LT(a.Compare(b), 0);
  EXPECT_GT(b.Compare(a), 0);
  EXPECT_EQ(a.Compare(a2), 0);
  EXPECT_TRUE(a == a2);
  EXPECT_TRUE(a < b);
  EXPECT_EQ(empty.Compare(a), -1);
  EXPECT_EQ(a.Compare(empty), 1);
  EXPECT_TRUE(empty < a);
  EXPECT_FALSE(empty == empty2);
  EXPECT_TRUE(empty < empty2);
  a2 = b;
  EXPECT_TRUE(a2 == b);
  LPCITEMIDLIST list = nullptr;
  // The size output is optional and may be null. The returned list belongs to the item, so it is
  // not freed here.
  ASSERT_TRUE(a.GetIDList(&list, nullptr));
  a2 = list;
  EXPECT_TRUE(a2 == a);
}

// Checks that a folder is classified by where it is, not by how the item was made: the pictures
// folder is given as a plain path and is still recognised. A folder with no special role gives 0.
TEST_F(ShellItem, Kinds) {
  std::filesystem::create_directories(home_.root() + "/plain");
  struct Case {
    const char* name;
    TShellItem* item;
    bool wholePath;
    uint32_t want;
  };
  TShellItem root(u"/"), docs(u"/mydocuments"), pictures(W(home_.home() + "/Pics").c_str());
  TShellItem computer(CSIDL_DRIVES), desktop(CSIDL_DESKTOP), plain(W(home_.root() + "/plain").c_str());
  TShellItem desktopRoot;
  ASSERT_TRUE(desktopRoot.SetDesktopRoot(nullptr));
  Case cases[] = {
      {"root", &root, false, TShellItem::kKindFixedDrive},
      {"documents", &docs, false, TShellItem::kKindMyDocuments},
      {"pictures", &pictures, false, TShellItem::kKindMyPictures},
      {"computer", &computer, false, TShellItem::kKindMyComputer},
      {"desktop", &desktop, false, TShellItem::kKindDesktop},
      {"desktop root", &desktopRoot, false, TShellItem::kKindDesktop},
      {"plain folder", &plain, false, 0},
      {"plain folder, whole path", &plain, true, 0},
      {"documents, whole path", &docs, true, TShellItem::kKindMyDocuments},
  };
  // A mode other than the default is set first, so that a call which changed the mode and reset it
  // to 0 would be noticed.
  SetErrorMode(SEM_NOOPENFILEERRORBOX);
  for (const auto& c : cases) {
    EXPECT_EQ(c.item->GetKind(c.wholePath), c.want) << c.name;
    EXPECT_EQ(GetErrorMode(), SEM_NOOPENFILEERRORBOX) << c.name;  // put back as it was
  }
  // The error mode belongs to the whole process, so it must not leak into later tests.
  SetErrorMode(0);
}

TEST_F(ShellItem, AppendKeepsOneTerminator) {
  TShellItem computer(CSIDL_DRIVES);
  TShellItem root(u"/");
  LPCITEMIDLIST rootList = nullptr;
  ASSERT_TRUE(root.GetIDList(&rootList, nullptr));
  // The root's list is the computer's id followed by the root's id. Skipping the first leaves a
  // relative list of one id, and appending it to the computer gives 1 + 1 = 2 ids.
  LPCITEMIDLIST drive = ILGetNext(rootList);  // the root's own id, below the computer
  TShellItem built;
  ASSERT_TRUE(built.AppendIDList(reinterpret_cast<LPCITEMIDLIST>(rootList)));  // an empty item takes it whole
  EXPECT_TRUE(built == root);
  ASSERT_TRUE(computer.AppendIDList(drive));
  EXPECT_TRUE(computer == root);
  EXPECT_EQ(computer.GetIDCount(), 2);
  EXPECT_FALSE(computer.AppendIDList(nullptr));
}

// Arguments that point into the item's own id list stay readable while the item replaces it.
TEST_F(ShellItem, ArgumentsInsideTheOwnListAreCopiedFirst) {
  std::string base = home_.root() + "/self";
  WriteFile(base + "/inner/c.jpg", "x");

  TShellItem item(W(base + "/inner").c_str());
  LPCITEMIDLIST own = nullptr;
  ASSERT_TRUE(item.GetIDList(&own, nullptr));
  ASSERT_TRUE(item.SetIDList(own));
  EXPECT_EQ(Path(item), base + "/inner");

  // SetIDList has replaced the item's list, so the old pointer must not be used and a new one is
  // fetched.
  ASSERT_TRUE(item.GetIDList(&own, nullptr));
  const int count = item.GetIDCount();
  ASSERT_TRUE(item.AppendIDList(ILFindLastID(own)));  // the last id once more
  EXPECT_EQ(item.GetIDCount(), count + 1);
  // No folder inner/inner was created, so the path comes from the ids alone and not from a look at
  // the disk.
  EXPECT_EQ(Path(item), base + "/inner/inner");

  TShellItem folder(W(base + "/inner").c_str());
  ASSERT_TRUE(folder.BeginEnum(false));
  ASSERT_TRUE(folder.Next(&folder));  // the enumeration's own item becomes its first child
  EXPECT_EQ(Path(folder), base + "/inner/c.jpg");
  // The attributes must follow the new list; the value remembered for the folder would be wrong
  // for the file.
  EXPECT_FALSE(folder.IsFolder());
}

// Converts the three forms of a shell string into a buffer of a given size, cutting the text when
// needed. Eight units hold seven characters and the terminator, so "wide text" becomes "wide te".
TEST(ShellItemText, StrRetToWide) {
  char16_t buffer[8];
  STRRET wide{};
  wide.uType = STRRET_WSTR;
  // The text must come from CoTaskMemAlloc because the conversion takes ownership and frees it.
  // The literal's sizeof includes the terminator.
  wide.pOleStr = static_cast<LPWSTR>(CoTaskMemAlloc(sizeof u"wide text"));
  std::memcpy(wide.pOleStr, u"wide text", sizeof u"wide text");
  ASSERT_EQ(StrRetToWide(&wide, 8, buffer, nullptr), buffer);  // the shell's text is freed
  EXPECT_EQ(std::u16string(buffer), u"wide te");

  // The first two bytes give the id's size, 8, and the last two end the list. The offset counts
  // from the start of the list, so 3 is the letter x, and the two bytes after it are UTF-8 for one
  // character.
  const unsigned char list[] = {8, 0, 3, 'x', 0xC3, 0xBC, 'y', 0, 0, 0};
  STRRET offset{};
  offset.uType = STRRET_OFFSET;
  offset.uOffset = 3;
  ASSERT_EQ(StrRetToWide(&offset, 8, buffer, reinterpret_cast<LPCITEMIDLIST>(list)), buffer);
  EXPECT_EQ(std::u16string(buffer), u"x\u00FCy");
  // An offset means nothing without the list it points into, so a null list fails.
  EXPECT_EQ(StrRetToWide(&offset, 8, buffer, nullptr), nullptr);

  STRRET ansi{};
  ansi.uType = STRRET_CSTR;
  std::memset(ansi.cStr, 'a', sizeof ansi.cStr);  // not terminated: read to the record's end
  ASSERT_EQ(StrRetToWide(&ansi, 8, buffer, nullptr), buffer);
  EXPECT_EQ(std::u16string(buffer), u"aaaaaaa");

  STRRET other{};
  // A type outside the three known forms gives null, and so does a buffer with no room even for a
  // terminator.
  other.uType = 7;
  EXPECT_EQ(StrRetToWide(&other, 8, buffer, nullptr), nullptr);
  EXPECT_EQ(StrRetToWide(&ansi, 0, buffer, nullptr), nullptr);
  EXPECT_EQ(IDListSize(reinterpret_cast<LPCITEMIDLIST>(list)), 10u);
  EXPECT_EQ(IDListSize(nullptr), 0u);
}

// Changes the text in place and returns the same pointer. Only ASCII letters are raised; the
// accented ones stay as they are.
TEST(ShellItemText, UpperCasePath) {
  char16_t text[] = u"/home/d\u00E9j\u00E0/a.jpg";
  EXPECT_EQ(UpperCasePath(text), text);
  EXPECT_EQ(std::u16string(text), u"/HOME/D\u00E9J\u00E0/A.JPG");
  // One letter above the limit is refused and the text is left untouched, while exactly MAX_PATH
  // letters, not counting the terminator, are still accepted.
  std::u16string tooLong(MAX_PATH + 1, u'a');
  EXPECT_EQ(UpperCasePath(tooLong.data()), nullptr);
  EXPECT_EQ(tooLong[0], u'a');
  std::u16string longest(MAX_PATH, u'a');
  EXPECT_EQ(UpperCasePath(longest.data()), longest.data());
  EXPECT_EQ(UpperCasePath(nullptr), nullptr);
}

TEST(DriveInfo, RootsAndSpace) {
  // The struct keyword is needed because a function has the same name.
  struct statvfs fs;
  ASSERT_EQ(statvfs("/", &fs), 0);
  // The block count is widened before the multiplication, so a large disk does not overflow a
  // narrower type.
  uint64_t totalKB = uint64_t(fs.f_blocks) * fs.f_frsize / 1024;
  TDriveInfo root(u"/home/someone/pictures/a.jpg");
  EXPECT_EQ(std::u16string(root.GetRoot()), u"/");
  EXPECT_EQ(root.GetKind(), TDriveInfo::kFixed);
  // The total is held in 32 bits and stops at the largest value instead of wrapping. A disk of 8
  // TiB has 8589934592 KB and would be reported as 4294967295.
  EXPECT_EQ(root.GetTotalKB(), uint32_t(std::min<uint64_t>(totalKB, 0xFFFFFFFFu)));
  EXPECT_LE(root.GetFreeKB(), root.GetTotalKB());
  // A drive letter is still split off as the root, but there is no such directory here, so the
  // space is zero.
  TDriveInfo lettered(u"D:\\photos\\a.jpg");
  EXPECT_EQ(std::u16string(lettered.GetRoot()), u"D:");
  EXPECT_EQ(lettered.GetKind(), TDriveInfo::kNoRootDirectory);
  EXPECT_EQ(lettered.GetTotalKB(), 0u);
  TDriveInfo none(nullptr);
  EXPECT_EQ(std::u16string(none.GetRoot()), u"");
  EXPECT_EQ(none.GetKind(), TDriveInfo::kNoRootDirectory);
}

}  // namespace
