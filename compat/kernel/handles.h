// Kernel-object handles: one process-wide table holds files, file mappings, mutexes and
// semaphores; a handle that is not in it fails with ERROR_INVALID_HANDLE.
#pragma once

#include "compat/base/types.h"

struct SECURITY_ATTRIBUTES {
  DWORD nLength;
  LPVOID lpSecurityDescriptor;
  BOOL bInheritHandle;
};
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

BOOL CloseHandle(HANDLE object);

// The pseudo-handle of the calling process (never in the table; closing it does nothing).
HANDLE GetCurrentProcess();
