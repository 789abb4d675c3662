// haulserv-host asked to stop at the edges of its start: as soon as it can take the signal,
// and while it lists its folder. Either way it ends with status 0, and no "ready" follows.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/TempFolder.h"

extern char** environ;

namespace {

using haulserv::test::Eventually;

// Whether the process catches the signal now (its handler is in place).
bool Catches(pid_t pid, int signal) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("SigCgt:", 0) == 0) return (std::stoull(line.substr(7), nullptr, 16) >> (signal - 1)) & 1;
  }
  return false;
}

// Whether the process holds a socket: its HTTP server listens, and the listing comes next.
bool Listens(pid_t pid) {
  std::error_code error;
  for (const auto& fd : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/fd", error)) {
    std::error_code unread;
    if (std::filesystem::read_symlink(fd.path(), unread).string().rfind("socket:", 0) == 0) return true;
  }
  return false;
}

struct Stopped {
  bool exited = false;
  int status = -1;
  std::string out;
};

// Starts the host on `folder`, waits for `when` to hold of it, sends `signal`, reads what it
// prints to its end and reaps it.
template <class When>
Stopped StopWhen(const std::string& folder, int signal, When when) {
  Stopped run;
  int out[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::string program = HAULSERV_HOST_PROGRAM, dir = folder;
  char* argv[] = {program.data(), dir.data(), nullptr};
  pid_t pid = 0;
  const bool spawned = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0;
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (spawned) {
    EXPECT_TRUE(Eventually([&] { return when(pid); }));
    ::kill(pid, signal);
    char buffer[65536];
    for (ssize_t n; (n = ::read(out[0], buffer, sizeof buffer)) > 0;) run.out.append(buffer, static_cast<size_t>(n));
    int status = 0;
    if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
      run.exited = true;
      run.status = WEXITSTATUS(status);
    }
  }
  ::close(out[0]);
  return run;
}

TEST(HostStop, AStopAtEitherEdgeOfTheStartEndsWithStatusZeroAndNoReady) {
  haulserv::test::TempFolder registry;
  ::setenv("HAULSERV_REGISTRY", registry.path().c_str(), 1);
  haulserv::test::TempFolder media;
  // A 2 x 2 BMP, listed many times over: the listing takes a while.
  const uint8_t bmp[] = {'B', 'M', 70, 0, 0, 0, 0, 0, 0, 0, 54, 0, 0, 0, 40, 0, 0, 0, 2, 0, 0, 0, 2, 0, 0, 0,
                         1, 0, 24, 0, 0, 0, 0, 0, 16, 0, 0, 0, 0x13, 0x0B, 0, 0, 0x13, 0x0B, 0, 0, 0, 0, 0, 0,
                         0, 0, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0, 0, 0, 255, 0, 0, 255, 0, 0};
  const std::string dir = media.path().string();
  const std::string first = dir + "/p0.bmp";
  std::ofstream(first, std::ios::binary).write(reinterpret_cast<const char*>(bmp), sizeof bmp);
  for (int i = 1; i < 20000; ++i) ASSERT_EQ(::link(first.c_str(), (dir + "/p" + std::to_string(i) + ".bmp").c_str()), 0);

  struct Case {
    const char* when;
    int signal;
    bool (*ready)(pid_t);
  } cases[] = {
      {"as soon as it takes the signal", SIGTERM, [](pid_t pid) { return Catches(pid, SIGTERM); }},
      {"as soon as it takes the signal", SIGINT, [](pid_t pid) { return Catches(pid, SIGINT); }},
      {"once it listens: during the listing", SIGTERM, Listens},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.when) + ", signal " + std::to_string(c.signal));
    const Stopped run = StopWhen(dir, c.signal, c.ready);
    EXPECT_TRUE(run.exited) << "ended by the signal";
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.out.find("ready"), std::string::npos) << run.out.substr(0, 200);
  }
  ::unsetenv("HAULSERV_REGISTRY");
}

}  // namespace
