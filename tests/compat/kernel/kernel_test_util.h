// Small helpers for the kernel tests: wide paths, file texts and child processes.
#pragma once

#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "compat/base/utf.h"
#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace kernel_test {

using haulserv::test::ScopedEnv;
using haulserv::test::TempFolder;

// A name no other test process uses at the same time.
inline std::u16string UniqueName(const std::string& stem) {
  return compat::Utf8ToUtf16Strict(stem + "-" + std::to_string(::getpid())).value();
}

inline std::u16string W(const std::string& s) { return compat::Utf8ToUtf16Strict(s).value(); }

inline void WriteText(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs body in a child process and gives its exit status (the child never returns into
// the test framework).
template <class Body>
int RunInChild(Body body) {
  pid_t pid = ::fork();
  if (pid == 0) ::_exit(body());
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace kernel_test
