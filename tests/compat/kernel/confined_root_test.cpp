#include "compat/kernel/confined_root.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/filter.h>
#include <linux/openat2.h>
#include <linux/seccomp.h>
#include <stdio.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <thread>

#include "compat/kernel/kernel.h"
#include "tests/compat/kernel/kernel_test_util.h"

namespace {

namespace fs = std::filesystem;
using compat::kernel_detail::ConfinedWalk;
using compat::kernel_detail::SetConfinedWalk;
using kernel_test::ReadText;
using kernel_test::TempFolder;
using kernel_test::W;
using kernel_test::WriteText;

// The whole file read through CreateFileW, or nothing with the last error kept.
std::optional<std::string> ReadThrough(const std::string& path, DWORD access = GENERIC_READ) {
  HANDLE h = CreateFileW(W(path).c_str(), access, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return std::nullopt;
  std::string bytes;
  char buffer[256];
  DWORD got = 0;
  while (access && ReadFile(h, buffer, sizeof buffer, &got, nullptr) && got) bytes.append(buffer, got);
  CloseHandle(h);
  return bytes;
}

class ScopedWalk {
 public:
  explicit ScopedWalk(ConfinedWalk walk) { SetConfinedWalk(walk); }
  ~ScopedWalk() { SetConfinedWalk(ConfinedWalk::Automatic); }
};

class ScopedRoot {
 public:
  explicit ScopedRoot(const std::string& folder) : handle_(CreateConfinedRoot(W(folder).c_str())) {}
  ~ScopedRoot() {
    if (ok()) CloseHandle(handle_);
  }
  bool ok() const { return handle_ != INVALID_HANDLE_VALUE; }

 private:
  HANDLE handle_;
};

// base/outside holds the secret; base/root the files, links in and links out.
class ConfinedRootTest : public ::testing::TestWithParam<ConfinedWalk> {
 protected:
  void SetUp() override {
    fs::create_directories(base_ / "outside");
    fs::create_directories(base_ / "root/sub");
    WriteText(base_ / "outside/secret", "outside");
    WriteText(base_ / "root/a.txt", "a");
    WriteText(base_ / "root/sub/b.txt", "b");
    fs::create_symlink("a.txt", base_ / "root/link_in");
    fs::create_symlink("../outside/secret", base_ / "root/link_out");
    fs::create_symlink(base_ / "outside/secret", base_ / "root/link_abs");
    fs::create_symlink("sub", base_ / "root/dir_in");
    fs::create_symlink("../outside", base_ / "root/dir_out");
    fs::create_symlink("missing", base_ / "root/dangling");
    root_ = base_ / "root";
  }
  TempFolder base_;
  std::string root_;
};

TEST_P(ConfinedRootTest, OpensOnlyBeneathTheRootWithoutLinks) {
  ScopedWalk walk(GetParam());
  ScopedRoot held(root_);
  ASSERT_TRUE(held.ok());
  struct Case {
    std::string path;
    const char* bytes;  // null: refused with error
    DWORD error;
  } const cases[] = {
      {root_ + "/a.txt", "a", 0},
      {root_ + "/sub/b.txt", "b", 0},
      {root_ + "//sub/./b.txt", "b", 0},
      {root_ + "/link_in", nullptr, ERROR_ACCESS_DENIED},  // the resolver hands out the target instead
      {root_ + "/link_out", nullptr, ERROR_ACCESS_DENIED},
      {root_ + "/link_abs", nullptr, ERROR_ACCESS_DENIED},
      {root_ + "/dir_in/b.txt", nullptr, ERROR_ACCESS_DENIED},
      {root_ + "/dir_out/secret", nullptr, ERROR_ACCESS_DENIED},
      {root_ + "/dangling", nullptr, ERROR_ACCESS_DENIED},
      {root_ + "/../outside/secret", nullptr, ERROR_ACCESS_DENIED},
      {root_ + "/sub/../../outside/secret", nullptr, ERROR_ACCESS_DENIED},
      {root_ + "/missing", nullptr, ERROR_FILE_NOT_FOUND},
      {root_ + "/no-folder/missing", nullptr, ERROR_PATH_NOT_FOUND},
      {root_, nullptr, ERROR_ACCESS_DENIED},  // a folder is no file
      {base_ / "outside/secret", "outside", 0},  // outside every root: an ordinary open
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    SetLastError(12345);
    auto bytes = ReadThrough(c.path);
    if (c.bytes) {
      ASSERT_TRUE(bytes) << GetLastError();
      EXPECT_EQ(*bytes, c.bytes);
    } else {
      EXPECT_FALSE(bytes) << *bytes;
      EXPECT_EQ(GetLastError(), c.error);
    }
  }
  // An open for attributes only is confined as well.
  EXPECT_TRUE(ReadThrough(root_ + "/a.txt", 0));
  EXPECT_FALSE(ReadThrough(root_ + "/link_out", 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(ReadThrough(root_ + "/dir_out/secret", 0));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_P(ConfinedRootTest, CreatingNeverWritesThroughALink) {
  ScopedWalk walk(GetParam());
  ScopedRoot held(root_);
  ASSERT_TRUE(held.ok());
  for (DWORD disposition : {CREATE_ALWAYS, OPEN_ALWAYS, TRUNCATE_EXISTING, CREATE_NEW}) {
    SCOPED_TRACE(disposition);
    for (const char* name : {"/link_out", "/dir_out/secret", "/dangling"}) {
      HANDLE h = CreateFileW(W(root_ + name).c_str(), GENERIC_WRITE, 0, nullptr, disposition, 0, nullptr);
      EXPECT_EQ(h, INVALID_HANDLE_VALUE) << name;
      if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    }
  }
  EXPECT_EQ(ReadText(base_ / "outside/secret"), "outside");
  EXPECT_FALSE(fs::exists(base_ / "root/missing"));  // the dangling link made nothing

  HANDLE h = CreateFileW(W(root_ + "/sub/new.txt").c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  EXPECT_TRUE(WriteFile(h, "new", 3, &written, nullptr));
  CloseHandle(h);
  EXPECT_EQ(ReadText(base_ / "root/sub/new.txt"), "new");
}

// Named through a link to it, the root holds the paths under its real name too; and the
// innermost of two roots holds what lies in both.
TEST_P(ConfinedRootTest, HoldsItsRealNameAndTheInnermostRootWins) {
  ScopedWalk walk(GetParam());
  fs::create_symlink(root_, base_ / "alias");
  ScopedRoot outer(base_.str());
  ScopedRoot held(base_ / "alias");
  ASSERT_TRUE(outer.ok());
  ASSERT_TRUE(held.ok());
  EXPECT_EQ(ReadThrough(root_ + "/a.txt"), "a");
  EXPECT_EQ(ReadThrough(base_ / "alias/a.txt"), "a");
  EXPECT_FALSE(ReadThrough(root_ + "/link_out"));
  EXPECT_FALSE(ReadThrough(base_ / "alias/link_out"));
  // Beneath the outer root this stays inside it; beneath the inner one it climbs out.
  EXPECT_FALSE(ReadThrough(root_ + "/../outside/secret"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
}

TEST_P(ConfinedRootTest, ClosingTheHandleEndsTheConfinement) {
  ScopedWalk walk(GetParam());
  {
    ScopedRoot held(root_);
    ASSERT_TRUE(held.ok());
    EXPECT_FALSE(ReadThrough(root_ + "/link_in"));
  }
  EXPECT_EQ(ReadThrough(root_ + "/link_in"), "a");
}

// One thread swaps a folder of the root for a link to the outside with rename(2), back and
// forth; another opens a file in it all the while. It may fail, never read the outside.
TEST_P(ConfinedRootTest, NoRenameMakesAnOpenLeaveTheRoot) {
  ScopedWalk walk(GetParam());
  fs::create_directories(base_ / "root/real");
  WriteText(base_ / "root/real/f", "inside");
  WriteText(base_ / "outside/f", "outside");
  fs::create_symlink("../outside", base_ / "root/away");
  ScopedRoot held(root_);
  ASSERT_TRUE(held.ok());
  const std::string cur = root_ + "/cur", real = root_ + "/real", away = root_ + "/away";

  std::atomic<bool> stop{false};
  std::thread swapper([&] {
    while (!stop.load()) {
      ::rename(real.c_str(), cur.c_str());
      ::rename(cur.c_str(), real.c_str());
      ::rename(away.c_str(), cur.c_str());
      ::rename(cur.c_str(), away.c_str());
    }
  });
  int inside = 0, outside = 0, refused = 0;
  // A second and a half of races, and on until both ends of them were seen: a busy machine
  // may run the swapper seldom.
  const auto start = std::chrono::steady_clock::now();
  auto more = [&] {
    const auto spent = std::chrono::steady_clock::now() - start;
    return spent < std::chrono::milliseconds(1500) || ((inside == 0 || refused == 0) && spent < std::chrono::seconds(30));
  };
  for (int i = 0; i < 2000000 && more(); ++i) {
    auto bytes = ReadThrough(cur + "/f");
    if (!bytes)
      ++refused;
    else if (*bytes == "inside")
      ++inside;
    else
      ++outside;
  }
  stop = true;
  swapper.join();
  EXPECT_EQ(outside, 0);
  EXPECT_GT(inside, 0);
  EXPECT_GT(refused, 0);
}

INSTANTIATE_TEST_SUITE_P(Walks, ConfinedRootTest,
                         ::testing::Values(ConfinedWalk::Automatic, ConfinedWalk::PartByPart),
                         [](const auto& info) {
                           return info.param == ConfinedWalk::Automatic ? "InOneStep" : "PartByPart";
                         });

// Refuses openat2 with the given error for the rest of this process.
bool RefuseOpenat2(int error) {
  struct sock_filter filter[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (static_cast<unsigned>(error) & SECCOMP_RET_DATA)),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog program = {static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
  return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

// Where a seccomp filter or an old kernel refuses the one-step call, the open walks the
// path part by part: the files inside still open, no link is followed.
TEST(ConfinedRootRefusedCall, WalksPartByPart) {
  TempFolder base;
  fs::create_directories(base / "root/sub");
  WriteText(base / "root/sub/b.txt", "b");
  WriteText(base / "secret", "outside");
  fs::create_symlink("../secret", base / "root/link_out");
  fs::create_symlink("..", base / "root/sub/up");
  for (int error : {ENOSYS, EPERM}) {
    SCOPED_TRACE(error);
    const std::string root = base / "root";
    int status = kernel_test::RunInChild([&] {
      if (!RefuseOpenat2(error)) return 77;
      struct open_how how {};
      how.flags = O_RDONLY;
      errno = 0;
      if (::syscall(SYS_openat2, AT_FDCWD, root.c_str(), &how, sizeof how) >= 0 || errno != error) return 10;
      HANDLE held = CreateConfinedRoot(W(root).c_str());
      if (held == INVALID_HANDLE_VALUE) return 11;
      if (ReadThrough(root + "/sub/b.txt") != std::optional<std::string>("b")) return 12;
      if (ReadThrough(root + "/link_out") || GetLastError() != ERROR_ACCESS_DENIED) return 13;
      if (ReadThrough(root + "/sub/up/sub/b.txt") || GetLastError() != ERROR_ACCESS_DENIED) return 14;
      if (ReadThrough(root + "/../secret") || GetLastError() != ERROR_ACCESS_DENIED) return 15;
      CloseHandle(held);
      return 0;
    });
    if (status == 77) GTEST_SKIP() << "no seccomp filter can be set here";
    EXPECT_EQ(status, 0);
  }
}

TEST(ConfinedRootCreation, NeedsAFolder) {
  TempFolder base;
  WriteText(base / "file", "x");
  EXPECT_EQ(CreateConfinedRoot(W(base / "file").c_str()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateConfinedRoot(W(base / "nothing").c_str()), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateConfinedRoot(nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
}

}  // namespace
