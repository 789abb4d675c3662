// Pieces shared by the kernel's sources; not part of the public headers.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/base/types.h"

namespace compat::kernel_detail {

struct KernelObject {
  virtual ~KernelObject() = default;
};

// Objects that WaitForSingleObject can wait on.
struct Waitable : KernelObject {
  virtual DWORD Wait(DWORD milliseconds) = 0;
};

HANDLE AddHandle(std::shared_ptr<KernelObject> object);
// Null when the handle is not in the table.
std::shared_ptr<KernelObject> FindHandle(HANDLE handle);

// Null, with ERROR_INVALID_HANDLE, unless the handle names an object of type T.
template <class T>
std::shared_ptr<T> FindHandleAs(HANDLE handle) {
  auto object = std::dynamic_pointer_cast<T>(FindHandle(handle));
  if (!object) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}

DWORD Win32ErrorFromErrno(int error);
// Set the last error (from errno, or the given code) and return FALSE.
BOOL FailFromErrno();
BOOL Fail(DWORD error);

// A file name in the system's encoding, or nothing with the last error set:
// ERROR_INVALID_PARAMETER for null, ERROR_PATH_NOT_FOUND for empty,
// ERROR_NO_UNICODE_TRANSLATION for text that is not valid UTF-16.
std::optional<std::string> NativePath(LPCWSTR name);

// The host program's path: the test override, else the executable.
std::string HostProgramPath();

// 100-ns intervals since 1601 from a time since 1970.
uint64_t FileTimeFromUnix(int64_t seconds, int64_t nanoseconds);
FILETIME ToFileTime(uint64_t ticks);
uint64_t FromFileTime(const FILETIME& time);

}  // namespace compat::kernel_detail
