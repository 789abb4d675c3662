// Several processes and threads writing one error log at once.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "logging/Logger.h"
#include "tests/logging/LogTestSupport.h"

namespace {

using logtest::HostFolder;

constexpr int kProcesses = 4;
constexpr int kThreads = 3;
constexpr int kLines = 60;

// Long enough that a torn write would show: the padding must arrive whole.
std::string Padding(int process, int thread, int seq) {
  // Lengths run from 300 to 900, and each of the 12 writers has its own letter: process 1, thread
  // 2 gives 1 * 3 + 2 = 5, an f. Text mixed in from another writer therefore shows.
  return std::string(300 + (seq % 7) * 100, char('a' + (process * kThreads + thread) % 26));
}

std::u16string LineText(int process, int thread, int seq) {
  std::string s = "p" + std::to_string(process) + " t" + std::to_string(thread) + " n" + std::to_string(seq) +
                  " " + Padding(process, thread, seq);
  return std::u16string(s.begin(), s.end());
}

// Each child makes its own logger after the fork. The threads must be joined before it is
// destroyed, since they log through it.
void Child(int process) {
  InitModuleLogger();
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([process, t] {
      for (int i = 0; i < kLines; ++i)
        log4zorv::LogText(log4zorv::LOG_LEVEL_ERROR, LineText(process, t, i).c_str(), "stress.cpp", 1);
    });
  for (auto& t : threads) t.join();
  DestroyModuleLogger();
}

TEST(ErrorLogProcesses, NoLineIsLostOrSplit) {
  HostFolder host;
  host.WriteFile("zorv.middle.Haulserv.applog.xml", logtest::kAdmitAll);
  std::vector<pid_t> children;
  // Empties the stdio buffers, or each child would inherit a copy of the pending output.
  fflush(nullptr);
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Child(p);
      // Leaves without running the parent's inherited exit handlers and static destructors, which
      // is why Child destroys the logger itself.
      _exit(0);
    }
    children.push_back(pid);
  }
  for (pid_t pid : children) {
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  }

  auto lines = logtest::ReadLog(host.Log());  // every line whole, with its prefix and CR LF
  // Each process writes 3 header lines and 3 * 60 texts, so the total is 4 * 183 = 732.
  ASSERT_EQ(lines.size(), size_t(kProcesses) * (3 + kThreads * kLines));
  std::map<uint32_t, std::vector<std::string>> byProcess;
  // Grouping keeps the file's order within each process, which the header and sequence checks
  // below depend on.
  for (auto& l : lines) byProcess[l.pid].push_back(l.text);
  ASSERT_EQ(byProcess.size(), size_t(kProcesses));
  static const std::regex re(R"(^\[ERR\] p(\d) t(\d) n(\d+) ([a-z]+) \{stress\.cpp,1\}$)");
  for (auto& [pid, texts] : byProcess) {
    SCOPED_TRACE(pid);
    // The header once per process, before its first line.
    ASSERT_EQ(texts[0], std::string(79, '-'));
    EXPECT_EQ(texts[1], host.Program().string());
    EXPECT_EQ(texts[2], std::string(79, '-'));
    int process = -1;
    std::map<int, int> next;  // per thread, the next sequence number: order kept
    for (size_t i = 3; i < texts.size(); ++i) {
      std::smatch m;
      ASSERT_TRUE(std::regex_match(texts[i], m, re)) << texts[i].substr(0, 80);
      int p = std::stoi(m[1]), t = std::stoi(m[2]), n = std::stoi(m[3]);
      if (process < 0) process = p;
      EXPECT_EQ(p, process);
      // A missing key starts at 0, so each thread must count 0, 1, 2 and so on; a lost, repeated
      // or reordered line breaks the match.
      EXPECT_EQ(n, next[t]++);
      EXPECT_EQ(m[4].str(), Padding(p, t, n));
    }
    // Catches lines missing from a thread's end, which the running comparison cannot notice.
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
  }
}

}  // namespace
