#include <fcntl.h>
#include <limits.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/base/utf.h"
#include "compat/kernel/files.h"
#include "compat/kernel/process.h"
#include "compat/shell/folders.h"

namespace {

// The kind of what a path names, from the kernel's attributes.
enum class Kind { Missing, Folder, File };

Kind KindOf(const std::u16string& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  if (a == INVALID_FILE_ATTRIBUTES) return Kind::Missing;
  return (a & FILE_ATTRIBUTE_DIRECTORY) ? Kind::Folder : Kind::File;
}

int Finish(int rc) {
  SetLastError(DWORD(rc));
  return rc;
}

// The user folders file is small; a larger one, or one that is not a regular file, is
// not read.
constexpr size_t kMaxUserDirsBytes = 64 * 1024;

std::string ReadSmallFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return {};
  std::string text;
  struct stat st{};
  if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && size_t(st.st_size) <= kMaxUserDirsBytes) {
    text.resize(kMaxUserDirsBytes);
    size_t got = 0;
    for (;;) {
      ssize_t n = read(fd, text.data() + got, text.size() - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += size_t(n);
      if (got == text.size()) break;
    }
    text.resize(got);
  }
  close(fd);
  return text;
}

// The value of one entry of the user folders file: "$HOME/..." or an absolute path, in
// double quotes, with backslash escapes. Empty when it is neither.
std::string UserDirValue(std::string_view raw, const std::string& home) {
  if (raw.size() < 2 || raw.front() != '"') return {};
  size_t close = raw.find('"', 1);
  while (close != std::string_view::npos && raw[close - 1] == '\\') close = raw.find('"', close + 1);
  if (close == std::string_view::npos) return {};
  std::string value;
  for (size_t i = 1; i < close; ++i) {
    if (raw[i] == '\\' && i + 1 < close) ++i;
    value += raw[i];
  }
  if (value.rfind("$HOME", 0) == 0 && (value.size() == 5 || value[5] == '/')) return home + value.substr(5);
  if (!value.empty() && value[0] == '/') return value;
  return {};
}

}  // namespace

int SHCreateDirectoryExW(HWND, LPCWSTR pszPath, const SECURITY_ATTRIBUTES*) {
  if (!pszPath || pszPath[0] != u'/') return Finish(ERROR_BAD_PATHNAME);
  std::u16string path(pszPath);
  auto native = compat::Utf16ToUtf8Strict(path);
  if (!native) return Finish(ERROR_BAD_PATHNAME);
  if (native->size() >= PATH_MAX) return Finish(ERROR_FILENAME_EXCED_RANGE);
  for (size_t start = 0; start < native->size();) {
    size_t end = native->find('/', start);
    if (end == std::string::npos) end = native->size();
    if (end - start > NAME_MAX) return Finish(ERROR_FILENAME_EXCED_RANGE);
    start = end + 1;
  }

  switch (KindOf(path)) {
    case Kind::Folder: return Finish(ERROR_ALREADY_EXISTS);
    case Kind::File: return Finish(ERROR_FILE_EXISTS);
    case Kind::Missing: break;
  }
  // Each folder from the top down: the ones there are passed, the missing ones made.
  for (size_t i = 1; i <= path.size(); ++i) {
    if (i < path.size() && path[i] != u'/') continue;
    if (path[i - 1] == u'/') continue;  // a repeated or trailing separator
    std::u16string prefix = path.substr(0, i);
    Kind kind = KindOf(prefix);
    if (kind == Kind::Folder) continue;
    if (kind == Kind::File) return Finish(ERROR_PATH_NOT_FOUND);
    if (!CreateDirectoryW(prefix.c_str(), nullptr)) {
      DWORD error = GetLastError();
      if (error == ERROR_ALREADY_EXISTS && KindOf(prefix) == Kind::Folder) continue;  // made meanwhile
      return Finish(int(error));
    }
  }
  return Finish(ERROR_SUCCESS);
}

namespace compat {

std::u16string DesktopFolder() {
  std::string home = UserHomeFolder();
  if (home.empty()) return {};
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string file = (config && config[0] == '/') ? std::string(config) : home + "/.config";
  file += "/user-dirs.dirs";

  std::string desktop;
  std::string text = ReadSmallFile(file);
  constexpr std::string_view kKey = "XDG_DESKTOP_DIR=";
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
    if (line.substr(0, kKey.size()) != kKey) continue;
    std::string value = UserDirValue(line.substr(kKey.size()), home);
    if (!value.empty()) desktop = value;  // the last entry counts, as the shell reads it
  }
  while (desktop.size() > 1 && desktop.back() == '/') desktop.pop_back();
  // Without an entry the usual name; an entry naming the home folder itself stays (the user
  // keeps the desktop's files there).
  if (desktop.empty()) desktop = home + "/Desktop";
  return Utf8ToUtf16Strict(desktop).value_or(std::u16string());
}

}  // namespace compat
