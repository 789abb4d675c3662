// Runs an outside program (curl, ffprobe, ffmpeg, the sample writer) for the end-to-end tests,
// with its output captured and its run bounded: past the deadline it is killed. Also the host
// program itself, serving until it is stopped.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"

extern char** environ;

namespace haulhost::test {

struct ProgramRun {
  bool started = false;
  bool timedOut = false;
  int exitCode = -1;  // -1 when it did not exit by itself
  std::string out, err;
};

// `folder`: where it starts; empty for the test's own.
inline ProgramRun RunProgram(const std::vector<std::string>& args,
                             std::chrono::seconds limit = std::chrono::seconds(20), const std::string& folder = "") {
  ProgramRun run;
  int out[2], err[2];
  if (::pipe2(out, O_CLOEXEC) != 0) return run;
  if (::pipe2(err, O_CLOEXEC) != 0) {
    ::close(out[0]);
    ::close(out[1]);
    return run;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, err[1], 2);
  if (!folder.empty()) posix_spawn_file_actions_addchdir_np(&actions, folder.c_str());
  std::vector<char*> argv;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  ::close(err[1]);
  if (spawned != 0) {
    ::close(out[0]);
    ::close(err[0]);
    return run;
  }
  run.started = true;
  const auto deadline = std::chrono::steady_clock::now() + limit;
  pollfd fds[2] = {{out[0], POLLIN, 0}, {err[0], POLLIN, 0}};
  std::string* sinks[2] = {&run.out, &run.err};
  int open = 2;
  while (open > 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      run.timedOut = true;
      break;
    }
    if (::poll(fds, 2, static_cast<int>(left.count())) < 0) break;
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      char buffer[65536];
      ssize_t n = ::read(fds[i].fd, buffer, sizeof buffer);
      if (n > 0) {
        sinks[i]->append(buffer, static_cast<size_t>(n));
      } else {
        ::close(fds[i].fd);
        fds[i].fd = -1;
        --open;
      }
    }
  }
  for (auto& f : fds)
    if (f.fd >= 0) ::close(f.fd);
  if (run.timedOut) ::kill(pid, SIGKILL);
  int status = 0;
  if (::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && !run.timedOut) run.exitCode = WEXITSTATUS(status);
  return run;
}

// Sends the signal, waits generously for the child to end, then kills it; its wait status.
inline int SignalAndReap(pid_t pid, int signal) {
  ::kill(pid, signal);
  int status = -1;
  if (haulserv::test::Eventually([&] { return ::waitpid(pid, &status, WNOHANG) == pid; })) return status;
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return status;
}

// A program that prints lines up to "ready" and then serves until SIGTERM, as haulserv-host
// does, until the object goes: the lines it printed before "ready".
class ServingProgram {
 public:
  explicit ServingProgram(const std::vector<std::string>& args) {
    int out[2];
    if (::pipe(out) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    std::vector<std::string> copies = args;
    std::vector<char*> argv;
    for (auto& a : copies) argv.push_back(a.data());
    argv.push_back(nullptr);
    const bool spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    lines_ = ::fdopen(out[0], "r");
    if (!spawned) pid_ = 0;
    if (!spawned || !lines_) return;
    char buffer[4096];
    while (std::fgets(buffer, sizeof buffer, lines_)) {
      std::string line(buffer);
      if (!line.empty() && line.back() == '\n') line.pop_back();
      if (line == "ready") {
        ready_ = true;
        break;
      }
      seen_.push_back(line);
    }
  }
  ~ServingProgram() {
    if (pid_ > 0) SignalAndReap(pid_, SIGTERM);
    if (lines_) std::fclose(lines_);
  }
  // Signals the program and reaps it: its wait status.
  int Stop(int signal) {
    const int status = SignalAndReap(pid_, signal);
    pid_ = 0;
    return status;
  }
  ServingProgram(const ServingProgram&) = delete;
  ServingProgram& operator=(const ServingProgram&) = delete;

  bool ready() const { return ready_; }
  pid_t pid() const { return pid_; }
  bool Running() const { return pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == 0; }
  const std::vector<std::string>& lines() const { return seen_; }

 private:
  pid_t pid_ = 0;
  FILE* lines_ = nullptr;
  bool ready_ = false;
  std::vector<std::string> seen_;
};

}  // namespace haulhost::test
