// Process and thread identity and accounting.
#pragma once

#include <string>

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

namespace compat {

// The user's home folder (UTF-8): $HOME, else the password database's entry; empty when
// neither is known. The registry store and the XDG user folders hang below it.
std::string UserHomeFolder();

}  // namespace compat
