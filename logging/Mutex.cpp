#include "logging/Mutex.h"

#include "compat/kernel/kernel.h"

namespace vnLogSys {
namespace Common {

CMutex::~CMutex() {
  if (handle_) {
    ReleaseMutex(handle_);
    CloseHandle(handle_);
  }
}

LONG CMutex::Lock() {
  if (count_++ == 0) {
    handle_ = CreateMutexW(nullptr, FALSE, name_.c_str());
    // Abandoned by a holder that died: the mutex is ours all the same.
    if (handle_) WaitForSingleObject(handle_, INFINITE);
  }
  return 1;
}

LONG CMutex::Unlock() {
  if (!handle_) return -1;
  if (count_-- == 1) {
    ReleaseMutex(handle_);
    CloseHandle(handle_);
    handle_ = nullptr;
  }
  return 0;
}

}  // namespace Common
}  // namespace vnLogSys
