/*
 * Checks named mutexes between processes, together with the lock files behind them. A forked child
 * takes a mutex and then releases it, exits while holding it or is killed, while the test process
 * waits on the same name and compares the results. The other cases look at the file system: where
 * lock files land, which folders are accepted for them and how a mutex name becomes a file name.
 * Parent and child meet on one lock only if both see the same XDG_RUNTIME_DIR, so the fixture sets
 * it before any child is forked.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <set>
#include <thread>

#include "compat/kernel/kernel.h"
#include "compat/kernel/lock_folder.h"
#include "tests/compat/kernel/kernel_test_util.h"
#include "tests/support/Eventually.h"
#include "tests/support/ThreadState.h"

namespace {

using compat::kernel_detail::LockFileName;
using compat::kernel_detail::OpenPrivateFolder;
using kernel_test::ScopedEnv;
using kernel_test::TempFolder;
using kernel_test::UniqueName;

// A child process that takes the named mutex, says so through a pipe, and ends as told.
class Holder {
 public:
  // Release and ExitHolding are orders sent through the go pipe. Killed is a signal the child
  // cannot catch, so none of its own code runs on the way out.
  enum class End { Release, ExitHolding, Killed };

  // Two pipes join the processes: ready carries the child's answer up, go carries the order down.
  // The child waits on go after answering, so it keeps the mutex until the test decides.
  explicit Holder(const std::u16string& name) {
    int ready[2], go[2];
    EXPECT_EQ(pipe(ready), 0);
    EXPECT_EQ(pipe(go), 0);
    m_pid = fork();
    if (m_pid == 0) {
      close(ready[0]);
      close(go[1]);
      HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
      // The bound turns a mutex that never comes free into an 'n', and so a failed WaitHeld,
      // instead of a hung test.
      char ok = WaitForSingleObject(m, 30000) == WAIT_OBJECT_0 ? 'y' : 'n';
      (void)!write(ready[1], &ok, 1);
      char how = 0;
      (void)!read(go[0], &how, 1);  // wait to be told how to end
      if (how == 'r') ReleaseMutex(m);
      // _exit skips the exit handlers and static destructors copied from the test process, so a
      // mutex still held is let go by the end of the process alone.
      _exit(0);  // 'x': still holding
    }
    // If the parent kept this write end open, WaitHeld would block for ever on a child that died
    // before answering, because the pipe would never reach its end.
    close(ready[1]);
    close(go[0]);
    m_ready = ready[0];
    m_go = go[1];
  }

  ~Holder() {
    close(m_ready);
    close(m_go);
    // A failed fork and a finished child both leave -1 here, and kill with -1 would signal every
    // process this user may signal.
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }

  // Blocks until the child answers or ends. The child writes a single byte, so this is meant to be
  // called once.
  bool WaitHeld() {
    char ok = 0;
    return read(m_ready, &ok, 1) == 1 && ok == 'y';
  }

  // Returns only after the child is reaped. Its open files are closed by then, so the caller's
  // next wait does not race with the child's end.
  void Finish(End end) {
    if (end == End::Killed) {
      kill(m_pid, SIGKILL);
    } else {
      char how = end == End::Release ? 'r' : 'x';
      (void)!write(m_go, &how, 1);
    }
    waitpid(m_pid, nullptr, 0);
    // Keeps the destructor from signalling a process id that the system may have given to another
    // process.
    m_pid = -1;
  }

 private:
  pid_t m_pid = -1;
  int m_ready = -1, m_go = -1;
};

class NamedMutex : public testing::Test {
 protected:
  TempFolder runtime;
  // Must stand after runtime: members are initialised in the order of declaration, and this one
  // reads the folder's path.
  ScopedEnv env{"XDG_RUNTIME_DIR", runtime.str().c_str()};
};

TEST_F(NamedMutex, ExcludesAnotherProcessUntilItsHolderEnds) {
  struct Case {
    Holder::End end;
    DWORD expect;
  } cases[] = {{Holder::End::Release, WAIT_OBJECT_0},
               {Holder::End::ExitHolding, WAIT_ABANDONED},
               {Holder::End::Killed, WAIT_ABANDONED}};
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.end));
    // The enum value becomes part of the name, 0 for Release up to 2 for Killed, so one case
    // cannot meet what another left behind.
    const std::u16string name = UniqueName("cross-" + std::to_string(static_cast<int>(c.end)));
    Holder holder(name);
    ASSERT_TRUE(holder.WaitHeld());
    HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // new to this process
    // The zero timeout only polls, while the next wait stays for 100 ms; neither may get past the
    // child.
    EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
    EXPECT_EQ(WaitForSingleObject(m, 100), WAIT_TIMEOUT);
    holder.Finish(c.end);
    EXPECT_EQ(WaitForSingleObject(m, 30000), c.expect);
    // WAIT_ABANDONED grants ownership just as WAIT_OBJECT_0 does, so the release has to succeed in
    // all three cases.
    EXPECT_TRUE(ReleaseMutex(m));
    CloseHandle(m);
  }
}

TEST_F(NamedMutex, BlockedWaiterGetsItWhenTheHolderDies) {
  const std::u16string name = UniqueName("blocked");
  Holder holder(name);
  ASSERT_TRUE(holder.WaitHeld());
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  // Killed only once this thread sleeps in its wait.
  const pid_t waiter = haulserv::test::CurrentThreadId();
  std::thread killer([&] {
    // A failed expectation does not leave the lambda, so the kill still follows and the infinite
    // wait below can end.
    EXPECT_TRUE(haulserv::test::Eventually([&] { return haulserv::test::Asleep(waiter); }));
    holder.Finish(Holder::End::Killed);
  });
  EXPECT_EQ(WaitForSingleObject(m, INFINITE), WAIT_ABANDONED);
  killer.join();
  // Ours now: another process is kept out.
  EXPECT_EQ(kernel_test::RunInChild([&] {
              HANDLE other = CreateMutexW(nullptr, FALSE, name.c_str());
              return WaitForSingleObject(other, 50) == WAIT_TIMEOUT ? 0 : 1;
            }),
            0);
  ReleaseMutex(m);
  CloseHandle(m);
}

// Asking for ownership brings the other process to light: a plain create of a name held elsewhere
// reports ERROR_SUCCESS, as the first test shows, but here it is ERROR_ALREADY_EXISTS. The handle
// is valid all the same; it just comes without ownership.
TEST_F(NamedMutex, InitialOwnershipOfANameHeldElsewhereIsNotGranted) {
  const std::u16string name = UniqueName("initial");
  Holder holder(name);
  ASSERT_TRUE(holder.WaitHeld());
  HANDLE m = CreateMutexW(nullptr, TRUE, name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(ReleaseMutex(m));  // not ours
  holder.Finish(Holder::End::Release);
  CloseHandle(m);
}

TEST_F(NamedMutex, LockFilesStayInsideTheirFolder) {
  const std::u16string names[] = {u"../../escape",
                                  u"a/b",
                                  u"/abs",
                                  u"C:\\x\\y",
                                  u".",
                                  u"..",
                                  u"x.y:z",
                                  u"%0041",
                                  u"A",
                                  u"\xD800lone",
                                  std::u16string(400, u'/')};
  std::vector<HANDLE> handles;
  for (const auto& name : names) {
    HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
    ASSERT_NE(m, nullptr);
    // The lock file appears with the wait, not with the creation of the mutex, so each name is
    // waited on before the folder is listed.
    EXPECT_EQ(WaitForSingleObject(m, 30000), WAIT_OBJECT_0);
    ReleaseMutex(m);
    handles.push_back(m);
  }
  // Everything is in <runtime>/haulserv, one file per name, nothing anywhere else.
  std::set<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(runtime.str())) {
    std::string rel = std::filesystem::relative(entry.path(), runtime.str()).string();
    if (rel == "haulserv") continue;
    EXPECT_EQ(rel.rfind("haulserv/", 0), 0u) << rel;
    EXPECT_TRUE(entry.is_regular_file()) << rel;
    files.insert(rel);
  }
  // Eleven names must give eleven files; fewer would mean that two names share one lock.
  EXPECT_EQ(files.size(), std::size(names));
  // Used as a raw path, ../../escape would climb from <runtime>/haulserv to the parent of the
  // runtime folder, which is where this looks.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::path(runtime.str()).parent_path() / "escape"));
  struct stat st;
  ASSERT_EQ(stat((runtime / "haulserv").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  for (HANDLE m : handles) CloseHandle(m);
}

TEST_F(NamedMutex, ANameThatIsNeverWaitedOnLeavesNoFile) {
  HANDLE m = CreateMutexW(nullptr, FALSE, UniqueName("marker-only").c_str());
  ASSERT_NE(m, nullptr);
  CloseHandle(m);
  // A lock folder that exists but is empty passes; only an entry inside it fails the test.
  EXPECT_FALSE(std::filesystem::exists(runtime / "haulserv") &&
               !std::filesystem::is_empty(runtime / "haulserv"));
}

// The mode changes before the child is forked, so both processes choose the fallback. If they
// chose different folders they would lock different files, and the poll below would succeed
// instead of timing out.
TEST_F(NamedMutex, UnsafeRuntimeFolderFallsBackToAPrivateTmpFolder) {
  ASSERT_EQ(chmod(runtime.str().c_str(), 0755), 0);  // open to others: not used
  const std::u16string name = UniqueName("fallback");
  Holder holder(name);
  ASSERT_TRUE(holder.WaitHeld());
  HANDLE m = CreateMutexW(nullptr, FALSE, name.c_str());
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_TIMEOUT);
  holder.Finish(Holder::End::Release);
  EXPECT_EQ(WaitForSingleObject(m, 30000), WAIT_OBJECT_0);
  ReleaseMutex(m);
  CloseHandle(m);
  EXPECT_FALSE(std::filesystem::exists(runtime / "haulserv"));
  // This folder lies outside the fixture's temporary one and outlives the test, so the lock file
  // is removed by hand at the end.
  std::string tmpFolder = "/tmp/haulserv-" + std::to_string(geteuid());
  EXPECT_TRUE(std::filesystem::exists(tmpFolder + "/" + LockFileName(name)));
  std::filesystem::remove(tmpFolder + "/" + LockFileName(name));
}

TEST(LockFolder, AcceptsOnlyAPrivateFolderOfThisUser) {
  TempFolder dir;
  ASSERT_EQ(mkdir((dir / "open").c_str(), 0755), 0);
  // mkdir reduces the mode by the umask, so it is set again to be 0755 under any umask.
  ASSERT_EQ(chmod((dir / "open").c_str(), 0755), 0);
  ASSERT_EQ(mkdir((dir / "real").c_str(), 0700), 0);
  ASSERT_EQ(symlink((dir / "real").c_str(), (dir / "link").c_str()), 0);
  ASSERT_EQ(mkdir((dir / "foreign").c_str(), 0700), 0);
  // Giving a folder to another owner normally needs root; without it the foreign case is left out
  // rather than failed.
  bool canChown = geteuid() == 0 && chown((dir / "foreign").c_str(), 65534, 65534) == 0;
  kernel_test::WriteText(dir / "file", "x");
  struct Case {
    const char* name;
    bool accepted;
  } cases[] = {{"new", true}, {"real", true}, {"open", false}, {"link", false}, {"file", false}};
  for (const auto& c : cases) {
    // Nothing above makes "new", so the call has to create it, and its mode is checked below.
    // "link" is refused although its target, "real", is accepted under its own name.
    int fd = OpenPrivateFolder(dir.str(), c.name);
    EXPECT_EQ(fd >= 0, c.accepted) << c.name;
    if (fd >= 0) close(fd);
  }
  struct stat st;
  ASSERT_EQ(stat((dir / "new").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  if (canChown) {
    EXPECT_LT(OpenPrivateFolder(dir.str(), "foreign"), 0);
  }
}

TEST(LockFolder, FileNamesAreSafeAndDistinct) {
  // Several entries are near twins. U+0025 is the percent sign, so a%b and a%0025b would meet in
  // one file name if percent signs were escaped in one place and passed through in another.
  const std::u16string names[] = {u"COutputErrorLogIO::zorv",
                                  u"COutputErrorLogIO__zorv",
                                  u"..",
                                  u".",
                                  u"a/b",
                                  u"a\\b",
                                  u"a%b",
                                  u"a%0025b",
                                  u"",
                                  std::u16string(300, u'x'),
                                  std::u16string(300, u'x') + u"y",
                                  std::u16string(300, u'.'),
                                  u"\xDFFF"};
  std::set<std::string> seen;
  for (const auto& name : names) {
    std::string file = LockFileName(name);
    EXPECT_EQ(file.find('/'), std::string::npos) << file;
    EXPECT_NE(file[0], '.') << file;
    // The names of 300 characters have to be shortened to fit. Cutting them off would not be
    // enough, since the one with a y at its end must still get a file of its own.
    EXPECT_LE(file.size(), 200u);
    // The same name must give the same file each time, or two processes would not meet on one
    // lock.
    EXPECT_EQ(LockFileName(name), file);
    EXPECT_TRUE(seen.insert(file).second) << file;
  }
}

}  // namespace
