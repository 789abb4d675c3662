// A counting kernel semaphore.
#pragma once

#include "compat/base/types.h"
#include "imagelib/platform/TSyncObject.h"

class TSemaphore : public TSyncObject {
 public:
  // A semaphore that cannot be created leaves the handle null; Lock and Unlock then do nothing.
  TSemaphore(LONG initialCount, LONG maximumCount, const char16_t* name = nullptr);
  ~TSemaphore() override;

  void Lock() override;
  void Unlock() override;

  HANDLE GetHandle() const { return m_handle; }

 private:
  HANDLE m_handle;
};
