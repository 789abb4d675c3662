// Process and thread identity and accounting.
#pragma once

#include "compat/base/types.h"
#include "compat/kernel/handles.h"
#include "compat/kernel/systime.h"

DWORD GetCurrentProcessId();
// The system's thread id, unique among the live threads of the machine.
DWORD GetCurrentThreadId();

// Only the current process (GetCurrentProcess) can be asked. The creation time comes
// from the process's start time after boot; the exit time of a running process is 0.
BOOL GetProcessTimes(HANDLE process, LPFILETIME creationTime, LPFILETIME exitTime, LPFILETIME kernelTime,
                     LPFILETIME userTime);
