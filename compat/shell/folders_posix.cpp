#include <limits.h>

#include <cstdlib>
#include <string>
#include <string_view>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/base/utf.h"
#include "compat/kernel/files.h"
#include "compat/kernel/handles.h"
#include "compat/kernel/process.h"
#include "compat/shell/folders.h"
#include "compat/shell/shell_internal.h"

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

std::string TrimmedHome() {
  std::string home = compat::UserHomeFolder();
  while (home.size() > 1 && home.back() == '/') home.pop_back();
  return home;
}

std::u16string Wide(const std::string& path) { return compat::Utf8ToUtf16Strict(path).value_or(std::u16string()); }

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

namespace shell_detail {

HRESULT ReadSmallFile(std::u16string_view path, size_t maxBytes, std::string* out) {
  out->clear();
  std::u16string name(path);
  HANDLE file = CreateFileW(name.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                            0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  HRESULT hr = S_OK;
  LARGE_INTEGER size{};
  if (!GetFileSizeEx(file, &size)) {
    hr = HRESULT_FROM_WIN32(GetLastError());
  } else if (uint64_t(size.QuadPart) > maxBytes) {
    hr = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
  } else {
    // The file may grow meanwhile: one byte more than allowed tells.
    out->resize(maxBytes + 1);
    size_t got = 0;
    DWORD n = 0;
    while (got < out->size() && ReadFile(file, out->data() + got, DWORD(out->size() - got), &n, nullptr) && n > 0)
      got += n;
    out->resize(got);
    if (got > maxBytes) hr = HRESULT_FROM_WIN32(ERROR_FILE_TOO_LARGE);
  }
  CloseHandle(file);
  if (FAILED(hr)) out->clear();
  return hr;
}

std::u16string HomeFolder() { return Wide(TrimmedHome()); }

std::u16string UserDirsEntry(std::string_view key) {
  std::string home = TrimmedHome();
  if (home.empty()) return {};
  const char* config = std::getenv("XDG_CONFIG_HOME");
  std::string file = (config && config[0] == '/') ? std::string(config) : home + "/.config";
  file += "/user-dirs.dirs";

  // The user folders file is small; a larger one is not read.
  constexpr size_t kMaxUserDirsBytes = 64 * 1024;
  std::string text;
  if (FAILED(ReadSmallFile(Wide(file), kMaxUserDirsBytes, &text))) return {};
  std::string found;
  for (size_t pos = 0; pos < text.size();) {
    size_t nl = text.find('\n', pos);
    std::string_view line(text.data() + pos, (nl == std::string::npos ? text.size() : nl) - pos);
    pos = nl == std::string::npos ? text.size() : nl + 1;
    while (!line.empty() && (line[0] == ' ' || line[0] == '\t')) line.remove_prefix(1);
    if (line.size() <= key.size() || line.substr(0, key.size()) != key || line[key.size()] != '=') continue;
    std::string value = UserDirValue(line.substr(key.size() + 1), home);
    if (!value.empty()) found = value;  // the last entry counts, as the shell reads it
  }
  while (found.size() > 1 && found.back() == '/') found.pop_back();
  return Wide(found);
}

std::u16string DataHome() {
  const char* data = std::getenv("XDG_DATA_HOME");
  if (data && data[0] == '/') {
    std::string folder = data;
    while (folder.size() > 1 && folder.back() == '/') folder.pop_back();
    return Wide(folder);
  }
  std::string home = TrimmedHome();
  return home.empty() ? std::u16string() : Wide(home + "/.local/share");
}

}  // namespace shell_detail

std::u16string DesktopFolder() {
  std::u16string desktop = shell_detail::UserDirsEntry("XDG_DESKTOP_DIR");
  // Without an entry the usual name; an entry naming the home folder itself stays (the user
  // keeps the desktop's files there).
  if (desktop.empty()) {
    std::u16string home = shell_detail::HomeFolder();
    if (!home.empty()) desktop = home + u"/Desktop";
  }
  return desktop;
}

}  // namespace compat
