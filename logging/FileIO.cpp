/*
 * Writes log text to a file whose path is composed at construction but which is opened only when
 * needed. The first Write or WriteLine calls Open, which may switch to a numbered name, and later
 * writes reuse the handle. Writes and flushes hold the sink's recursive lock, so a caller that
 * already holds it through Lock can write several lines without another thread's text between
 * them.
 */
#include "logging/FileIO.h"

#include <vector>

#include "compat/kernel/kernel.h"
#include "compat/shell/shell.h"
#include "logging/Text.h"

namespace vnLogSys {
namespace File {

namespace {

bool IsFolder(const std::u16string& path) {
  DWORD a = GetFileAttributesW(path.c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

bool Exists(const std::u16string& path) {
  return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// An empty folder stays empty, so that "no folder" does not turn into the root "/".
std::u16string WithSeparator(std::u16string folder) {
  if (!folder.empty() && folder.back() != u'/') folder += u'/';
  return folder;
}

std::u16string HostFolder() { return Common::FolderOf(Common::HostProgramPath()); }

}  // namespace

std::u16string CFileIO::MakeTimeStamp() {
  SYSTEMTIME t;
  GetLocalTime(&t);
  return Common::Format(u"%04d-%02d-%02d [%02d-%02d-%02d]", t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute,
                        t.wSecond);
}

// The keywords are tested first, then locations starting with a dot, then everything else as a
// plain path. Missing folders are created only in the desktop and dot cases; a plain path must
// already exist, or the host program's folder is used.
std::u16string CFileIO::ResolveFolder(const std::u16string& location) {
  if (location == u"desktop") {
    std::u16string desktop = compat::DesktopFolder();
    if (!desktop.empty() && !IsFolder(desktop)) SHCreateDirectoryExW(nullptr, desktop.c_str(), nullptr);
    return IsFolder(desktop) ? WithSeparator(desktop) : HostFolder();
  }
  if (location.empty() || location == u"current") return HostFolder();
  // A location such as "./logs" is relative to the host program's folder, not to the current
  // directory.
  if (location[0] == u'.') {
    std::u16string host = HostFolder();
    if (host.empty()) return host;
    std::u16string folder = compat::PathJoin(host, location);
    if (!IsFolder(folder)) SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    return IsFolder(folder) ? WithSeparator(folder) : host;
  }
  // Trailing separators are dropped before the checks, so "/var/log//" becomes "/var/log", while a
  // lone "/" is kept.
  std::u16string path = location;
  while (path.size() > 1 && path.back() == u'/') path.pop_back();
  if (IsFolder(path)) return WithSeparator(path);
  // A location that names an existing file stands for the folder containing it.
  if (Exists(path)) return Common::FolderOf(path);
  return HostFolder();
}

CFileIO::CFileIO(const char16_t* name, bool autoflush, const char16_t* location)
    : file_(INVALID_HANDLE_VALUE), autoflush_(autoflush), location_(location ? location : u"") {
  std::u16string folder = ResolveFolder(location_);
  // Without a folder the name cannot be composed, and the sink makes no file.
  if (!folder.empty()) path_ = folder + (name ? name : u"") + u"-" + MakeTimeStamp() + u".log";
}

CFileIO::~CFileIO() {
  if (IsOpen()) {
    FlushFileBuffers(file_);
    CloseHandle(file_);
  }
}

bool CFileIO::IsOpen() const { return file_ != nullptr && file_ != INVALID_HANDLE_VALUE; }

HANDLE CFileIO::Open() {
  if (IsOpen()) {
    FlushFileBuffers(file_);
    CloseHandle(file_);
    file_ = INVALID_HANDLE_VALUE;
  }
  if (path_.empty()) return INVALID_HANDLE_VALUE;
  try {
    // OPEN_ALWAYS below would open an existing file and add to it, so a taken path is first
    // replaced by a numbered one: "[01]" between base name and extension, then "[02]" and so on.
    // If all 99 are taken, the last one is used and appended to.
    if (Exists(path_)) {
      std::u16string folder = Common::FolderOf(path_), base = Common::BaseNameOf(path_),
                     extension = Common::ExtensionOf(path_), numbered;
      for (int i = 1; i <= 99; ++i) {
        numbered = Common::Format(u"%s%s[%02d]%s", folder.c_str(), base.c_str(), i, extension.c_str());
        if (!Exists(numbered)) break;
      }
      path_ = numbered;
    }
  } catch (...) {
    return INVALID_HANDLE_VALUE;
  }
  // Other processes may read the file while it is open but cannot open it for writing.
  HANDLE h = CreateFileW(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                         FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == nullptr || h == INVALID_HANDLE_VALUE) return INVALID_HANDLE_VALUE;
  LARGE_INTEGER zero{};
  // A newly opened handle starts at offset 0; without this move an existing file would be
  // overwritten from its beginning.
  SetFilePointerEx(h, zero, nullptr, FILE_END);
  file_ = h;
  return h;
}

LONG CFileIO::Lock() { return lock_.Lock(); }

LONG CFileIO::Unlock() { return lock_.Unlock(); }

LONG CFileIO::WriteBytes(const void* data, size_t size) {
  DWORD written = 0;
  if (size && !WriteFile(file_, data, static_cast<DWORD>(size), &written, nullptr)) written = 0;
  return static_cast<LONG>(written);
}

LONG CFileIO::Write(const char16_t* text) {
  // Taken before the open check, so two threads cannot both find the file closed and open it.
  Common::CAutoLock hold(lock_);
  // A failed open leaves the handle invalid, so the next write tries again.
  if (!IsOpen() && Open() == INVALID_HANDLE_VALUE) return -1;
  try {
    std::string bytes = Common::AnsiPiece(text);
    return WriteBytes(bytes.data(), bytes.size());
  } catch (...) {
    return 0;
  }
}

LONG CFileIO::WriteLine(const char16_t* text) {
  Common::CAutoLock hold(lock_);
  if (!IsOpen() && Open() == INVALID_HANDLE_VALUE) return -1;
  std::u16string_view t = text ? text : u"";
  // Only the text is counted: "abc" returns 6, although 10 bytes are written with the line end.
  LONG n = WriteBytes(t.data(), t.size() * sizeof(char16_t));
  WriteBytes(u"\r\n", 2 * sizeof(char16_t));
  return n;
}

LONG CFileIO::Flush() {
  Common::CAutoLock hold(lock_);
  // Without autoflush the data stays in the system's cache until the handle is closed.
  if (IsOpen() && autoflush_) FlushFileBuffers(file_);
  return 0;
}

}  // namespace File
}  // namespace vnLogSys
