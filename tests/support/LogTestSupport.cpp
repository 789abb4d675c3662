/*
 * Gives a logging test its own host folder and turns the log written there back into records.
 * HostFolder redirects a process-wide path, so two live objects would overwrite each other's
 * setting. ReadLog loads the whole file and passes each line to ParseLine; WithoutHeaders and
 * HeaderCount then work on the parsed lines.
 */
#include "tests/support/LogTestSupport.h"

#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include "compat/kernel/kernel.h"

namespace logtest {

HostFolder::HostFolder() {
  char tmpl[] = "/tmp/haulserv-logging-XXXXXX";
  if (!mkdtemp(tmpl)) ADD_FAILURE() << "mkdtemp";
  dir_ = tmpl;
  compat::SetHostProgramPathForTesting(Program().u16string());
}

HostFolder::~HostFolder() {
  compat::SetHostProgramPathForTesting(u"");
  std::error_code ec;
  // Gives the owner back the rights a test may have removed, without which the folder could not be
  // emptied. The error code keeps the destructor from throwing.
  fs::permissions(dir_, fs::perms::owner_all, fs::perm_options::add, ec);
  fs::remove_all(dir_, ec);
}

void HostFolder::WriteFile(const std::string& name, const std::string& bytes) const {
  std::ofstream(dir_ / name, std::ios::binary) << bytes;
}

std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::optional<LogLine> ParseLine(const std::string& line) {
  static const std::regex re(
      R"(^\[(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2}\.\d{3})\]\[([0-9A-F]+)\]\[([0-9A-F]{8})\] ([^\r\n]*)$)");
  std::smatch m;
  if (!std::regex_match(line, m, re)) return std::nullopt;
  LogLine l;
  l.stamp = m[1];
  l.pid = static_cast<uint32_t>(std::stoul(m[2], nullptr, 16));
  l.tid = static_cast<uint32_t>(std::stoul(m[3], nullptr, 16));
  l.text = m[4];
  return l;
}

std::vector<LogLine> ReadLog(const fs::path& path) {
  std::string bytes = ReadBytes(path);
  std::vector<LogLine> out;
  size_t pos = 0;
  while (pos < bytes.size()) {
    size_t end = bytes.find("\r\n", pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "line without CR LF at byte " << pos;
      break;
    }
    std::string line = bytes.substr(pos, end - pos);
    auto parsed = ParseLine(line);
    if (!parsed) {
      // A malformed line fails the test but reading goes on, so the later lines are still
      // returned.
      ADD_FAILURE() << "malformed line: " << line;
    } else {
      out.push_back(*parsed);
    }
    pos = end + 2;
  }
  return out;
}

static bool IsDashes(const LogLine& l) { return l.text == std::string(79, '-'); }

std::vector<LogLine> WithoutHeaders(const std::vector<LogLine>& lines) {
  std::vector<LogLine> out;
  for (size_t i = 0; i < lines.size(); ++i) {
    // A header is a dash line, one line of any text, and another dash line. Adding 2 here and 1 in
    // the loop skips all three; a dash line without its partner is kept.
    if (IsDashes(lines[i]) && i + 2 < lines.size() && IsDashes(lines[i + 2])) {
      i += 2;
      continue;
    }
    out.push_back(lines[i]);
  }
  return out;
}

int HeaderCount(const std::vector<LogLine>& lines) {
  int n = 0;
  for (size_t i = 0; i + 2 < lines.size(); ++i)
    if (IsDashes(lines[i]) && IsDashes(lines[i + 2])) {
      ++n;
      i += 2;
    }
  return n;
}

int RunInChild(void (*fn)(void*), void* arg) {
  // Flushed before the fork, or the child would inherit pending output and could print it again.
  fflush(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    fn(arg);
    // Failures recorded in the child stay in its memory, so the exit status carries them to the
    // parent. _exit skips the exit handlers inherited from the parent.
    _exit(::testing::Test::HasFailure() ? 1 : 0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  // 128 stands for a child that did not exit normally, such as one killed by a signal.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

}  // namespace logtest
