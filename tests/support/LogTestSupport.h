// A temporary host-program folder for logging tests, and readers of the error log.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace logtest {

namespace fs = std::filesystem;

// A configuration that admits every line of the subject "Default".
inline constexpr const char* kAdmitAll =
    "<config><FILTERLIST><FILTER subject=\"Default\" minLevel=\"0\" maxLevel=\"4\"/></FILTERLIST></config>";

// Makes a unique folder and points the host program's path into it for the life of the
// object.
class HostFolder {
 public:
  HostFolder();
  ~HostFolder();
  HostFolder(const HostFolder&) = delete;
  HostFolder& operator=(const HostFolder&) = delete;

  const fs::path& Dir() const { return dir_; }
  fs::path Program() const { return dir_ / "host-program"; }
  fs::path Log() const { return dir_ / "zorv.log"; }
  void WriteFile(const std::string& name, const std::string& bytes) const;

 private:
  fs::path dir_;
};

struct LogLine {
  std::string stamp;  // "YYYY/MM/DD hh:mm:ss.mmm"
  uint32_t pid = 0;
  uint32_t tid = 0;
  std::string text;
};

std::string ReadBytes(const fs::path& path);
// Splits an error-log file into lines. Fails the test when a line is not ended by CR LF
// or does not have the line prefix.
std::vector<LogLine> ReadLog(const fs::path& path);
std::optional<LogLine> ParseLine(const std::string& line);
// The lines without the three-line header blocks.
std::vector<LogLine> WithoutHeaders(const std::vector<LogLine>& lines);
// How many header blocks the lines hold.
int HeaderCount(const std::vector<LogLine>& lines);

// Runs fn in a child process and returns its exit status (the child exits with 0 when fn
// returns). Lets a test start from a process that has not written the header yet.
int RunInChild(void (*fn)(void*), void* arg);

}  // namespace logtest
