// Suppresses the popups for missing media for a scope and then puts the process's error mode
// back as it was.
#pragma once

#include "compat/kernel/drives.h"

class ErrorModeScope {
 public:
  ErrorModeScope() : m_old(SetErrorMode(SEM_FAILCRITICALERRORS)) {}
  ~ErrorModeScope() { SetErrorMode(m_old); }
  ErrorModeScope(const ErrorModeScope&) = delete;
  ErrorModeScope& operator=(const ErrorModeScope&) = delete;

 private:
  UINT m_old;
};
