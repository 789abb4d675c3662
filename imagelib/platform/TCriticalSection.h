// A recursive in-process lock.
#pragma once

#include "compat/kernel/kernel.h"
#include "imagelib/platform/TSyncObject.h"

// Implements the TSyncObject interface with a critical section that lives as long as the object.
class TCriticalSection : public TSyncObject {
 public:
  TCriticalSection();
  ~TCriticalSection() override;

  void Lock() override;
  void Unlock() override;

 private:
  CRITICAL_SECTION m_section;
};
