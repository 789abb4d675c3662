// The error-log header and several processes and threads writing one error log at once.
// Only child processes write here: the test process itself never does, so every child
// starts as a process that has not written its header yet. Kept apart from the other
// logging tests for that reason.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "logging/LogSysInfo.h"
#include "logging/Logger.h"
#include "logging/OutputLogSystem.h"
#include "tests/support/LogTestSupport.h"

namespace {

namespace fs = std::filesystem;
using logtest::HostFolder;
using logtest::LogLine;
using logtest::ReadLog;
using vnLogSys::CLogSysInfo;
using vnLogSys::COutputLogSystem;

struct HeaderRun {
  fs::path log;
  std::u16string path;
  int lines;
};

void WriteThroughLogSystem(void* p) {
  auto* run = static_cast<HeaderRun*>(p);
  auto* info = new CLogSysInfo;
  {
    COutputLogSystem system(u"zorv.debug", info, run->path.c_str(), 0xA00000, false);
    info->Release();
    for (int i = 0; i < run->lines; ++i)
      system.WriteErrorLog((u"line " + std::u16string(1, u'0' + i)).c_str());
  }
}

TEST(ErrorLogHeader, TheFirstLineOfAProcessIsPrecededByTheHeader) {
  HostFolder host;
  HeaderRun run{host.Log(), host.Log().u16string(), 2};
  ASSERT_EQ(logtest::RunInChild(WriteThroughLogSystem, &run), 0);
  ASSERT_EQ(logtest::RunInChild(WriteThroughLogSystem, &run), 0);
  auto lines = ReadLog(host.Log());
  ASSERT_EQ(lines.size(), 10u);
  for (int block = 0; block < 2; ++block) {
    const LogLine* l = &lines[block * 5];
    EXPECT_EQ(l[0].text, std::string(79, '-'));
    EXPECT_EQ(l[1].text, host.Program().string());
    EXPECT_EQ(l[2].text, std::string(79, '-'));
    EXPECT_EQ(l[3].text, "line 0");
    EXPECT_EQ(l[4].text, "line 1");
    // The header carries the process's creation time, not later than its first line.
    EXPECT_EQ(l[0].stamp, l[1].stamp);
    EXPECT_LE(l[0].stamp, l[3].stamp);
    for (int i = 1; i < 5; ++i) EXPECT_EQ(l[i].pid, l[0].pid);
  }
  EXPECT_NE(lines[0].pid, lines[5].pid);
}

TEST(ErrorLogHeader, AnEmptyPathWritesNothing) {
  HostFolder host;
  HeaderRun run{host.Log(), u"", 3};
  ASSERT_EQ(logtest::RunInChild(WriteThroughLogSystem, &run), 0);
  EXPECT_TRUE(fs::is_empty(host.Dir()));
}

constexpr int kProcesses = 4;
constexpr int kThreads = 3;
constexpr int kLines = 60;

// Long enough that a torn write would show: the padding must arrive whole.
std::string Padding(int process, int thread, int seq) {
  return std::string(300 + (seq % 7) * 100, char('a' + (process * kThreads + thread) % 26));
}

std::u16string LineText(int process, int thread, int seq) {
  std::string s = "p" + std::to_string(process) + " t" + std::to_string(thread) + " n" + std::to_string(seq) +
                  " " + Padding(process, thread, seq);
  return std::u16string(s.begin(), s.end());
}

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
  fflush(nullptr);
  for (int p = 0; p < kProcesses; ++p) {
    pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      Child(p);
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
  ASSERT_EQ(lines.size(), size_t(kProcesses) * (3 + kThreads * kLines));
  std::map<uint32_t, std::vector<std::string>> byProcess;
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
      EXPECT_EQ(n, next[t]++);
      EXPECT_EQ(m[4].str(), Padding(p, t, n));
    }
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(next[t], kLines);
  }
}

}  // namespace
