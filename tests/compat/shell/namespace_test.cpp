/*
 * Drives the shell namespace through its public calls, with a fake home folder standing behind it.
 * Text is parsed into id lists, and those lists go back in to yield paths, display names,
 * attributes, comparisons and bound folders, so that one form is checked against another. The
 * fixture holds the desktop folder, from which absolute parses and binds start; its helpers turn
 * results into plain strings and free what the calls hand out. Lists, enumerators and folders
 * belong to the caller, so each test releases them or leaves a list to the small owner type. The
 * id list helpers are tested last, on raw bytes and without the fixture.
 */
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/base/hresult.h"
#include "compat/com/runtime.h"
#include "compat/shell/shell.h"
#include "tests/compat/shell/shell_test_util.h"

namespace {

using shell_test::FakeHome;
using shell_test::N;
using shell_test::W;
using shell_test::WriteFile;

// Names come back in this upper-case form; parsing also accepts the same id in lower case.
const std::u16string kComputer = u"::{20D04FE0-3AEA-1069-A2D8-08002B30309D}";

// Owns a list.
struct List {
  // Stays null when a parse is refused, so the destructor may hand null to ILFree.
  LPITEMIDLIST p = nullptr;
  List() = default;
  explicit List(LPITEMIDLIST list) : p(list) {}
  // A copied object would hold the same pointer, and both destructors would free it.
  List(const List&) = delete;
  ~List() { ILFree(p); }
};

// Fixture for tests that need a home folder and the desktop. Members are built before SetUp runs,
// so the fake home is in place when the desktop folder is fetched, and TearDown releases that
// folder before the home goes away.
class ShellNamespace : public ::testing::Test {
 protected:
  // A fatal failure here skips the test body, so tests can use desktop_ without checking it.
  void SetUp() override { ASSERT_EQ(SHGetDesktopFolder(&desktop_), S_OK); }
  void TearDown() override {
    // TearDown runs even after SetUp has failed, and then the pointer may still be null.
    if (desktop_) desktop_->Release();
  }

  // Writes straight into out->p without freeing an earlier list, so pass a List that is still
  // empty. On input, attributes holds the bits to ask about; on return, those the item has.
  HRESULT Parse(const std::u16string& text, List* out, ULONG* attributes = nullptr) {
    // ParseDisplayName takes a writable string, so it gets a copy and the caller's text stays
    // const.
    std::u16string copy = text;
    ULONG eaten = 0;
    HRESULT hr = desktop_->ParseDisplayName(nullptr, nullptr, copy.data(), &eaten, &out->p, attributes);
    if (SUCCEEDED(hr)) {
      // A successful parse must have used the whole text, counted in UTF-16 units.
      EXPECT_EQ(eaten, text.size());
    }
    return hr;
  }
  // A failure comes back as a marker text, so the caller's comparison fails and shows it instead
  // of the test reading an unset string.
  std::u16string Name(IShellFolder* folder, LPCITEMIDLIST list, SHGDNF flags) {
    STRRET s{};
    if (FAILED(folder->GetDisplayNameOf(list, flags, &s))) return u"<failed>";
    EXPECT_EQ(s.uType, STRRET_WSTR);
    // The text is copied first because the returned string belongs to the caller and is freed on
    // the next line.
    std::u16string text = s.pOleStr;
    CoTaskMemFree(s.pOleStr);
    return text;
  }
  std::u16string PathOf(LPCITEMIDLIST list) {
    // Filled with junk so that the failure branch can tell a buffer the call emptied from one it
    // never touched.
    char16_t buffer[MAX_PATH] = u"junk";
    if (!SHGetPathFromIDListW(list, buffer)) {
      EXPECT_EQ(buffer[0], 0);
      return u"<none>";
    }
    return buffer;
  }
  // The in-folder names of what the folder lists.
  std::vector<std::string> Listing(IShellFolder* folder, SHCONTF flags) {
    // Names are kept in the order they were enumerated, so callers that compare whole vectors
    // check the sorting as well as the contents.
    std::vector<std::string> names;
    IEnumIDList* e = nullptr;
    if (folder->EnumObjects(nullptr, flags, &e) != S_OK) return {"<failed>"};
    LPITEMIDLIST child = nullptr;
    ULONG got = 0;
    // Asking for one item at a time gives S_OK just while an item is delivered, so the end of the
    // list and an error both stop the loop.
    while (e->Next(1, &child, &got) == S_OK) {
      EXPECT_EQ(got, 1u);
      // The first step lands on the terminator and the second, taken from the terminator, gives
      // null. A child with two ids would give a non-null pointer here.
      EXPECT_EQ(ILGetNext(ILGetNext(child)), nullptr);  // one id each
      // With the parsing flag the computer appears as its "::{...}" text and not as "Computer".
      names.push_back(N(Name(folder, child, SHGDN_INFOLDER | SHGDN_FORPARSING)));
      ILFree(child);
    }
    e->Release();
    return names;
  }

  // Declared before desktop_ and needed by every test in the fixture, since the desktop's files
  // live below it.
  FakeHome home_;
  IShellFolder* desktop_ = nullptr;
};

// Parsing normalises the text: doubled slashes, "." and a trailing slash vanish and ".." is
// resolved. The path and the full parsing name must then agree on the tidy form.
TEST_F(ShellNamespace, PathsRoundTripThroughTheirLists) {
  WriteFile(home_.root() + "/tree/sub/file.txt", "x");
  std::string base = home_.root() + "/tree";
  struct Case {
    std::string text;  // as parsed
    std::string path;  // as given back
  } cases[] = {
      {base + "/sub/file.txt", base + "/sub/file.txt"},
      {base + "//sub/./file.txt", base + "/sub/file.txt"},
      {base + "/sub/../sub/", base + "/sub"},
      {"/", "/"},
  };
  for (const auto& c : cases) {
    List list;
    ASSERT_EQ(Parse(W(c.text), &list), S_OK) << c.text;
    EXPECT_EQ(N(PathOf(list.p)), c.path);
    EXPECT_EQ(N(Name(desktop_, list.p, SHGDN_FORPARSING)), c.path);
  }
  List file;
  ASSERT_EQ(Parse(W(base + "/sub/file.txt"), &file), S_OK);
  // Both the normal name and the in-folder parsing name are just the last part, extension
  // included.
  EXPECT_EQ(Name(desktop_, file.p, SHGDN_NORMAL), u"file.txt");
  EXPECT_EQ(Name(desktop_, file.p, SHGDN_FORPARSING | SHGDN_INFOLDER), u"file.txt");
  // Its ids: the computer, the root, then one per name.
  List computer(ILClone(file.p));
  // A zero count ends a list, so writing it into the second id leaves the computer alone. The
  // clone keeps its full allocation and the original list stays whole.
  ILGetNext(computer.p)->mkid.cb = 0;
  EXPECT_EQ(Name(desktop_, computer.p, SHGDN_FORPARSING), kComputer);
  // The computer is virtual: it has a parsing name but no path in the file system.
  EXPECT_EQ(PathOf(computer.p), u"<none>");
  List root(ILClone(file.p));
  // Cutting at the third id keeps the computer and the root, which together mean "/".
  ILGetNext(ILGetNext(root.p))->mkid.cb = 0;
  EXPECT_EQ(PathOf(root.p), u"/");
}

// The error tells where the lookup stopped. A missing last part is "file not found", while a
// missing folder, or a file used as one, is "path not found". Text that is neither an absolute
// path nor a known "::{...}" name is an invalid argument, and so is a path with an unpaired
// surrogate.
TEST_F(ShellNamespace, ParsingRefusesWhatItCannotName) {
  WriteFile(home_.root() + "/file", "x");
  struct Case {
    std::u16string text;
    HRESULT want;
  } cases[] = {
      {W(home_.root() + "/missing"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {W(home_.root() + "/missing/below"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {W(home_.root() + "/file/below"), HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)},
      {u"relative/path", E_INVALIDARG},
      {u"", E_INVALIDARG},
      {u"C:\\", E_INVALIDARG},
      {u"/\xD800lone", E_INVALIDARG},
      {u"::{00000000-0000-0000-0000-000000000000}", E_INVALIDARG},
  };
  for (const auto& c : cases) {
    List list;
    EXPECT_EQ(Parse(c.text, &list), c.want) << N(c.text);
    // A refused parse must leave the result null, so the caller has nothing to free.
    EXPECT_EQ(list.p, nullptr);
  }
  List computer;
  EXPECT_EQ(Parse(u"::{20d04fe0-3aea-1069-a2d8-08002b30309d}", &computer), S_OK);
  EXPECT_EQ(Name(desktop_, computer.p, SHGDN_NORMAL), u"Computer");
}

// A list is just bytes from the caller, so each call that takes one has to check its shape before
// using it.
TEST_F(ShellNamespace, ListsThatNameNothingAreRefused) {
  // An id starts with a two-byte count that includes itself, followed by a kind byte and perhaps a
  // name; a zero count ends the list. In the second row the count 4 covers its own two bytes, the
  // kind 1 and 'x'. Short rows are padded with zeros to eight bytes.
  const unsigned char bad[][8] = {
      {3, 0, 9, 0, 0},           // an unknown kind
      {4, 0, 1, 'x', 0, 0},      // the computer with a name
      {3, 0, 3, 0, 0},           // an entry without a name
      {5, 0, 3, '.', '.', 0, 0}, // a climbing entry
      {2, 0, 0, 0},              // a count too small for any id
      {3, 0, 2, 0, 0},           // the root with no computer above it
  };
  for (const auto& b : bad) {
    auto list = reinterpret_cast<LPCITEMIDLIST>(b);
    char16_t buffer[MAX_PATH];
    EXPECT_FALSE(SHGetPathFromIDListW(list, buffer));
    STRRET s{};
    EXPECT_EQ(desktop_->GetDisplayNameOf(list, SHGDN_FORPARSING, &s), E_INVALIDARG);
    SHFILEINFOW info{};
    // SHGFI_PIDL makes the first argument a list in place of a path, hence the cast. A return of 0
    // means failure.
    EXPECT_EQ(SHGetFileInfoW(reinterpret_cast<LPCWSTR>(list), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_ATTRIBUTES),
              0u);
  }
  EXPECT_FALSE(SHGetPathFromIDListW(nullptr, nullptr));
}

// The desktop listing puts the computer first, then folders, then files. The computer counts as a
// folder, so it drops out when only non-folders are asked for, and dot files need their own flag.
TEST_F(ShellNamespace, TheDesktopHoldsTheComputerAndItsFolder) {
  WriteFile(home_.desktop() + "/b.txt", "x");
  std::filesystem::create_directories(home_.desktop() + "/a folder");
  WriteFile(home_.desktop() + "/.hidden", "x");
  EXPECT_EQ(Listing(desktop_, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS),
            (std::vector<std::string>{N(kComputer), "a folder", "b.txt"}));
  EXPECT_EQ(Listing(desktop_, SHCONTF_FOLDERS), (std::vector<std::string>{N(kComputer), "a folder"}));
  EXPECT_EQ(Listing(desktop_, SHCONTF_NONFOLDERS | SHCONTF_INCLUDEHIDDEN),
            (std::vector<std::string>{".hidden", "b.txt"}));
  // The desktop's own list is empty and stands for the desktop folder.
  ITEMIDLIST empty{};
  // A zeroed ITEMIDLIST is just a terminator. It lives on the stack, so it must not reach ILFree.
  EXPECT_EQ(N(PathOf(&empty)), home_.desktop());
  EXPECT_EQ(N(Name(desktop_, &empty, SHGDN_FORPARSING)), home_.desktop());
  // A file of the desktop reached through its own list is the same file as by its path.
  IEnumIDList* e = nullptr;
  ASSERT_EQ(desktop_->EnumObjects(nullptr, SHCONTF_NONFOLDERS, &e), S_OK);
  LPITEMIDLIST child = nullptr;
  // The count may be null when a single item is asked for.
  ASSERT_EQ(e->Next(1, &child, nullptr), S_OK);
  e->Release();
  // The child has one id relative to the desktop. Since the desktop is the top of the namespace,
  // that same list also works as an absolute one.
  EXPECT_EQ(N(PathOf(child)), home_.desktop() + "/b.txt");
  ILFree(child);
  std::filesystem::remove_all(home_.desktop());
  // A missing desktop folder is no error: enumeration still succeeds and gives the computer alone.
  EXPECT_EQ(Listing(desktop_, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS), (std::vector<std::string>{N(kComputer)}));
}

// Binds a folder from its absolute list, then works with names and lists relative to it.
TEST_F(ShellNamespace, FoldersBindAndEnumerate) {
  std::string base = home_.root() + "/tree";
  WriteFile(base + "/z.txt", "x");
  WriteFile(base + "/m/inner.txt", "x");
  // The file system accepts this name, but it has no UTF-16 form; the listing below leaves it out
  // and still succeeds.
  WriteFile(base + "/\xFF-not-utf8", "x");
  std::filesystem::create_directories(base + "/a");
  List list;
  ASSERT_EQ(Parse(W(base), &list), S_OK);
  IShellFolder* folder = nullptr;
  ASSERT_EQ(desktop_->BindToObject(list.p, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
  EXPECT_EQ(Listing(folder, SHCONTF_FOLDERS | SHCONTF_NONFOLDERS), (std::vector<std::string>{"a", "m", "z.txt"}));
  // A relative parse below the folder, and the full name of what it gives.
  std::u16string text = u"m/inner.txt";
  LPITEMIDLIST relative = nullptr;
  // Asks about two bits. inner.txt is a file, so the folder bit is cleared and the file system bit
  // stays.
  ULONG attributes = SFGAO_FOLDER | SFGAO_FILESYSTEM;
  ASSERT_EQ(folder->ParseDisplayName(nullptr, nullptr, text.data(), nullptr, &relative, &attributes), S_OK);
  EXPECT_EQ(attributes, SFGAO_FILESYSTEM);
  EXPECT_EQ(N(Name(folder, relative, SHGDN_FORPARSING)), base + "/m/inner.txt");
  // A relative list means something only together with its folder; appended to the folder's
  // absolute list it can be used from the desktop.
  List absolute(ILCombine(list.p, relative));
  EXPECT_EQ(N(PathOf(absolute.p)), base + "/m/inner.txt");
  ILFree(relative);
  // An absolute parse resolves "..", but a parse relative to a folder refuses it as an invalid
  // argument, so the result cannot lie outside the folder.
  text = u"../z.txt";
  EXPECT_EQ(folder->ParseDisplayName(nullptr, nullptr, text.data(), nullptr, &relative, nullptr), E_INVALIDARG);
  // Only folders bind.
  List file;
  ASSERT_EQ(Parse(W(base + "/z.txt"), &file), S_OK);
  // Starts as a non-null value to show that a failed bind sets the result to null.
  IShellFolder* none = reinterpret_cast<IShellFolder*>(1);
  EXPECT_EQ(desktop_->BindToObject(file.p, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&none)),
            E_NOINTERFACE);
  EXPECT_EQ(none, nullptr);
  folder->Release();
}

// Three files make every position visible by name: after one skip, "2" and "3" are left.
TEST_F(ShellNamespace, EnumeratorsStepSkipAndClone) {
  std::string base = home_.root() + "/e";
  for (const char* n : {"1", "2", "3"}) WriteFile(base + "/" + n, "x");
  List list;
  ASSERT_EQ(Parse(W(base), &list), S_OK);
  IShellFolder* folder = nullptr;
  ASSERT_EQ(desktop_->BindToObject(list.p, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
  IEnumIDList* e = nullptr;
  ASSERT_EQ(folder->EnumObjects(nullptr, SHCONTF_NONFOLDERS, &e), S_OK);
  LPITEMIDLIST got[4] = {};
  ULONG fetched = 0;
  // The refused call must not move the position either; otherwise the results after the skip below
  // would not start at "2".
  EXPECT_EQ(e->Next(2, got, nullptr), E_INVALIDARG);  // more than one needs the count
  EXPECT_EQ(e->Skip(1), S_OK);
  IEnumIDList* copy = nullptr;
  // Cloned after the skip, so the copy also stands before "2" and does not follow what the
  // original does later.
  ASSERT_EQ(e->Clone(&copy), S_OK);
  // Four are wanted and two remain: both are delivered, the count says 2, and S_FALSE reports the
  // shortfall.
  EXPECT_EQ(e->Next(4, got, &fetched), S_FALSE);
  // Fatal on a mismatch, because the lines below read got[0] and got[1].
  ASSERT_EQ(fetched, 2u);
  EXPECT_EQ(Name(folder, got[0], SHGDN_NORMAL), u"2");
  EXPECT_EQ(Name(folder, got[1], SHGDN_NORMAL), u"3");
  for (ULONG i = 0; i < fetched; ++i) ILFree(got[i]);
  EXPECT_EQ(e->Next(1, got, &fetched), S_FALSE);
  EXPECT_EQ(fetched, 0u);
  EXPECT_EQ(copy->Next(1, got, &fetched), S_OK);  // the clone kept its own place
  EXPECT_EQ(Name(folder, got[0], SHGDN_NORMAL), u"2");
  ILFree(got[0]);
  EXPECT_EQ(e->Reset(), S_OK);
  // After the reset three items lie ahead, so skipping five runs off the end.
  EXPECT_EQ(e->Skip(5), S_FALSE);
  copy->Release();
  e->Release();
  folder->Release();
}

// Lists are ordered id by id, and a list that is the beginning of another comes first. So "a" is
// before "a/x", yet "a/x" is before "b" because the first differing name decides ahead of depth.
// The computer begins every path's list and therefore precedes "a".
TEST_F(ShellNamespace, CompareOrdersByNameAndDepth) {
  std::string base = home_.root() + "/c";
  for (const char* n : {"a", "b", "a/x"}) std::filesystem::create_directories(base + "/" + n);
  List a, b, ax, computer;
  ASSERT_EQ(Parse(W(base + "/a"), &a), S_OK);
  ASSERT_EQ(Parse(W(base + "/b"), &b), S_OK);
  ASSERT_EQ(Parse(W(base + "/a/x"), &ax), S_OK);
  ASSERT_EQ(Parse(kComputer, &computer), S_OK);
  ITEMIDLIST empty{};
  struct Case {
    LPCITEMIDLIST one, two;
    SHORT want;
  } cases[] = {
      {a.p, a.p, 0}, {a.p, b.p, -1}, {b.p, a.p, 1},     {a.p, ax.p, -1},
      {ax.p, b.p, -1}, {&empty, a.p, -1}, {computer.p, a.p, -1},
  };
  for (const auto& c : cases) {
    HRESULT hr = desktop_->CompareIDs(0, c.one, c.two);
    ASSERT_TRUE(SUCCEEDED(hr));
    // The order sits in the low 16 bits of a success code. Minus one arrives there as 0xFFFF, and
    // the cast to SHORT restores the sign.
    EXPECT_EQ(SHORT(HRESULT_CODE(hr)), c.want);
  }
  const unsigned char bad[] = {3, 0, 9, 0, 0};
  // A malformed list gives an error, not an order, which is why the sign may be read only after
  // checking for success.
  EXPECT_EQ(desktop_->CompareIDs(0, a.p, reinterpret_cast<LPCITEMIDLIST>(bad)), E_INVALIDARG);
}

// Each item is asked for its attributes through a parse, through its list and through its path,
// and the three answers must agree.
TEST_F(ShellNamespace, AttributesComeFromTheFileSystem) {
  std::string base = home_.root() + "/attr";
  WriteFile(base + "/plain.txt", "x");
  WriteFile(base + "/.dot", "x");
  WriteFile(base + "/ro.txt", "x");
  // Taking away write permission is what makes this file read-only to the shell.
  chmod((base + "/ro.txt").c_str(), 0444);
  std::filesystem::create_directories(base + "/empty");
  std::filesystem::create_directories(base + "/parent/child");
  // Only entries of type Link count as links, and one that leads to a folder also reports the
  // folder bit. It gets neither the ancestor nor the subfolder bit, although its target has a
  // child.
  WriteFile(base + "/folder.desktop", "[Desktop Entry]\nType=Link\nURL=file://" + base + "/parent\n");
  WriteFile(base + "/file.desktop", "[Desktop Entry]\nType=Link\nURL=file://" + base + "/plain.txt\n");
  WriteFile(base + "/app.desktop", "[Desktop Entry]\nType=Application\nExec=x\n");
  // Shared by every item below the root, whatever its kind.
  constexpr SFGAOF kAlways = SFGAO_FILESYSTEM | SFGAO_CANCOPY | SFGAO_CANLINK | SFGAO_CANMOVE | SFGAO_CANRENAME |
                             SFGAO_CANDELETE;
  // Added for real folders; the subfolder bit comes on top only if there is a folder inside.
  constexpr SFGAOF kFolder = SFGAO_FOLDER | SFGAO_FILESYSANCESTOR;
  struct Case {
    std::string name;
    SFGAOF want;
  } cases[] = {
      {"plain.txt", kAlways},
      {".dot", kAlways | SFGAO_HIDDEN},
      {"ro.txt", kAlways | SFGAO_READONLY},
      {"empty", kAlways | kFolder},
      {"parent", kAlways | kFolder | SFGAO_HASSUBFOLDER},
      {"folder.desktop", kAlways | SFGAO_LINK | SFGAO_FOLDER},
      {"file.desktop", kAlways | SFGAO_LINK},
      {"app.desktop", kAlways},
  };
  for (const auto& c : cases) {
    List list;
    // All bits set asks for everything, so an attribute missing from the expectation shows up too.
    ULONG parsed = 0xFFFFFFFFu;
    ASSERT_EQ(Parse(W(base + "/" + c.name), &list, &parsed), S_OK);
    EXPECT_EQ(parsed, c.want) << c.name;
    SHFILEINFOW info{};
    ASSERT_EQ(SHGetFileInfoW(reinterpret_cast<LPCWSTR>(list.p), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_ATTRIBUTES),
              1u);
    EXPECT_EQ(info.dwAttributes, c.want) << c.name;
    // With SHGFI_ATTR_SPECIFIED the field is also input, a mask of the bits wanted. For
    // folder.desktop just the link bit comes back, its folder bit not having been asked for.
    info.dwAttributes = SFGAO_LINK | SFGAO_HIDDEN;
    ASSERT_EQ(SHGetFileInfoW(W(base + "/" + c.name).c_str(), 0, &info, sizeof info,
                             SHGFI_ATTRIBUTES | SHGFI_ATTR_SPECIFIED | SHGFI_DISPLAYNAME),
              1u);
    EXPECT_EQ(info.dwAttributes, c.want & (SFGAO_LINK | SFGAO_HIDDEN)) << c.name;
    EXPECT_EQ(N(info.szDisplayName), c.name);
  }
  // Several items share what they all have.
  List a, b;
  ASSERT_EQ(Parse(W(base), &a), S_OK);
  IShellFolder* folder = nullptr;
  ASSERT_EQ(desktop_->BindToObject(a.p, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
  std::u16string one = u"plain.txt", two = u"empty";
  LPITEMIDLIST children[2] = {};
  ASSERT_EQ(folder->ParseDisplayName(nullptr, nullptr, one.data(), nullptr, &children[0], nullptr), S_OK);
  ASSERT_EQ(folder->ParseDisplayName(nullptr, nullptr, two.data(), nullptr, &children[1], nullptr), S_OK);
  // For several items the result holds the asked bits that all of them have. "empty" is a folder
  // and plain.txt is not, so only the file system bit survives.
  SFGAOF shared = SFGAO_FOLDER | SFGAO_FILESYSTEM;
  EXPECT_EQ(folder->GetAttributesOf(2, const_cast<PCUITEMID_CHILD_ARRAY>(children), &shared), S_OK);
  EXPECT_EQ(shared, SFGAO_FILESYSTEM);
  ILFree(children[0]);
  ILFree(children[1]);
  folder->Release();
  // Virtual items and the root have no parent to be moved from.
  List computer, root;
  ASSERT_EQ(Parse(kComputer, &computer), S_OK);
  ASSERT_EQ(Parse(u"/", &root), S_OK);
  SHFILEINFOW info{};
  ASSERT_EQ(SHGetFileInfoW(reinterpret_cast<LPCWSTR>(computer.p), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_ATTRIBUTES),
            1u);
  // The computer has no file system bit because it has no path, but it leads to items that do.
  EXPECT_EQ(info.dwAttributes, SFGAO_FOLDER | SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER);
  ASSERT_EQ(SHGetFileInfoW(reinterpret_cast<LPCWSTR>(root.p), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_ATTRIBUTES),
            1u);
  // The root can be copied and linked to, but the move, rename and delete bits are absent.
  EXPECT_EQ(info.dwAttributes, SFGAO_FILESYSTEM | SFGAO_CANCOPY | SFGAO_CANLINK | SFGAO_FOLDER |
                                   SFGAO_FILESYSANCESTOR | SFGAO_HASSUBFOLDER);
  // What is not offered is refused.
  EXPECT_EQ(SHGetFileInfoW(W(base).c_str(), 0, &info, sizeof info, SHGFI_DISPLAYNAME | 0x100 /* icon */), 0u);
  // The folder exists and the flag is accepted, so the size, one byte short, is the sole reason
  // for this refusal.
  EXPECT_EQ(SHGetFileInfoW(W(base).c_str(), 0, &info, sizeof info - 1, SHGFI_DISPLAYNAME), 0u);
  EXPECT_EQ(SHGetFileInfoW(W(base + "/missing").c_str(), 0, &info, sizeof info, SHGFI_DISPLAYNAME), 0u);
}

// Binding a link opens the folder it points to, while the link's own list keeps naming the
// .desktop file.
TEST_F(ShellNamespace, ALinkToAFolderBindsToItsTarget) {
  std::string base = home_.root() + "/l";
  WriteFile(base + "/target/inside.txt", "x");
  WriteFile(base + "/go.desktop", "[Desktop Entry]\nType=Link\nURL=file://" + base + "/target\n");
  List link;
  ASSERT_EQ(Parse(W(base + "/go.desktop"), &link), S_OK);
  IShellFolder* folder = nullptr;
  ASSERT_EQ(desktop_->BindToObject(link.p, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&folder)), S_OK);
  EXPECT_EQ(Listing(folder, SHCONTF_NONFOLDERS), (std::vector<std::string>{"inside.txt"}));
  IEnumIDList* e = nullptr;
  ASSERT_EQ(folder->EnumObjects(nullptr, SHCONTF_NONFOLDERS, &e), S_OK);
  LPITEMIDLIST child = nullptr;
  ASSERT_EQ(e->Next(1, &child, nullptr), S_OK);
  e->Release();
  // The child below the link's own list is the file in the target.
  List absolute(ILCombine(link.p, child));
  // The list runs through go.desktop as if it were a folder, and turning it into a path swaps that
  // part for the target.
  EXPECT_EQ(N(PathOf(absolute.p)), base + "/target/inside.txt");
  EXPECT_EQ(N(PathOf(link.p)), base + "/go.desktop");  // the link itself is a file
  ILFree(child);
  folder->Release();
}

// Folder numbers are resolved through the XDG settings of the fake home, so the expected paths
// depend on the variable and the user-dirs entries set up first.
TEST_F(ShellNamespace, SpecialFolders) {
  std::string data = home_.root() + "/data";
  shell_test::ScopedEnv dataHome("XDG_DATA_HOME", data.c_str());
  home_.SetUserDirs("XDG_DOCUMENTS_DIR=\"$HOME/Dokumente\"\nXDG_PICTURES_DIR=\"$HOME/Bilder\"\n");
  // These folders must exist, since a known number whose folder is missing gives an error, as the
  // end of the test shows.
  std::filesystem::create_directories(home_.home() + "/Dokumente");
  std::filesystem::create_directories(home_.home() + "/Bilder");
  std::filesystem::create_directories(data + "/applications");
  struct Case {
    int csidl;
    HRESULT want;
    std::string path;  // "<none>" for a virtual folder
  } cases[] = {
      {CSIDL_DESKTOP, S_OK, home_.desktop()},
      {CSIDL_PERSONAL, S_OK, home_.home() + "/Dokumente"},
      {CSIDL_MYPICTURES, S_OK, home_.home() + "/Bilder"},
      {CSIDL_PROGRAMS, S_OK, data + "/applications"},
      {CSIDL_STARTMENU, S_OK, data + "/applications"},
      {CSIDL_DRIVES, S_OK, "<none>"},
      {CSIDL_NETWORK, E_INVALIDARG, ""},
      {CSIDL_NETHOOD, E_INVALIDARG, ""},
      {CSIDL_COMMON_STARTMENU, E_INVALIDARG, ""},
      {0x1A, E_INVALIDARG, ""},
      {-1, E_INVALIDARG, ""},
  };
  for (const auto& c : cases) {
    // A non-null start value proves that the refused numbers set the result to null.
    LPITEMIDLIST list = reinterpret_cast<LPITEMIDLIST>(1);
    EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, c.csidl, &list), c.want) << c.csidl;
    if (FAILED(c.want)) {
      EXPECT_EQ(list, nullptr);
      continue;
    }
    EXPECT_EQ(N(PathOf(list)), c.path) << c.csidl;
    ILFree(list);
  }
  LPITEMIDLIST desktopList = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, &desktopList), S_OK);
  // Two bytes are the bare terminator: the desktop is given as the empty list, not as the path of
  // its folder.
  EXPECT_EQ(ILGetSize(desktopList), 2u);
  ILFree(desktopList);
  // Without entries the documents and pictures are the home folder; a folder that is not
  // there is not found.
  home_.SetUserDirs("");
  LPITEMIDLIST documents = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_PERSONAL, &documents), S_OK);
  EXPECT_EQ(N(PathOf(documents)), home_.home());
  ILFree(documents);
  // Takes applications away with it, so the programs folder is still a known number but has
  // nothing behind it.
  std::filesystem::remove_all(data);
  LPITEMIDLIST programs = nullptr;
  EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_PROGRAMS, &programs), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
  EXPECT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DESKTOP, nullptr), E_INVALIDARG);
}

// The path buffer holds MAX_PATH characters with the terminator. Each round adds 41 characters,
// and no single name exceeds 40, so only the total length is out of range.
TEST_F(ShellNamespace, LongPathsDoNotFitThePathBuffer) {
  std::string deep = home_.root();
  while (deep.size() < MAX_PATH + 10) deep += "/" + std::string(40, 'd');
  std::filesystem::create_directories(deep);
  List list;
  ASSERT_EQ(Parse(W(deep), &list), S_OK);
  // PathOf also checks that the buffer was emptied and not left with a cut-off path.
  EXPECT_EQ(PathOf(list.p), u"<none>");
  EXPECT_EQ(N(Name(desktop_, list.p, SHGDN_FORPARSING)), deep);  // the name has no such limit
}

// Needs no fixture, as these helpers only walk and copy bytes.
TEST(ItemIdLists, Helpers) {
  // Two ids of 4 and 5 bytes and a 2-byte terminator make 11 bytes.
  const unsigned char two[] = {4, 0, 3, 'a', 5, 0, 3, 'b', 'c', 0, 0};
  auto list = reinterpret_cast<LPCITEMIDLIST>(two);
  EXPECT_EQ(ILGetSize(list), sizeof two);
  EXPECT_EQ(ILGetSize(nullptr), 0u);
  EXPECT_EQ(reinterpret_cast<const unsigned char*>(ILFindLastID(list)), two + 4);
  // Two steps reach the terminator; the third, taken from it, gives null.
  EXPECT_EQ(ILGetNext(ILGetNext(ILGetNext(list))), nullptr);
  LPITEMIDLIST both = ILCombine(list, list);
  ASSERT_NE(both, nullptr);
  // The first list loses its terminator when joined: 11 + 11 - 2 = 20 bytes.
  EXPECT_EQ(ILGetSize(both), 2 * sizeof two - 2);
  EXPECT_EQ(std::memcmp(both, two, sizeof two - 2), 0);
  // The second list starts at byte 9, where the first terminator stood, and brings its own
  // terminator along.
  EXPECT_EQ(std::memcmp(reinterpret_cast<BYTE*>(both) + sizeof two - 2, two, sizeof two), 0);
  LPITEMIDLIST copy = ILClone(list);
  EXPECT_EQ(std::memcmp(copy, two, sizeof two), 0);
  ITEMIDLIST empty{};
  // With no id to find, the answer is the list itself, not null.
  EXPECT_EQ(ILFindLastID(&empty), &empty);
  EXPECT_EQ(ILCombine(nullptr, nullptr), nullptr);
  ILFree(both);
  ILFree(copy);
  IMalloc* malloc = nullptr;
  ASSERT_EQ(SHGetMalloc(&malloc), S_OK);
  void* block = malloc->Alloc(8);
  ILFree(static_cast<LPITEMIDLIST>(block));  // the shell's allocator is the one lists come from
  malloc->Release();
}

}  // namespace
