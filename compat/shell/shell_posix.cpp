/*
 * Finds the user's desktop folder on a POSIX system and supplies path helpers around it.
 * SpecialFolderPath gets the folder from DesktopFolder, which reads the user-dirs file or falls
 * back to a folder under home, converts it to UTF-16 and, on request, has SHCreateDirectoryExW
 * make it. PathCombine works on the text alone; the other public helpers ask the file system.
 */
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/base/utf.h"
#include "compat/shell/shell.h"

namespace {

bool IsFolder(const std::u16string& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

std::string HomeFolder() {
  const char* home = std::getenv("HOME");
  // A relative HOME is passed over for the password database, so the result is absolute or empty.
  if (home && home[0] == '/') return home;
  if (struct passwd* pw = getpwuid(getuid()); pw && pw->pw_dir && pw->pw_dir[0] == '/') return pw->pw_dir;
  return std::string();
}

// XDG_DESKTOP_DIR="$HOME/..." or an absolute path, from the user-dirs file.
std::string DesktopFolder() {
  std::string home = HomeFolder();
  if (home.empty()) return std::string();
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string dirs =
      (config && config[0] == '/' ? std::string(config) : home + "/.config") + "/user-dirs.dirs";
  std::ifstream in(dirs);
  std::string line;
  while (std::getline(in, line)) {
    const std::string key = "XDG_DESKTOP_DIR=\"";
    if (line.compare(0, key.size(), key) != 0) continue;
    size_t end = line.find('"', key.size());
    if (end == std::string::npos) break;
    std::string value = line.substr(key.size(), end - key.size());
    // With home /home/u, "$HOME/Desk/" becomes /home/u/Desk once the trailing slash is cut below.
    // "$HOMEX/Desk" is not expanded, fails the absolute test and leads to the default.
    if (value.compare(0, 5, "$HOME") == 0 && (value.size() == 5 || value[5] == '/'))
      value = home + value.substr(5);
    if (!value.empty() && value[0] == '/') {
      while (value.size() > 1 && value.back() == '/') value.pop_back();
      return value;
    }
    break;
  }
  return home + "/Desktop";
}

}  // namespace

int SHCreateDirectoryExW(HWND, LPCWSTR path, const SECURITY_ATTRIBUTES* security) {
  if (!path || path[0] != u'/') return static_cast<int>(ERROR_BAD_PATHNAME);
  std::u16string full(path);
  DWORD a = GetFileAttributesW(full.c_str());
  if (a != INVALID_FILE_ATTRIBUTES)
    return static_cast<int>((a & FILE_ATTRIBUTE_DIRECTORY) ? ERROR_ALREADY_EXISTS : ERROR_FILE_EXISTS);
  // Makes each missing level from the top: /a/b/c tries /a, /a/b, then /a/b/c. Starting at 1 skips
  // the root. Levels already made stay when a later one fails.
  for (size_t pos = 1; pos <= full.size(); ++pos) {
    if (pos != full.size() && full[pos] != u'/') continue;
    std::u16string prefix = full.substr(0, pos);
    if (IsFolder(prefix)) continue;
    if (!CreateDirectoryW(prefix.c_str(), const_cast<SECURITY_ATTRIBUTES*>(security))) {
      DWORD e = GetLastError();
      if (e == ERROR_ALREADY_EXISTS && IsFolder(prefix)) continue;  // made by someone else meanwhile
      // Something other than a folder stands at this level, so the path cannot be completed.
      if (e == ERROR_ALREADY_EXISTS || e == ERROR_FILE_EXISTS) e = ERROR_PATH_NOT_FOUND;
      return static_cast<int>(e);
    }
  }
  return static_cast<int>(ERROR_SUCCESS);
}

BOOL PathFileExistsW(LPCWSTR path) { return path && GetFileAttributesW(path) != INVALID_FILE_ATTRIBUTES; }

BOOL PathIsDirectoryW(LPCWSTR path) {
  // Success is the attribute bit, 0x10, not TRUE, so callers must test for nonzero.
  return path && IsFolder(path) ? static_cast<BOOL>(FILE_ATTRIBUTE_DIRECTORY) : FALSE;
}

namespace compat {

std::u16string PathCombine(std::u16string_view folder, std::u16string_view file) {
  std::u16string joined;
  if (!file.empty() && file[0] == u'/') {
    joined = file;
  } else {
    joined = folder;
    if (!joined.empty() && !file.empty() && joined.back() != u'/') joined += u'/';
    joined += file;
  }
  bool absolute = !joined.empty() && joined[0] == u'/';
  bool trailing = joined.size() > 1 && joined.back() == u'/';
  std::vector<std::u16string> parts;
  size_t pos = 0;
  while (pos <= joined.size()) {
    size_t next = joined.find(u'/', pos);
    if (next == std::u16string::npos) next = joined.size();
    std::u16string part = joined.substr(pos, next - pos);
    // "/a/b" with "../c/./d/" gives "/a/c/d/". A ".." above the root is dropped, but a relative
    // path keeps its leading ones, as in "../x".
    if (part == u"..") {
      if (!parts.empty() && parts.back() != u"..")
        parts.pop_back();
      else if (!absolute)
        parts.push_back(part);
    } else if (!part.empty() && part != u".") {
      parts.push_back(part);
    }
    pos = next + 1;
  }
  std::u16string out = absolute ? u"/" : u"";
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += u'/';
    out += parts[i];
  }
  if (trailing && !parts.empty()) out += u'/';
  return out;
}

std::u16string SpecialFolderPath(int csidl) {
  std::string path;
  switch (csidl & ~CSIDL_FLAG_CREATE) {
    case CSIDL_DESKTOP:
    case CSIDL_DESKTOPDIRECTORY:
      path = DesktopFolder();
      break;
    default:
      return std::u16string();
  }
  auto wide = Utf8ToUtf16Strict(path);
  if (!wide || wide->empty()) return std::u16string();
  // The path is returned whether or not the folder exists or could be made.
  if ((csidl & CSIDL_FLAG_CREATE) && !IsFolder(*wide)) SHCreateDirectoryExW(nullptr, wide->c_str(), nullptr);
  return *wide;
}

}  // namespace compat
