/*
 * Turns POSIX failures into last-error codes and UTF-16 names into UTF-8 paths, for the other
 * kernel sources to share.
 */
#include <cerrno>

#include "compat/base/utf.h"
#include "compat/kernel/kernel_internal.h"

namespace compat::kernel_detail {

// Many errno values share one code, so the errno cannot be recovered from the result.
DWORD Win32ErrorFromErrno(int error) {
  switch (error) {
    case 0:
      return ERROR_SUCCESS;
    // The same errno comes when a folder on the way is missing; a caller that wants
    // ERROR_PATH_NOT_FOUND must test for ENOENT itself.
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
    case ETXTBSY:
      return ERROR_ACCESS_DENIED;
    case EEXIST:
      return ERROR_FILE_EXISTS;
    case EBADF:
      return ERROR_INVALID_HANDLE;
    case EMFILE:
    case ENFILE:
      return ERROR_TOO_MANY_OPEN_FILES;
    case ENOMEM:
      return ERROR_NOT_ENOUGH_MEMORY;
    case ENOSPC:
    case EDQUOT:
      return ERROR_DISK_FULL;
    case ENAMETOOLONG:
      return ERROR_FILENAME_EXCED_RANGE;
    case ENOTEMPTY:
      return ERROR_DIR_NOT_EMPTY;
    case EXDEV:
      return ERROR_NOT_SAME_DEVICE;
    case ELOOP:
      return ERROR_CANT_RESOLVE_FILENAME;
    case EFBIG:
      return ERROR_FILE_TOO_LARGE;
    case ESPIPE:
      return ERROR_SEEK_ON_DEVICE;
    case EPIPE:
      return ERROR_BROKEN_PIPE;
    case EAGAIN:
    case ENXIO:
      return ERROR_NOT_READY;
    case EBUSY:
      return ERROR_SHARING_VIOLATION;
    case EINVAL:
      return ERROR_INVALID_PARAMETER;
    case EOPNOTSUPP:
      return ERROR_NOT_SUPPORTED;
    case EIO:
      return ERROR_GEN_FAILURE;
    // An unlisted error still reads as a failure, never as ERROR_SUCCESS.
    default:
      return ERROR_GEN_FAILURE;
  }
}

// Call it straight after the failed call, before anything else can change errno.
BOOL FailFromErrno() { return Fail(Win32ErrorFromErrno(errno)); }

std::optional<std::string> NativePath(LPCWSTR name) {
  if (name == nullptr) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return std::nullopt;
  }
  if (name[0] == 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return std::nullopt;
  }
  // The strict conversion refuses a lone surrogate, where a lossy one could name a different file.
  auto path = Utf16ToUtf8Strict(name);
  if (!path) SetLastError(ERROR_NO_UNICODE_TRANSLATION);
  return path;
}

}  // namespace compat::kernel_detail
