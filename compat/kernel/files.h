// Files over POSIX descriptors. Names are strict UTF-16 (a lone surrogate fails the call)
// and use '/' as the separator. Share modes are accepted but not enforced: the system
// has no mandatory sharing, and writers that must not interleave use a named mutex.
#pragma once

#include <string>
#include <vector>

#include "compat/base/types.h"
#include "compat/kernel/handles.h"
#include "compat/kernel/systime.h"

inline constexpr DWORD GENERIC_READ = 0x80000000u;
inline constexpr DWORD GENERIC_WRITE = 0x40000000u;

inline constexpr DWORD FILE_SHARE_READ = 0x1;
inline constexpr DWORD FILE_SHARE_WRITE = 0x2;
inline constexpr DWORD FILE_SHARE_DELETE = 0x4;

inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x1;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x2;
inline constexpr DWORD FILE_ATTRIBUTE_SYSTEM = 0x4;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x10;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x20;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x80;
inline constexpr DWORD FILE_ATTRIBUTE_TEMPORARY = 0x100;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFFu;

inline constexpr DWORD FILE_FLAG_SEQUENTIAL_SCAN = 0x08000000u;
inline constexpr DWORD FILE_FLAG_RANDOM_ACCESS = 0x10000000u;
inline constexpr DWORD FILE_FLAG_DELETE_ON_CLOSE = 0x04000000u;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000u;

inline constexpr DWORD FILE_BEGIN = 0;
inline constexpr DWORD FILE_CURRENT = 1;
inline constexpr DWORD FILE_END = 2;
inline constexpr DWORD INVALID_SET_FILE_POINTER = 0xFFFFFFFFu;
inline constexpr DWORD INVALID_FILE_SIZE = 0xFFFFFFFFu;

inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

using PLARGE_INTEGER = LARGE_INTEGER*;
struct OVERLAPPED;
using LPOVERLAPPED = OVERLAPPED*;

// Access 0 opens for attributes and size only. Directories are refused, as is any file
// that is not a regular file unless it is opened for writing only; every open is
// non-blocking, so a FIFO can never hang the caller. OPEN_ALWAYS and CREATE_ALWAYS set
// ERROR_ALREADY_EXISTS when the file was there. FILE_FLAG_DELETE_ON_CLOSE removes the
// name when the last reference (handle or mapping) goes.
HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD shareMode, LPSECURITY_ATTRIBUTES security,
                   DWORD creationDisposition, DWORD flagsAndAttributes, HANDLE templateFile);

// Holds a folder open as a confined root and gives a handle to it; closing the handle ends
// it. While it lasts, CreateFileW resolves every path inside the folder (matched by its
// text, as given here or as the system resolved it) from the held folder: the rest of the
// path may hold no symbolic link and may not climb out with "..", so a file outside the
// folder is never opened, whatever is renamed meanwhile. What is refused that way fails
// with ERROR_ACCESS_DENIED. The innermost of nested roots holds a path.
HANDLE CreateConfinedRoot(LPCWSTR folder);

// Overlapped I/O is not supported: a non-null OVERLAPPED fails with ERROR_INVALID_PARAMETER.
BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped);
BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped);

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod);
BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod);
DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh);
BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size);
BOOL SetEndOfFile(HANDLE file);
BOOL FlushFileBuffers(HANDLE file);
// The creation time is the file system's birth time where it records one, else the
// last write time.
BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite);

BOOL DeleteFileW(LPCWSTR fileName);
BOOL MoveFileExW(LPCWSTR existingName, LPCWSTR newName, DWORD flags);
BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES security);

// What a file search gives for one file.
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes;
  FILETIME ftCreationTime;
  FILETIME ftLastAccessTime;
  FILETIME ftLastWriteTime;
  DWORD nFileSizeHigh;
  DWORD nFileSizeLow;
  DWORD dwReserved0;
  DWORD dwReserved1;
  WCHAR cFileName[MAX_PATH];
  WCHAR cAlternateFileName[14];
};
using LPWIN32_FIND_DATAW = WIN32_FIND_DATAW*;

// FILE_ATTRIBUTE_READONLY stands for a file without the owner's write permission.
DWORD GetFileAttributesW(LPCWSTR fileName);
BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes);

// What tells one state of a file from another: the same file unchanged gives the same
// record, and a write, a truncation or a replacement under the same name gives another.
struct FILE_IDENTITY {
  ULONGLONG device;
  ULONGLONG inode;
  ULONGLONG size;
  LONGLONG modifiedNs;  // last write, nanoseconds since 1970
  LONGLONG changedNs;   // last status change, nanoseconds since 1970
};
inline bool operator==(const FILE_IDENTITY& a, const FILE_IDENTITY& b) {
  return a.device == b.device && a.inode == b.inode && a.size == b.size && a.modifiedNs == b.modifiedNs &&
         a.changedNs == b.changedNs;
}
// Taken from the open file itself, so it describes what the handle reads.
BOOL GetFileIdentity(HANDLE file, FILE_IDENTITY* identity);

namespace compat {

// One entry of a folder as the file system lists it.
struct FolderEntry {
  enum class Kind { kFile, kFolder, kLink, kOther };
  std::string name;  // the bytes the file system holds, not always UTF-8
  Kind kind;         // of the entry itself: a link is not followed
};

// The entries of a folder (a UTF-8 path) but "." and "..", in the file system's order; FALSE
// with the last error set when it cannot be read. A shortage of memory throws std::bad_alloc
// from here rather than end the process, as the standard library's folder iterators do.
BOOL ListFolderEntries(const std::string& folder, std::vector<FolderEntry>* entries);

}  // namespace compat
