// A named, cross-process mutex that is created at the outermost Lock and closed at the
// matching Unlock. The nesting count belongs to the object, not to a thread: one thread
// uses it at a time.
#pragma once

#include <string>

#include "compat/base/types.h"
#include "logging/Interfaces.h"

namespace vnLogSys {
namespace Common {

class CMutex final : public ILockObject {
 public:
  explicit CMutex(std::u16string name) : name_(std::move(name)) {}
  ~CMutex();
  CMutex(const CMutex&) = delete;
  CMutex& operator=(const CMutex&) = delete;

  // Always 1. When the mutex cannot be created the caller goes on without it.
  LONG Lock() override;
  // 0, or -1 when no handle is held (then the count is left as it is, so an object whose
  // mutex could not be created never tries again).
  LONG Unlock() override;

  const std::u16string& Name() const { return name_; }

 private:
  std::u16string name_;
  HANDLE handle_ = nullptr;
  LONG count_ = 0;
};

}  // namespace Common
}  // namespace vnLogSys
