// Critical sections and threading models of the class library.
#pragma once

#include <mutex>
#include <new>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"

// A recursive lock. Init makes it usable; Term ends it.
class CComCriticalSection {
 public:
  CComCriticalSection() noexcept = default;
  CComCriticalSection(const CComCriticalSection&) = delete;
  CComCriticalSection& operator=(const CComCriticalSection&) = delete;
  ~CComCriticalSection() { Term(); }

  HRESULT Lock() {
    if (!mutex_) return E_UNEXPECTED;
    mutex_->lock();
    return S_OK;
  }
  HRESULT Unlock() {
    if (!mutex_) return E_UNEXPECTED;
    mutex_->unlock();
    return S_OK;
  }
  HRESULT Init() noexcept {
    if (!mutex_) mutex_ = new (std::nothrow) std::recursive_mutex;
    return mutex_ ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT Term() noexcept {
    delete mutex_;
    mutex_ = nullptr;
    return S_OK;
  }

 private:
  std::recursive_mutex* mutex_ = nullptr;
};

// Made usable when constructed. A failure to do so is what Init reports.
class CComAutoCriticalSection : public CComCriticalSection {
 public:
  CComAutoCriticalSection() { CComCriticalSection::Init(); }
};

// Made usable by Init, ended when destroyed.
class CComSafeDeleteCriticalSection : public CComCriticalSection {};

class CComAutoDeleteCriticalSection : public CComSafeDeleteCriticalSection {};

class CComFakeCriticalSection {
 public:
  HRESULT Lock() { return S_OK; }
  HRESULT Unlock() { return S_OK; }
  HRESULT Init() { return S_OK; }
  HRESULT Term() { return S_OK; }
};

// Holds a lock for its scope.
template <class TLock>
class CComCritSecLock {
 public:
  explicit CComCritSecLock(TLock& cs, bool bInitialLock = true) : cs_(cs), locked_(false) {
    if (bInitialLock) Lock();
  }
  ~CComCritSecLock() {
    if (locked_) Unlock();
  }
  CComCritSecLock(const CComCritSecLock&) = delete;
  CComCritSecLock& operator=(const CComCritSecLock&) = delete;
  HRESULT Lock() {
    HRESULT hr = cs_.Lock();
    if (SUCCEEDED(hr)) locked_ = true;
    return hr;
  }
  void Unlock() {
    cs_.Unlock();
    locked_ = false;
  }

 private:
  TLock& cs_;
  bool locked_;
};

class CComMultiThreadModelNoCS {
 public:
  static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(InterlockedIncrement(p)); }
  static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(InterlockedDecrement(p)); }
  typedef CComFakeCriticalSection AutoCriticalSection;
  typedef CComFakeCriticalSection AutoDeleteCriticalSection;
  typedef CComFakeCriticalSection CriticalSection;
  typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

class CComMultiThreadModel {
 public:
  static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(InterlockedIncrement(p)); }
  static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(InterlockedDecrement(p)); }
  typedef CComAutoCriticalSection AutoCriticalSection;
  typedef CComAutoDeleteCriticalSection AutoDeleteCriticalSection;
  typedef CComCriticalSection CriticalSection;
  typedef CComMultiThreadModelNoCS ThreadModelNoCS;
};

// Counts without interlocked operations: for objects used by one thread at a time.
class CComSingleThreadModel {
 public:
  static ULONG Increment(LONG* p) noexcept { return static_cast<ULONG>(++(*p)); }
  static ULONG Decrement(LONG* p) noexcept { return static_cast<ULONG>(--(*p)); }
  typedef CComFakeCriticalSection AutoCriticalSection;
  typedef CComFakeCriticalSection AutoDeleteCriticalSection;
  typedef CComFakeCriticalSection CriticalSection;
  typedef CComSingleThreadModel ThreadModelNoCS;
};

// Objects default to single-threaded counting; the library's own shared state is
// multi-threaded.
typedef CComSingleThreadModel CComObjectThreadModel;
typedef CComMultiThreadModel CComGlobalsThreadModel;
