/*
 * Appends text to a log file that is held open only while locked. The outermost Lock takes the
 * named mutex and opens the file at its end; the matching Unlock closes it, applies the size limit
 * and only then gives up the mutex. Write and WriteLine lock for themselves, so a caller needs its
 * own Lock only to keep several lines together or to spare reopening the file. A file that cannot
 * be opened makes writes return 0.
 */
#include "logging/OutputErrorLogIO.h"

#include <new>
#include <vector>

#include "compat/kernel/kernel.h"
#include "logging/Text.h"

namespace vnLogSys {

std::u16string COutputErrorLogIO::MutexNameFor(const std::u16string& path) {
  return u"COutputErrorLogIO::" + Common::BaseNameOf(path);
}

COutputErrorLogIO::COutputErrorLogIO(const char16_t* path, DWORD maximumSize, bool trim)
    : file_(INVALID_HANDLE_VALUE), maximumSize_(maximumSize), trim_(trim) {
  try {
    path_ = path ? path : u"";
    mutex_ = new Common::CMutex(MutexNameFor(path_));
  } catch (...) {
    // Without a mutex the sink writes nothing.
    path_.clear();
    mutex_ = nullptr;
  }
}

COutputErrorLogIO::~COutputErrorLogIO() {
  CloseFile();
  delete mutex_;
}

bool COutputErrorLogIO::IsOpen() const { return file_ != nullptr && file_ != INVALID_HANDLE_VALUE; }

LONG COutputErrorLogIO::Lock() {
  if (!mutex_) return 1;
  mutex_->Lock();
  // Only the outermost Lock opens the file. The depth rises even when that fails, so the Unlock
  // calls still match and nested calls do not try again.
  if (depth_ == 0) OpenFile();
  return ++depth_;
}

LONG COutputErrorLogIO::Unlock() {
  if (!mutex_) return 0;
  // The file is closed, and renamed or trimmed, while the mutex is still held; otherwise another
  // writer could open it halfway through.
  if (depth_ > 0 && --depth_ == 0) CloseFile();
  mutex_->Unlock();
  return depth_;
}

LONG COutputErrorLogIO::WritePiece(const char16_t* text) {
  std::string bytes;
  try {
    bytes = Common::AnsiPiece(text);
  } catch (...) {
    return 0;
  }
  DWORD written = 0;
  if (!bytes.empty() && !WriteFile(file_, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
    written = 0;
  // Counts bytes written after conversion, not characters of the text.
  return static_cast<LONG>(written);
}

LONG COutputErrorLogIO::Write(const char16_t* text) {
  if (!mutex_) return 0;
  mutex_->Lock();
  Lock();
  LONG n = IsOpen() ? WritePiece(text) : 0;
  Unlock();
  mutex_->Unlock();
  return n;
}

LONG COutputErrorLogIO::WriteLine(const char16_t* text) {
  if (!mutex_) return 0;
  mutex_->Lock();
  Lock();
  LONG n = 0;
  if (IsOpen()) {
    n = WritePiece(text);
    n += WritePiece(u"\r\n");
  }
  Unlock();
  mutex_->Unlock();
  return n;
}

bool COutputErrorLogIO::OpenFile() {
  if (IsOpen()) return true;
  if (path_.empty()) return false;
  // Share mode 0 keeps other openers out while the file is held.
  file_ = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_ALWAYS,
                      FILE_FLAG_SEQUENTIAL_SCAN | FILE_ATTRIBUTE_NORMAL, nullptr);
  if (!IsOpen()) {
    file_ = INVALID_HANDLE_VALUE;
    return false;
  }
  LARGE_INTEGER zero{};
  SetFilePointerEx(file_, zero, nullptr, FILE_END);
  return true;
}

void COutputErrorLogIO::CloseFile() {
  if (!IsOpen()) {
    file_ = INVALID_HANDLE_VALUE;
    return;
  }
  // The whole 64-bit size: a file past 4 GiB must not pass for a small one.
  LARGE_INTEGER size{};
  ULONGLONG bytes = GetFileSizeEx(file_, &size) ? static_cast<ULONGLONG>(size.QuadPart) : 0;
  // A file exactly at the limit stays: with 10485760 the step is taken from 10485761 bytes on.
  bool over = bytes > maximumSize_;
  if (over && trim_) Trim(bytes);
  // Closed before the move, since a handle opened without sharing would block the rename.
  CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
  if (over && !trim_ && GetFileAttributesW(path_.c_str()) != INVALID_FILE_ATTRIBUTES) {
    try {
      std::u16string backup = path_ + u".bak";
      SetFileAttributesW(backup.c_str(), FILE_ATTRIBUTE_NORMAL);
      // MoveFileExW is called without a replace flag, so an older backup has to go first; its
      // attributes are reset above because a read-only file cannot be deleted.
      DeleteFileW(backup.c_str());
      MoveFileExW(path_.c_str(), backup.c_str(), 0);
    } catch (...) {
      // No room for the backup name: the file grows until a later close succeeds.
    }
  }
}

void COutputErrorLogIO::Trim(ULONGLONG size) {
  if (size > SIZE_MAX) return;
  std::vector<unsigned char> data;
  try {
    data.resize(static_cast<size_t>(size));
  } catch (...) {
    return;
  }
  LARGE_INTEGER zero{};
  if (!SetFilePointerEx(file_, zero, nullptr, FILE_BEGIN)) return;
  size_t have = 0;
  while (have < data.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(data.size() - have, 1u << 30));
    DWORD got = 0;
    if (!ReadFile(file_, data.data() + have, chunk, &got, nullptr) || got == 0) break;
    have += got;
  }
  if (have != data.size()) return;  // a short read: leave the file as it is

  // Drop whole lines (ended by CR LF) from the front while the rest is over the limit.
  // UTF-8 has no double-byte lead bytes, so a line is scanned byte by byte.
  size_t n = data.size(), pos = 0;
  // With a limit of 10 and three lines of 6 bytes, the rest shrinks from 18 to 12 to 6, and the
  // last line is kept. The guard of 4 keeps the look at pos + 1 inside the data.
  while (n - pos > maximumSize_ && n - pos > 4) {
    while (n - pos > 4) {
      if (data[pos] == '\r' && data[pos + 1] == '\n') {
        pos += 2;
        break;
      }
      ++pos;
    }
  }
  size_t remaining = n - pos;
  SetFilePointerEx(file_, zero, nullptr, FILE_BEGIN);
  if (remaining > 4) {
    size_t done = 0;
    while (done < remaining) {
      DWORD chunk = static_cast<DWORD>(std::min<size_t>(remaining - done, 1u << 30));
      DWORD wrote = 0;
      if (!WriteFile(file_, data.data() + pos + done, chunk, &wrote, nullptr) || wrote == 0) break;
      done += wrote;
    }
  }
  // Cuts the file where writing stopped. With 4 bytes or fewer remaining nothing was written, so
  // the file ends up empty.
  SetEndOfFile(file_);
}

}  // namespace vnLogSys
