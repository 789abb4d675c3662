// A kernel mutex, named (shared between processes) or unnamed.
#pragma once

#include "compat/base/types.h"
#include "imagelib/platform/TSyncObject.h"

class TMutex : public TSyncObject {
 public:
  // A null name makes an unnamed mutex. A mutex that cannot be created leaves the handle
  // null; Lock and Unlock then do nothing.
  explicit TMutex(BOOL initiallyOwned = FALSE, const char16_t* name = nullptr);
  ~TMutex() override;

  void Lock() override;
  void Unlock() override;

  HANDLE GetHandle() const { return m_handle; }

 private:
  HANDLE m_handle;
};
