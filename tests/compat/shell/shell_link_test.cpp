/*
 * Drives the shell link COM object through IShellLinkW and IPersistFile and compares the results
 * with desktop entry files on disk. Values go in through the setters, out to text through Save,
 * and back through Load into a second object, so a value that only lived in memory would be
 * noticed. Tests that create a second object release it themselves. A successful setter raises the
 * dirty state, a save that takes over the file clears it, and a failed save or a copy keeps it.
 */
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "compat/base/hresult.h"
#include "compat/com/com.h"
#include "compat/shell/shell.h"
#include "tests/compat/shell/shell_test_util.h"

namespace {

using shell_test::N;
using shell_test::ReadText;
using shell_test::TempFolder;
using shell_test::W;
using shell_test::WriteFile;

// The two pointers are two interfaces of one object, each with its own reference, so both have to
// be released. A setter called through link_ is therefore seen by Save called through file_.
class ShellLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { link_ = NewLink(&file_); }
  void TearDown() override {
    if (file_) file_->Release();
    if (link_) link_->Release();
  }
  // Returns the link with one reference and hands a second one out through file; the caller
  // releases both. It uses EXPECT because ASSERT needs a function that returns void, so a failed
  // creation is reported, null comes back, and file is left as the caller set it.
  static IShellLinkW* NewLink(IPersistFile** file) {
    IShellLinkW* link = nullptr;
    EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                               reinterpret_cast<void**>(&link)),
              S_OK);
    if (link) {
      EXPECT_EQ(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(file)), S_OK);
    }
    return link;
  }
  // The buffer starts as junk so that an empty result proves GetPath wrote a terminator, which
  // matters when want is S_FALSE.
  std::u16string Path(IShellLinkW* link, HRESULT want = S_OK) {
    char16_t buffer[MAX_PATH] = u"junk";
    EXPECT_EQ(link->GetPath(buffer, MAX_PATH, nullptr, 0), want);
    return buffer;
  }

  TempFolder dir_;
  IShellLinkW* link_ = nullptr;
  IPersistFile* file_ = nullptr;
};

TEST_F(ShellLinkTest, SavedFieldsComeBackAndTheFileIsADesktopEntry) {
  std::string target = dir_ / "a picture.jpg";
  WriteFile(target, "x");
  EXPECT_EQ(file_->IsDirty(), S_FALSE);
  ASSERT_EQ(link_->SetPath(W(target).c_str()), S_OK);
  ASSERT_EQ(link_->SetArguments(u"--fast"), S_OK);
  // The line break must not end the entry early, so it is expected in the file as a backslash
  // followed by n, and as a real line break again after loading.
  ASSERT_EQ(link_->SetDescription(u"Ferien\nmit Zeile"), S_OK);
  ASSERT_EQ(link_->SetIconLocation(u"/usr/share/icons/x.png", 3), S_OK);
  ASSERT_EQ(link_->SetWorkingDirectory(W(dir_.str()).c_str()), S_OK);
  // The file holds this number in decimal: 0x0641 is 6 * 256 + 65 = 1601.
  ASSERT_EQ(link_->SetHotkey(0x0641), S_OK);
  ASSERT_EQ(link_->SetShowCmd(SW_SHOWMAXIMIZED), S_OK);
  EXPECT_EQ(file_->IsDirty(), S_OK);
  std::string saved = dir_ / "pic.desktop";
  ASSERT_EQ(file_->Save(W(saved).c_str(), TRUE), S_OK);
  EXPECT_EQ(file_->IsDirty(), S_FALSE);
  // The whole text is compared, so the order of the keys is fixed too. Name is the file name
  // without its suffix, and the space in the target becomes %20 in the URL, while the working
  // directory is written as a plain path.
  EXPECT_EQ(ReadText(saved),
            "[Desktop Entry]\n"
            "Type=Link\n"
            "Name=pic\n"
            "URL=file://" + dir_.str() + "/a%20picture.jpg\n"
            "Comment=Ferien\\nmit Zeile\n"
            "Icon=/usr/share/icons/x.png\n"
            "X-ShellLink-Arguments=--fast\n"
            "X-ShellLink-WorkingDirectory=" + dir_.str() + "\n"
            "X-ShellLink-IconIndex=3\n"
            "X-ShellLink-Hotkey=1601\n"
            "X-ShellLink-ShowCmd=3\n");
  // No temporary file is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.str()), {}), 2);

  IPersistFile* otherFile = nullptr;
  IShellLinkW* other = NewLink(&otherFile);
  ASSERT_EQ(otherFile->Load(W(saved).c_str(), STGM_SHARE_DENY_NONE), S_OK);
  EXPECT_EQ(other->Resolve(nullptr, SLR_NO_UI | SLR_UPDATE | (1u << 16)), S_OK);
  EXPECT_EQ(N(Path(other)), target);
  char16_t text[MAX_PATH];
  int index = 0;
  WORD hotkey = 0;
  int show = 0;
  EXPECT_EQ(other->GetArguments(text, MAX_PATH), S_OK);
  EXPECT_EQ(std::u16string(text), u"--fast");
  EXPECT_EQ(other->GetDescription(text, MAX_PATH), S_OK);
  EXPECT_EQ(std::u16string(text), u"Ferien\nmit Zeile");
  EXPECT_EQ(other->GetIconLocation(text, MAX_PATH, &index), S_OK);
  EXPECT_EQ(std::u16string(text), u"/usr/share/icons/x.png");
  EXPECT_EQ(index, 3);
  EXPECT_EQ(other->GetWorkingDirectory(text, MAX_PATH), S_OK);
  EXPECT_EQ(N(text), dir_.str());
  EXPECT_EQ(other->GetHotkey(&hotkey), S_OK);
  EXPECT_EQ(hotkey, 0x0641);
  EXPECT_EQ(other->GetShowCmd(&show), S_OK);
  EXPECT_EQ(show, SW_SHOWMAXIMIZED);
  // Seven units hold the six letters of Ferien and the terminator, so the copy stops just before
  // the line break.
  EXPECT_EQ(other->GetDescription(text, 7), S_OK);  // cut to fit, with its terminator
  EXPECT_EQ(std::u16string(text), u"Ferien");
  LPOLESTR current = nullptr;
  EXPECT_EQ(otherFile->GetCurFile(&current), S_OK);
  EXPECT_EQ(N(current), saved);
  CoTaskMemFree(current);
  WIN32_FIND_DATAW found{};
  char16_t path[MAX_PATH];
  EXPECT_EQ(other->GetPath(path, MAX_PATH, &found, SLGP_RAWPATH), S_OK);
  EXPECT_EQ(std::u16string(found.cFileName), u"a picture.jpg");
  EXPECT_EQ(found.nFileSizeLow, 1u);
  otherFile->Release();
  other->Release();
}

TEST_F(ShellLinkTest, LoadingKeepsWhatTheLinkDoesNotKnow) {
  std::string saved = dir_ / "web.desktop";
  const std::string original =
      "# made elsewhere\n"
      "[Desktop Entry]\n"
      "Version=1.0\n"
      "Type=Link\n"
      "Name=Web\n"
      "Name[fr]=Toile\n"
      "URL=https://example.invalid/page\n"
      "Icon=text-html\n"
      "\n"
      "[X-Other]\n"
      "Key=value\n";
  WriteFile(saved, original);
  ASSERT_EQ(file_->Load(W(saved).c_str(), STGM_SHARE_DENY_NONE), S_OK);
  // A URL that is not a file has no path, and resolving it finds nothing to look for.
  EXPECT_EQ(Path(link_, S_FALSE), u"");
  EXPECT_EQ(link_->Resolve(nullptr, SLR_NO_UI), S_OK);
  // A non-null start value shows that GetIDList clears the pointer itself when it has no list to
  // give.
  LPITEMIDLIST list = reinterpret_cast<LPITEMIDLIST>(1);
  EXPECT_EQ(link_->GetIDList(&list), S_FALSE);
  EXPECT_EQ(list, nullptr);
  ASSERT_EQ(link_->SetDescription(u"described"), S_OK);
  // With no name given, Save writes to the file the link was loaded from.
  ASSERT_EQ(file_->Save(nullptr, TRUE), S_OK);
  // Only one line is new. The Comment key lands at the end of its group, before the blank line,
  // and the leading # line, the translated name and the foreign group come back unchanged.
  EXPECT_EQ(ReadText(saved),
            "# made elsewhere\n"
            "[Desktop Entry]\n"
            "Version=1.0\n"
            "Type=Link\n"
            "Name=Web\n"
            "Name[fr]=Toile\n"
            "URL=https://example.invalid/page\n"
            "Icon=text-html\n"
            "Comment=described\n"
            "\n"
            "[X-Other]\n"
            "Key=value\n");
}

TEST_F(ShellLinkTest, AMovedTargetIsNotTrackedAndNeverAsked) {
  std::string target = dir_ / "before.txt";
  WriteFile(target, "x");
  ASSERT_EQ(link_->SetPath(W(target).c_str()), S_OK);
  std::string saved = dir_ / "moved.desktop";
  ASSERT_EQ(file_->Save(W(saved).c_str(), TRUE), S_OK);
  std::filesystem::rename(target, dir_ / "after.txt");
  IPersistFile* otherFile = nullptr;
  IShellLinkW* other = NewLink(&otherFile);
  ASSERT_EQ(otherFile->Load(W(saved).c_str(), STGM_SHARE_DENY_NONE), S_OK);
  EXPECT_EQ(other->Resolve(nullptr, SLR_NO_UI | SLR_UPDATE), S_FALSE);
  EXPECT_EQ(N(Path(other)), target);  // where the link says it is
  WIN32_FIND_DATAW found;
  // The structure is filled with a pattern so that the zeros checked below must come from GetPath,
  // which still returns the stored path with S_OK when the target is gone.
  std::memset(&found, 0x5A, sizeof found);
  char16_t path[MAX_PATH];
  EXPECT_EQ(other->GetPath(path, MAX_PATH, &found, 0), S_OK);
  EXPECT_EQ(found.dwFileAttributes, 0u);
  EXPECT_EQ(found.cFileName[0], 0);
  otherFile->Release();
  other->Release();
}

TEST_F(ShellLinkTest, FilesThatAreNotLinksAreRefused) {
  // Each file is refused for its own reason: absent, another type, no type, another group, bytes
  // that are not valid UTF-8, or too much data. The big one holds 70 * 1024 = 71680 bytes of # and
  // no group, so its own error code shows that the size is judged before the content.
  struct Case {
    std::string name;
    std::optional<std::string> text;  // none: no file
    HRESULT want;
  } cases[] = {
      {"missing.desktop", std::nullopt, HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND)},
      {"app.desktop", "[Desktop Entry]\nType=Application\nExec=rm -rf /\n", E_FAIL},
      {"notype.desktop", "[Desktop Entry]\nURL=file:///x\n", E_FAIL},
      {"othergroup.desktop", "[Other]\nType=Link\nURL=file:///x\n", E_FAIL},
      {"binary.desktop", "[Desktop Entry]\nType=Link\nName=\xC0\x80\n", E_FAIL},
      {"big.desktop", std::string(70 * 1024, '#'), HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE)},
  };
  for (const auto& c : cases) {
    if (c.text) WriteFile(dir_ / c.name, *c.text);
    EXPECT_EQ(file_->Load(W(dir_ / c.name).c_str(), STGM_SHARE_DENY_NONE), c.want) << c.name;
  }
  std::filesystem::create_directories(dir_ / "folder.desktop");
  EXPECT_TRUE(FAILED(file_->Load(W(dir_ / "folder.desktop").c_str(), 0)));
  EXPECT_EQ(file_->Load(nullptr, 0), E_INVALIDARG);
  LPOLESTR current = nullptr;
  EXPECT_EQ(file_->GetCurFile(&current), S_FALSE);  // nothing was loaded
  CoTaskMemFree(current);
  // Every load above failed, so there is no current file for a save without a name to fall back
  // on.
  EXPECT_EQ(file_->Save(nullptr, TRUE), E_INVALIDARG);
}

TEST_F(ShellLinkTest, SettersRefuseWhatCannotBeKept) {
  EXPECT_EQ(link_->SetPath(u"relative/file"), E_INVALIDARG);
  EXPECT_EQ(link_->SetPath(nullptr), E_INVALIDARG);
  // A surrogate without its partner has no UTF-8 form, so it could not be written to the file.
  EXPECT_EQ(link_->SetDescription(u"lone \xD800 surrogate"), E_INVALIDARG);
  EXPECT_EQ(link_->SetRelativePath(u"/x", 0), E_NOTIMPL);
  EXPECT_EQ(link_->GetPath(nullptr, 10, nullptr, 0), E_INVALIDARG);
  // No room at all is an error, but room for one unit is enough for the terminator, which must
  // replace the x.
  char16_t one[1] = {u'x'};
  EXPECT_EQ(link_->GetArguments(one, 0), E_INVALIDARG);
  EXPECT_EQ(link_->GetArguments(one, 1), S_OK);
  EXPECT_EQ(one[0], 0);
  // Refused setters must leave the link clean, so this check has to come before SetIDList succeeds
  // below.
  EXPECT_EQ(file_->IsDirty(), S_FALSE);
  // A target given as a list must be a file-system item.
  LPITEMIDLIST computer = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_DRIVES, &computer), S_OK);
  EXPECT_EQ(link_->SetIDList(computer), E_INVALIDARG);
  ILFree(computer);
  IShellFolder* desktop = nullptr;
  ASSERT_EQ(SHGetDesktopFolder(&desktop), S_OK);
  std::u16string text = W(dir_.str());
  LPITEMIDLIST folder = nullptr;
  ASSERT_EQ(desktop->ParseDisplayName(nullptr, nullptr, text.data(), nullptr, &folder, nullptr), S_OK);
  EXPECT_EQ(link_->SetIDList(folder), S_OK);
  EXPECT_EQ(N(Path(link_)), dir_.str());
  LPITEMIDLIST back = nullptr;
  EXPECT_EQ(link_->GetIDList(&back), S_OK);
  // CompareIDs returns the order in the code part of the HRESULT, where 0 means equal. The lists
  // are compared by content, not by pointer, and each is freed on its own.
  EXPECT_EQ(HRESULT_CODE(desktop->CompareIDs(0, folder, back)), 0u);
  ILFree(back);
  ILFree(folder);
  desktop->Release();
}

TEST_F(ShellLinkTest, TheClassObject) {
  IUnknown* outer = link_;
  IUnknown* inner = nullptr;
  EXPECT_EQ(CoCreateInstance(CLSID_ShellLink, outer, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&inner)),
            CLASS_E_NOAGGREGATION);
  IPersist* persist = nullptr;
  ASSERT_EQ(link_->QueryInterface(IID_IPersist, reinterpret_cast<void**>(&persist)), S_OK);
  CLSID clsid{};
  EXPECT_EQ(persist->GetClassID(&clsid), S_OK);
  EXPECT_EQ(clsid, CLSID_ShellLink);
  // One object behind both interfaces.
  IUnknown* a = nullptr;
  IUnknown* b = nullptr;
  ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&a)), S_OK);
  ASSERT_EQ(link_->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&b)), S_OK);
  // COM defines identity through IUnknown alone: the pointers for other interfaces of one object
  // may differ, but these two may not.
  EXPECT_EQ(a, b);
  a->Release();
  b->Release();
  persist->Release();
  IStream* stream = reinterpret_cast<IStream*>(1);
  EXPECT_EQ(link_->QueryInterface(IID_IStream, reinterpret_cast<void**>(&stream)), E_NOINTERFACE);
  EXPECT_EQ(stream, nullptr);
}

TEST_F(ShellLinkTest, ASaveThatCannotBeWrittenLeavesTheOldFile) {
  std::string saved = dir_ / "keep.desktop";
  WriteFile(saved, "[Desktop Entry]\nType=Link\nURL=file:///old\n");
  ASSERT_EQ(file_->Load(W(saved).c_str(), 0), S_OK);
  ASSERT_EQ(link_->SetPath(u"/new"), S_OK);
  // Save does not create missing parent folders, and the failure leaves the link dirty and the
  // loaded file as it was.
  EXPECT_EQ(file_->Save(W(dir_ / "no/such/folder/x.desktop").c_str(), TRUE),
            HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND));
  EXPECT_EQ(file_->IsDirty(), S_OK);
  EXPECT_EQ(ReadText(saved), "[Desktop Entry]\nType=Link\nURL=file:///old\n");
  // Saving a copy leaves the link's own file and state alone.
  ASSERT_EQ(file_->Save(W(dir_ / "copy.desktop").c_str(), FALSE), S_OK);
  EXPECT_EQ(file_->IsDirty(), S_OK);
  LPOLESTR current = nullptr;
  EXPECT_EQ(file_->GetCurFile(&current), S_OK);
  EXPECT_EQ(N(current), saved);
  CoTaskMemFree(current);
  EXPECT_NE(ReadText(dir_ / "copy.desktop").find("URL=file:///new\n"), std::string::npos);
}

}  // namespace
