/*
 * Carries out the platform's file calls with POSIX and Linux system calls. CreateFileW turns a
 * name into a native path, opens it, checks what was opened and puts the descriptor, wrapped in a
 * FileObject, into the handle table. Calls that take a handle get that object back through
 * FindFile; the shared pointer they hold keeps the descriptor open even if another thread closes
 * the handle meanwhile. The file position lives in the descriptor, so reads, writes, seeks and
 * SetEndOfFile on one handle affect one another and threads sharing it must put them in order.
 * Calls that take a name work on the path directly, and system errors are translated into the
 * platform's last error.
 */
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <memory>
#include <string>

#include "compat/kernel/confined_root.h"
#include "compat/kernel/file_object.h"
#include "compat/kernel/files.h"
#include "compat/kernel/kernel_internal.h"

namespace compat::kernel_detail {

// Runs when the last shared pointer goes, which may be after CloseHandle if another call is still
// using the object. The descriptor is closed first, then the name is removed if deletion was asked
// for.
FileObject::~FileObject() {
  if (fd >= 0) ::close(fd);
  if (!deleteOnClose.empty()) ::unlink(deleteOnClose.c_str());
}

namespace {

// The system says ENOENT both for a missing file and a missing folder on its way; the
// platform tells the two apart.
DWORD MissingPathError(const std::string& path) {
  // For "/a/b/c.txt" the folder looked at is "/a/b": if it is missing or is no folder the path is
  // at fault, otherwise just the file. A name without a slash, or directly under "/", has no
  // folder that could be missing.
  auto slash = path.find_last_of('/');
  if (slash == std::string::npos || slash == 0) return ERROR_FILE_NOT_FOUND;
  struct stat st;
  std::string parent = path.substr(0, slash);
  if (::stat(parent.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ERROR_PATH_NOT_FOUND;
  return ERROR_FILE_NOT_FOUND;
}

// Takes the error as a value because the stat in MissingPathError may overwrite errno.
BOOL FailForPath(const std::string& path, int error) {
  return Fail(error == ENOENT ? MissingPathError(path) : Win32ErrorFromErrno(error));
}

// A signal can interrupt an open that has to wait; that is no failure, so it is tried again. Any
// other error stays in errno for the caller.
int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// Null when no file is found; the callers then return their failure value without setting an error
// of their own.
std::shared_ptr<FileObject> FindFile(HANDLE file) { return FindHandleAs<FileObject>(file); }

// Opens a path; one inside a confined root only beneath that root's folder.
struct PathOpener {
  // Looks the root up once, so that repeated opens and the error report agree on whether the path
  // is confined.
  explicit PathOpener(const std::string& path) : path(path), confined(FindConfinedRoot(path)) {}
  int Open(int flags, mode_t mode) const {
    return confined.root ? OpenBeneath(*confined.root, confined.relative, flags, mode)
                         : OpenRetrying(path.c_str(), flags, mode);
  }
  // A link or a climb out of the root is refused, not unresolvable.
  BOOL FailWith(int error) const {
    if (confined.root && (error == ELOOP || error == EXDEV)) return Fail(ERROR_ACCESS_DENIED);
    return FailForPath(path, error);
  }
  // A reference, not a copy: the string must outlive the opener.
  const std::string& path;
  ConfinedPath confined;
};

}  // namespace

}  // namespace compat::kernel_detail

using namespace compat::kernel_detail;

HANDLE CreateFileW(LPCWSTR fileName, DWORD desiredAccess, DWORD /*shareMode*/,
                   LPSECURITY_ATTRIBUTES /*security*/, DWORD creationDisposition, DWORD flagsAndAttributes,
                   HANDLE /*templateFile*/) {
  auto path = NativePath(fileName);
  if (!path) return INVALID_HANDLE_VALUE;
  const bool read = (desiredAccess & GENERIC_READ) != 0;
  const bool write = (desiredAccess & GENERIC_WRITE) != 0;

  // O_NONBLOCK keeps the open of a FIFO from waiting for its other end, since the file type is
  // checked only after opening. O_NOCTTY keeps a terminal from becoming the controlling one, and
  // O_CLOEXEC keeps the descriptor out of programs started later.
  int base = O_CLOEXEC | O_NONBLOCK | O_NOCTTY;
  if (read && write)
    base |= O_RDWR;
  else if (write)
    base |= O_WRONLY;
  else
    base |= O_RDONLY;

  bool create = false, exclusive = false, truncate = false;
  switch (creationDisposition) {
    case CREATE_NEW:
      create = exclusive = true;
      break;
    case CREATE_ALWAYS:
      create = truncate = true;
      break;
    case OPEN_EXISTING:
      break;
    case OPEN_ALWAYS:
      create = true;
      break;
    case TRUNCATE_EXISTING:
      truncate = true;
      break;
    default:
      Fail(ERROR_INVALID_PARAMETER);
      return INVALID_HANDLE_VALUE;
  }
  // Emptying a file changes its data, so CREATE_ALWAYS and TRUNCATE_EXISTING need GENERIC_WRITE.
  // Checked before the open, so that a refused call leaves the file as it was.
  if (truncate && !write) {
    Fail(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Without data access only attributes and size are wanted: a path descriptor opens
  // anything without side effects.
  if (!read && !write && !create) base = O_PATH | O_CLOEXEC;

  // Applies to a newly made file only, and the umask narrows it. With 0444 the descriptor that
  // creates the file can still write to it; later opens meet the read-only mode.
  const mode_t mode = (flagsAndAttributes & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  bool existed = false;
  int fd = -1;
  const PathOpener opener(*path);
  if (create) {
    // Tell a new file from an existing one without a race: try to make it first.
    for (;;) {
      // With O_EXCL the system itself decides: success means the file is new, EEXIST that the name
      // was taken. CREATE_NEW stops at EEXIST, while the other two go on to open what is there.
      fd = opener.Open(base | O_CREAT | O_EXCL, mode);
      if (fd >= 0 || errno != EEXIST || exclusive) break;
      // No O_CREAT here, so the mode is unused. Only this open truncates, as a file just made is
      // empty already.
      fd = opener.Open(base | (truncate ? O_TRUNC : 0), 0);
      if (fd >= 0) {
        existed = true;
        break;
      }
      if (errno != ENOENT) break;  // removed in between: try to create it again
    }
  } else {
    fd = opener.Open(base | (truncate ? O_TRUNC : 0), 0);
  }
  if (fd < 0) {
    // Must come straight after the open, while errno is still the one it left.
    opener.FailWith(errno);
    return INVALID_HANDLE_VALUE;
  }

  // Asks the descriptor rather than the path, so the object checked is the one handed out even if
  // the name has been replaced since. Write-only opens may pass with something other than a
  // regular file, such as a device for output.
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    // Saved first, as close may change errno.
    int error = errno;
    ::close(fd);
    Fail(Win32ErrorFromErrno(error));
    return INVALID_HANDLE_VALUE;
  }
  // Folders are never files here, and only regular files are read: a FIFO, socket or
  // device named as an input must not feed or stall the reader.
  if (S_ISDIR(st.st_mode) || (!S_ISREG(st.st_mode) && !(write && !read))) {
    ::close(fd);
    Fail(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }

  auto file = std::make_shared<FileObject>();
  file->fd = fd;
  file->canRead = read;
  file->canWrite = write;
  // Set only once the checks have passed: an open that fails above must not delete the file.
  if (flagsAndAttributes & FILE_FLAG_DELETE_ON_CLOSE) file->deleteOnClose = *path;
  HANDLE handle = AddHandle(std::move(file));
  // Success also sets the last error: after CREATE_ALWAYS or OPEN_ALWAYS it is how the caller
  // learns that the file was there before.
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

namespace {

// Moves the whole count through io (read or write) unless the system says otherwise; a
// read stops early only at the end of the file.
template <class Io>
BOOL Transfer(FileObject& f, char* data, DWORD count, LPDWORD done, Io io) {
  // Counts what has been moved, so a short transfer goes on where it stopped: of 10 bytes, a first
  // call moving 4 leaves a second one for 6 at data + 4. It is reported even on failure, so the
  // caller knows how much went through before the error.
  DWORD moved = 0;
  BOOL ok = TRUE;
  while (moved < count) {
    ssize_t n = io(f.fd, data + moved, count - moved);
    if (n < 0) {
      if (errno == EINTR) continue;
      ok = FailFromErrno();
      break;
    }
    // Zero bytes means the end of the file for a read. That is success with a smaller count, not
    // an error, and going on would loop forever.
    if (n == 0) break;
    moved += static_cast<DWORD>(n);
  }
  if (done) *done = moved;
  return ok;
}

}  // namespace

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, LPDWORD read, LPOVERLAPPED overlapped) {
  // Cleared before any check, so an early failure reports 0 bytes instead of leaving the caller's
  // old value.
  if (read) *read = 0;
  auto f = FindFile(file);
  if (!f) return FALSE;
  if (overlapped) return Fail(ERROR_INVALID_PARAMETER);
  if (!f->canRead) return Fail(ERROR_ACCESS_DENIED);
  // A null buffer is accepted when nothing is to be moved.
  if (toRead && !buffer) return Fail(ERROR_NOACCESS);
  return Transfer(*f, static_cast<char*>(buffer), toRead, read,
                  [](int fd, char* p, size_t n) { return ::read(fd, p, n); });
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, LPDWORD written, LPOVERLAPPED overlapped) {
  if (written) *written = 0;
  auto f = FindFile(file);
  if (!f) return FALSE;
  if (overlapped) return Fail(ERROR_INVALID_PARAMETER);
  if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (toWrite && !buffer) return Fail(ERROR_NOACCESS);
  // The const is cast away only because Transfer has one signature for both directions; write does
  // not change the buffer.
  return Transfer(*f, static_cast<char*>(const_cast<void*>(buffer)), toWrite, written,
                  [](int fd, char* p, size_t n) { return ::write(fd, p, n); });
}

namespace {

// Moves to origin + distance; the new position, or -1 with the last error set.
int64_t Seek(FileObject& f, int64_t distance, DWORD moveMethod) {
  int64_t origin;
  switch (moveMethod) {
    case FILE_BEGIN:
      origin = 0;
      break;
    case FILE_CURRENT:
      // Moving by 0 just reads the current position.
      origin = ::lseek(f.fd, 0, SEEK_CUR);
      break;
    case FILE_END: {
      struct stat st;
      // The size comes from fstat, not from a seek to the end, so the position stays put until the
      // target has been checked.
      origin = ::fstat(f.fd, &st) == 0 ? st.st_size : -1;
      break;
    }
    default:
      Fail(ERROR_INVALID_PARAMETER);
      return -1;
  }
  if (origin < 0) {
    FailFromErrno();
    return -1;
  }
  int64_t target;
  // Guards the sum against signed overflow, which would be undefined. From origin 100, a distance
  // of -150 gives -50 and is refused below; in both cases the position has not moved. A target
  // past the end is allowed.
  if (__builtin_add_overflow(origin, distance, &target)) {
    Fail(ERROR_INVALID_PARAMETER);
    return -1;
  }
  if (target < 0) {
    Fail(ERROR_NEGATIVE_SEEK);
    return -1;
  }
  if (::lseek(f.fd, target, SEEK_SET) < 0) {
    FailFromErrno();
    return -1;
  }
  return target;
}

}  // namespace

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD moveMethod) {
  auto f = FindFile(file);
  if (!f) return INVALID_SET_FILE_POINTER;
  // Both halves go through unsigned 32-bit types, so that a negative low half does not spill its
  // sign into the high one. High 1 with low 0x80000000 gives 6442450944, and high -1 with low -10
  // gives -10. Without a high part the distance is simply sign-extended.
  int64_t move =
      distanceHigh
          ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                 static_cast<uint32_t>(distance))
          : static_cast<int64_t>(distance);
  if (!distanceHigh) {
    // Without a high part the result must fit 32 bits; check before moving.
    int64_t before = ::lseek(f->fd, 0, SEEK_CUR);
    int64_t target = Seek(*f, move, moveMethod);
    if (target < 0) return INVALID_SET_FILE_POINTER;
    // The largest position allowed is 4294967294: one more would be 0xFFFFFFFF, the same value as
    // INVALID_SET_FILE_POINTER.
    if (target > static_cast<int64_t>(UINT32_MAX) - 1) {
      // Seek has already moved the position by now, so it is put back and the refused call leaves
      // it where it was.
      if (before >= 0) ::lseek(f->fd, before, SEEK_SET);
      Fail(ERROR_INVALID_PARAMETER);
      return INVALID_SET_FILE_POINTER;
    }
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(target);
  }
  // With a high part the whole 64-bit result can be returned, so no upper limit is checked; on
  // failure *distanceHigh keeps its input.
  int64_t target = Seek(*f, move, moveMethod);
  if (target < 0) return INVALID_SET_FILE_POINTER;
  *distanceHigh = static_cast<LONG>(static_cast<uint64_t>(target) >> 32);
  // A low part of 0xFFFFFFFF is a valid position: the cleared error says so.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(target);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, PLARGE_INTEGER newPosition, DWORD moveMethod) {
  auto f = FindFile(file);
  if (!f) return FALSE;
  int64_t target = Seek(*f, distance.QuadPart, moveMethod);
  if (target < 0) return FALSE;
  if (newPosition) newPosition->QuadPart = target;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD sizeHigh) {
  auto f = FindFile(file);
  if (!f) return INVALID_FILE_SIZE;
  struct stat st;
  if (::fstat(f->fd, &st) != 0) {
    FailFromErrno();
    return INVALID_FILE_SIZE;
  }
  uint64_t size = static_cast<uint64_t>(st.st_size);
  // A size of 5368709120 bytes splits into high 1 and low 1073741824.
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(size >> 32);
  // A low half of 0xFFFFFFFF looks like INVALID_FILE_SIZE; the cleared error tells the caller that
  // it is a real size.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size);
}

BOOL GetFileSizeEx(HANDLE file, PLARGE_INTEGER size) {
  auto f = FindFile(file);
  if (!f) return FALSE;
  if (!size) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return FailFromErrno();
  size->QuadPart = st.st_size;
  return TRUE;
}

// Cuts or extends the file to the current position, which itself does not move. In a 100-byte
// file, position 10 leaves 10 bytes, and position 200 adds 100 zero bytes.
BOOL SetEndOfFile(HANDLE file) {
  auto f = FindFile(file);
  if (!f) return FALSE;
  if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
  off_t position = ::lseek(f->fd, 0, SEEK_CUR);
  if (position < 0 || ::ftruncate(f->fd, position) != 0) return FailFromErrno();
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = FindFile(file);
  if (!f) return FALSE;
  if (!f->canWrite) return Fail(ERROR_ACCESS_DENIED);
  if (::fsync(f->fd) != 0 && errno != EINVAL) return FailFromErrno();  // EINVAL: nothing to sync
  return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
  auto f = FindFile(file);
  if (!f) return FALSE;
  struct statx sx;
  // The empty path with AT_EMPTY_PATH asks about the descriptor itself, so a rename or deletion
  // since the open does not matter.
  if (::statx(f->fd, "", AT_EMPTY_PATH, STATX_BTIME | STATX_ATIME | STATX_MTIME, &sx) != 0)
    return FailFromErrno();
  auto convert = [](const struct statx_timestamp& t) {
    return ToFileTime(FileTimeFromUnix(t.tv_sec, t.tv_nsec));
  };
  // Not every file system records a creation time; stx_mask says whether it was filled in, and the
  // last write time takes its place when it was not.
  if (creation) *creation = convert((sx.stx_mask & STATX_BTIME) ? sx.stx_btime : sx.stx_mtime);
  if (lastAccess) *lastAccess = convert(sx.stx_atime);
  if (lastWrite) *lastWrite = convert(sx.stx_mtime);
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR fileName) {
  auto path = NativePath(fileName);
  if (!path) return FALSE;
  // Removes the name only: handles still open on the file keep working until they are closed.
  if (::unlink(path->c_str()) != 0) return FailForPath(*path, errno);
  return TRUE;
}

BOOL MoveFileExW(LPCWSTR existingName, LPCWSTR newName, DWORD flags) {
  // Flags that are not carried out here are refused before anything is touched.
  if (flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) return Fail(ERROR_INVALID_PARAMETER);
  auto from = NativePath(existingName);
  if (!from) return FALSE;
  auto to = NativePath(newName);
  if (!to) return FALSE;
  if (flags & MOVEFILE_REPLACE_EXISTING) {
    if (::rename(from->c_str(), to->c_str()) != 0) return FailForPath(*from, errno);
    return TRUE;
  }
  // The check for an existing target and the rename are one step in the system, so no file made in
  // between can be overwritten.
  if (::renameat2(AT_FDCWD, from->c_str(), AT_FDCWD, to->c_str(), RENAME_NOREPLACE) == 0) return TRUE;
  if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  // EINVAL is taken as a file system that does not know RENAME_NOREPLACE, and leads on to the hard
  // link; other errors are final.
  if (errno != EINVAL) return FailForPath(*from, errno);
  // The file system cannot refuse to replace by itself: a hard link can, for files.
  if (::link(from->c_str(), to->c_str()) == 0) {
    ::unlink(from->c_str());
    return TRUE;
  }
  // link never replaces an existing name, so this fallback reports a taken target just as the
  // rename above does.
  if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
  return FailForPath(*from, errno);
}

BOOL CreateDirectoryW(LPCWSTR pathName, LPSECURITY_ATTRIBUTES /*security*/) {
  auto path = NativePath(pathName);
  if (!path) return FALSE;
  if (::mkdir(path->c_str(), 0777) != 0) {
    if (errno == EEXIST) return Fail(ERROR_ALREADY_EXISTS);
    // For mkdir, ENOENT is about a folder on the way, never the new one, so MissingPathError need
    // not be asked.
    if (errno == ENOENT) return Fail(ERROR_PATH_NOT_FOUND);
    return FailFromErrno();
  }
  return TRUE;
}

DWORD GetFileAttributesW(LPCWSTR fileName) {
  auto path = NativePath(fileName);
  if (!path) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) {
    FailForPath(*path, errno);
    return INVALID_FILE_ATTRIBUTES;
  }
  if (S_ISDIR(st.st_mode)) return FILE_ATTRIBUTE_DIRECTORY;
  // Judged by the owner's write bit alone, the bit SetFileAttributesW restores; it does not tell
  // whether this process may write.
  return (st.st_mode & S_IWUSR) ? FILE_ATTRIBUTE_NORMAL : FILE_ATTRIBUTE_READONLY;
}

BOOL SetFileAttributesW(LPCWSTR fileName, DWORD attributes) {
  auto path = NativePath(fileName);
  if (!path) return FALSE;
  if (attributes == INVALID_FILE_ATTRIBUTES) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::stat(path->c_str(), &st) != 0) return FailForPath(*path, errno);
  mode_t mode = st.st_mode & 07777;
  // Only the read-only attribute has an effect. Setting it clears the write bits of all, 0666 to
  // 0444; clearing it gives write back to the owner alone, 0444 to 0644.
  mode_t wanted = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~mode_t{0222}) : (mode | S_IWUSR);
  // No chmod when the mode is right already, so a file whose mode the caller may not change still
  // succeeds.
  if (wanted != mode && ::chmod(path->c_str(), wanted) != 0) return FailFromErrno();
  return TRUE;
}

BOOL GetFileIdentity(HANDLE file, FILE_IDENTITY* identity) {
  auto f = FindFile(file);
  if (!f) return FALSE;
  if (!identity) return Fail(ERROR_INVALID_PARAMETER);
  struct stat st;
  if (::fstat(f->fd, &st) != 0) return FailFromErrno();
  // Device and inode identify the file whatever name it was opened by.
  identity->device = static_cast<ULONGLONG>(st.st_dev);
  identity->inode = static_cast<ULONGLONG>(st.st_ino);
  identity->size = static_cast<ULONGLONG>(st.st_size);
  // One count of nanoseconds since 1970: 2 s and 5 ns become 2000000005. The cast makes the
  // product 64 bits wide.
  identity->modifiedNs = static_cast<LONGLONG>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  identity->changedNs = static_cast<LONGLONG>(st.st_ctim.tv_sec) * 1000000000 + st.st_ctim.tv_nsec;
  return TRUE;
}

BOOL compat::ListFolderEntries(const std::string& folder, std::vector<FolderEntry>* entries) {
  // `entries` must not be null. After a failure part way through, it holds the entries read so
  // far.
  entries->clear();
  const std::unique_ptr<DIR, int (*)(DIR*)> dir(::opendir(folder.c_str()), ::closedir);
  if (!dir) return Fail(Win32ErrorFromErrno(errno));
  for (;;) {
    // readdir returns null both at the end and on an error, and only errno tells them apart. It is
    // cleared on each round because the calls in the loop body may leave a value behind, which
    // would turn a normal end into a failure.
    errno = 0;
    const dirent* e = ::readdir(dir.get());
    if (!e) break;
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    unsigned char type = e->d_type;
    // Some file systems do not give the type with the name, so it is looked up. Links are not
    // followed, to be reported as links like the others; if the lookup fails the entry is listed
    // as kOther.
    if (type == DT_UNKNOWN) {
      struct stat st;
      if (::fstatat(::dirfd(dir.get()), e->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0)
        type = S_ISREG(st.st_mode) ? DT_REG : S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : 0;
    }
    const FolderEntry::Kind kind = type == DT_REG   ? FolderEntry::Kind::kFile
                                   : type == DT_DIR ? FolderEntry::Kind::kFolder
                                   : type == DT_LNK ? FolderEntry::Kind::kLink
                                                    : FolderEntry::Kind::kOther;
    // Copies the name, as the view points into the entry that the next readdir may overwrite.
    entries->push_back({std::string(name), kind});
  }
  if (errno != 0) return Fail(Win32ErrorFromErrno(errno));
  SetLastError(ERROR_SUCCESS);
  return TRUE;
}
