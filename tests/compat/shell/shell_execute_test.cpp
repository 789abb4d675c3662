/*
 * Opens documents through the shell's execute call with a fake opener program in place of the
 * desktop's own, and reads back what that program was given. The fixture names the fake opener and
 * passes it an output file through the environment; a test calls Open, checks the result fields,
 * then waits for the file to appear. Opening does not wait for the program, so a test that starts
 * one should collect its output before the next start or the end of the fixture. Refused calls are
 * checked by their error codes, and in one test also by the absence of any child process.
 */
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/shell/shell.h"
#include "tests/compat/shell/shell_test_util.h"

namespace {

using shell_test::ScopedEnv;
using shell_test::ReadText;
using shell_test::TempFolder;
using shell_test::W;
using shell_test::WriteFile;

// Whether a process whose parent is this one is there, ended or not yet reaped.
bool AnyChildProcess() {
  // Compared as text with the parent field of each process, so no number needs parsing.
  const std::string self = std::to_string(::getpid());
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    const std::string name = entry.path().filename();
    // Only all-digit names under /proc are processes.
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold spaces, the fields follow the last ')'.
    const size_t close = line.rfind(')');
    // A process can end between the listing and the read; the line is then empty and the entry is
    // skipped.
    if (close == std::string::npos) continue;
    std::istringstream fields(line.substr(close + 1));
    std::string state, parent;
    // The text after the bracket starts with the state, so the second word is the parent.
    fields >> state >> parent;
    if (parent == self) return true;
  }
  return false;
}

// Never the real opener: every case names the fake one, or none at all.
class ShellExecute : public ::testing::Test {
 protected:
  void SetUp() override { compat::SetShellOpenerForTesting(W(FAKE_OPENER_PATH)); }
  // An empty name takes the override away, and the opener is then looked up in PATH again.
  void TearDown() override { compat::SetShellOpenerForTesting(u""); }

  // Starts from a cleared structure so no result of an earlier call remains. The result fields
  // stay in info_ for the test to read; the strings are only borrowed and may be gone once the
  // call returns.
  BOOL Open(const char16_t* file, const char16_t* verb = u"open", const char16_t* directory = nullptr,
            const char16_t* parameters = nullptr, ULONG mask = 0) {
    info_ = SHELLEXECUTEINFOW{};
    info_.cbSize = sizeof info_;
    info_.fMask = mask;
    info_.lpVerb = verb;
    info_.lpFile = file;
    info_.lpDirectory = directory;
    info_.lpParameters = parameters;
    info_.nShow = SW_SHOW;
    return ShellExecuteExW(&info_);
  }
  // What the opener was given, once it has run.
  std::string Given() {
    // Polls every 5 ms for up to 10 seconds; if nothing appears the test goes on and its
    // comparison fails.
    for (int i = 0; i < 2000 && !std::filesystem::exists(out_); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::string text = ReadText(out_);
    // Removed so that the next case waits for its own output and does not read this one again.
    std::filesystem::remove(out_);
    return text;
  }

  // The order of these members matters: the file name is built from the folder, and the variable
  // from the file name.
  TempFolder dir_;
  std::string out_ = dir_ / "given.txt";
  ScopedEnv outEnv_{"HAULSERV_FAKE_OPENER_OUT", out_.c_str()};
  SHELLEXECUTEINFOW info_{};
};

// The first file name has a leading dash, a semicolon and spaces, which a shell or an option
// parser would misread. It must arrive as one argument and begin with the folder, not the dash.
// The verb ignores case and may be null or empty, and a web address is passed on unchanged.
TEST_F(ShellExecute, TheDocumentIsOneAbsoluteArgument) {
  WriteFile(dir_ / "-rf; echo hi", "x");
  WriteFile(dir_ / "sub/doc.txt", "x");
  struct Case {
    std::u16string file;
    std::u16string directory;  // empty for none
    const char16_t* verb;
    std::string want;
  } cases[] = {
      {W(dir_ / "-rf; echo hi"), u"", u"open", dir_ / "-rf; echo hi"},
      {u"-rf; echo hi", W(dir_.str()), u"OPEN", dir_ / "-rf; echo hi"},
      {u"./sub/../sub/doc.txt", W(dir_.str()), nullptr, dir_ / "sub/doc.txt"},
      {u"https://example.invalid/a b", u"", u"", "https://example.invalid/a b"},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(Open(c.file.c_str(), c.verb, c.directory.empty() ? nullptr : c.directory.c_str()))
        << shell_test::N(c.file) << ": " << GetLastError();
    // By the platform's convention a value above 32 means success and smaller ones are error
    // codes.
    EXPECT_GT(reinterpret_cast<UINT_PTR>(info_.hInstApp), 32u);
    // The output is the opener's own path and then the document, one per line.
    EXPECT_EQ(Given(), std::string(FAKE_OPENER_PATH) + "\n" + c.want + "\n");
  }
}

TEST_F(ShellExecute, ARelativeDocumentIsFoundFromTheCurrentFolder) {
  WriteFile(dir_ / "here.txt", "x");
  std::string before = std::filesystem::current_path();
  ASSERT_EQ(chdir(dir_.str().c_str()), 0);
  // The result is kept and checked only after the old folder is restored, so a failure does not
  // leave later tests in the wrong place.
  BOOL opened = Open(u"here.txt");
  ASSERT_EQ(chdir(before.c_str()), 0);
  ASSERT_TRUE(opened);
  EXPECT_EQ(Given(), std::string(FAKE_OPENER_PATH) + "\n" + (dir_ / "here.txt") + "\n");
}

// A refusal is reported twice, as the last error and as a small code in hInstApp. Invalid
// parameters have no small code of their own here and show up as SE_ERR_FNF.
TEST_F(ShellExecute, RefusalsCarryThePlatformCodes) {
  WriteFile(dir_ / "doc.txt", "x");
  std::u16string doc = W(dir_ / "doc.txt");
  std::u16string missing = W(dir_ / "missing.txt");
  std::u16string missingFolder = W(dir_ / "none/missing.txt");
  struct Case {
    const char16_t* file;
    const char16_t* verb;
    const char16_t* parameters;
    ULONG mask;
    DWORD error;
    UINT_PTR code;
  } cases[] = {
      {missing.c_str(), u"open", nullptr, 0, ERROR_FILE_NOT_FOUND, SE_ERR_FNF},
      {missingFolder.c_str(), u"open", nullptr, 0, ERROR_PATH_NOT_FOUND, SE_ERR_PNF},
      {doc.c_str(), u"print", nullptr, 0, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC},
      {doc.c_str(), u"open", u"--extra", 0, ERROR_INVALID_PARAMETER, SE_ERR_FNF},
      {doc.c_str(), u"open", nullptr, 0x1 /* class name */, ERROR_INVALID_PARAMETER, SE_ERR_FNF},
      {u"", u"open", nullptr, 0, ERROR_INVALID_PARAMETER, SE_ERR_FNF},
      {nullptr, u"open", nullptr, 0, ERROR_INVALID_PARAMETER, SE_ERR_FNF},
  };
  for (const auto& c : cases) {
    // Cleared so that an error left by the previous case cannot pass for this one.
    SetLastError(0);
    EXPECT_FALSE(Open(c.file, c.verb, nullptr, c.parameters, c.mask));
    EXPECT_EQ(GetLastError(), c.error);
    EXPECT_EQ(reinterpret_cast<UINT_PTR>(info_.hInstApp), c.code);
  }
  SHELLEXECUTEINFOW wrongSize{};
  // One byte short, with a file that exists, so only the size can be the reason.
  wrongSize.cbSize = sizeof wrongSize - 1;
  wrongSize.lpFile = doc.c_str();
  EXPECT_FALSE(ShellExecuteExW(&wrongSize));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  EXPECT_FALSE(ShellExecuteExW(nullptr));
  // Nothing was started for any of them. A started opener is a child until it is reaped, and
  // it writes its file before it ends: neither is there.
  EXPECT_FALSE(AnyChildProcess());
  EXPECT_FALSE(std::filesystem::exists(out_));
  // The accepted masks; no process handle comes back.
  ASSERT_TRUE(Open(doc.c_str(), u"open", nullptr, nullptr, SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI));
  EXPECT_EQ(info_.hProcess, nullptr);
  // The text is not checked; the call waits for the started opener to write before the fixture's
  // folder is removed.
  Given();
}

TEST_F(ShellExecute, WithoutTheOpenerNothingIsAssociated) {
  WriteFile(dir_ / "doc.txt", "x");
  // The document exists, so the missing opener alone causes the refusal.
  compat::SetShellOpenerForTesting(W(dir_ / "no-such-opener"));
  EXPECT_FALSE(Open(W(dir_ / "doc.txt").c_str()));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_ASSOCIATION));
  EXPECT_EQ(reinterpret_cast<UINT_PTR>(info_.hInstApp), SE_ERR_NOASSOC);
}

TEST_F(ShellExecute, TheOpenerIsSearchedInAbsoluteFoldersOnly) {
  WriteFile(dir_ / "doc.txt", "x");
  std::filesystem::create_directories(dir_ / "bin");
  // Both links carry the name that is searched for. The opener's first output line later tells
  // which of them ran.
  std::filesystem::create_symlink(FAKE_OPENER_PATH, dir_ / "bin/xdg-open");
  std::filesystem::create_directories(dir_ / "cwd");
  std::filesystem::create_symlink(FAKE_OPENER_PATH, dir_ / "cwd/xdg-open");
  // Drops the fixture's opener so that PATH decides.
  compat::SetShellOpenerForTesting(u"");
  std::string before = std::filesystem::current_path();
  ASSERT_EQ(chdir((dir_ / "cwd").c_str()), 0);
  BOOL found;
  {
    // Only relative entries: the opener in the current folder is not taken.
    ScopedEnv path("PATH", ":.:cwd");
    // The empty first entry of this PATH also stands for the current folder by convention, and
    // that folder does hold an opener.
    found = Open(W(dir_ / "doc.txt").c_str());
  }
  EXPECT_FALSE(found);
  EXPECT_EQ(GetLastError(), DWORD(ERROR_NO_ASSOCIATION));
  {
    // The current folder comes first and has a match, so ending up in bin shows that "." was
    // passed over and the search went on.
    ScopedEnv path("PATH", (".:" + (dir_ / "bin")).c_str());
    found = Open(W(dir_ / "doc.txt").c_str());
  }
  // Restored before the fatal check for the same reason as the result was stored: a failure must
  // not strand the process in the test folder.
  ASSERT_EQ(chdir(before.c_str()), 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(Given(), (dir_ / "bin/xdg-open") + "\n" + (dir_ / "doc.txt") + "\n");
}

}  // namespace
