// The scoped lock through which the library takes every lock, so that every exit path,
// unwinding included, unlocks.
#pragma once

#include "compat/base/platform.h"
#include "imagelib/platform/TSyncObject.h"

class TSingleLock {
 public:
  explicit TSingleLock(TSyncObject* object) : m_object(nullptr) {
    InterlockedExchangePointer(reinterpret_cast<void* volatile*>(&m_object), object);
    m_object->Lock();
  }
  explicit TSingleLock(TSyncObject& object) : TSingleLock(&object) {}
  TSingleLock(const TSingleLock&) = delete;
  TSingleLock& operator=(const TSingleLock&) = delete;
  ~TSingleLock() { m_object->Unlock(); }

 private:
  TSyncObject* m_object;
};
