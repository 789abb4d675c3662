// Process-wide state of one loaded copy of the library: the library lock, the header
// mutex handle and the registry of log-system names. Created on first use, destroyed
// when the module unloads (a function-local static, so a reload starts afresh).
#pragma once

#include "compat/base/types.h"
#include "logging/CriticalSection.h"

namespace vnLogSys {

class CLogSysRegistry;

namespace Common {

// Serialises every error-log write and the registry. Recursive.
CCriticalSection& LibraryLock();

// The handle that marks that this copy of the library wrote the error-log header in this
// process; null until then. Used under the library lock.
HANDLE& HeaderMutexHandle();

// The registry, created on first use; null only when it cannot be allocated. Used under
// the library lock.
CLogSysRegistry* Registry();

}  // namespace Common
}  // namespace vnLogSys
