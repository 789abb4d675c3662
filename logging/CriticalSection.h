// A recursive in-process lock.
#pragma once

#include "compat/kernel/kernel.h"
#include "logging/Interfaces.h"

namespace vnLogSys {
namespace Common {

// A thread that already holds the lock can take it again, but each Lock needs its own Unlock
// before another thread gets in. Copying is disabled because a CRITICAL_SECTION must not be copied
// or moved once initialised.
class CCriticalSection final : public ILockObject {
 public:
  CCriticalSection() { InitializeCriticalSection(&section_); }
  ~CCriticalSection() { DeleteCriticalSection(&section_); }
  CCriticalSection(const CCriticalSection&) = delete;
  CCriticalSection& operator=(const CCriticalSection&) = delete;

  LONG Lock() override {
    EnterCriticalSection(&section_);
    return 1;
  }
  LONG Unlock() override {
    LeaveCriticalSection(&section_);
    return 0;
  }

 private:
  CRITICAL_SECTION section_;
};

// Holds an ILockObject for a scope.
class CAutoLock {
 public:
  explicit CAutoLock(ILockObject& lock) : lock_(lock) { lock_.Lock(); }
  ~CAutoLock() { lock_.Unlock(); }
  CAutoLock(const CAutoLock&) = delete;
  CAutoLock& operator=(const CAutoLock&) = delete;

 private:
  // Held by reference, so the lock object must outlive the guard.
  ILockObject& lock_;
};

}  // namespace Common
}  // namespace vnLogSys
