// Critical sections, mutexes, semaphores and waits.
//
// Named mutexes are shared between processes: each name has a lock file, and holding the
// mutex holds an flock on it, which the system releases when the holder dies. The next
// owner then gets WAIT_ABANDONED, in this process or another. Within a process a name
// lives while a handle to it is open; CreateMutexW reports ERROR_ALREADY_EXISTS for a
// name that is open in this process (names open only in other processes are not seen).
// Semaphores are unnamed.
#pragma once

#include <cstdint>

#include "compat/base/types.h"
#include "compat/kernel/handles.h"

// Recursive, as on the original platform. The storage is opaque.
struct CRITICAL_SECTION {
  alignas(16) unsigned char opaque[64];
};
using LPCRITICAL_SECTION = CRITICAL_SECTION*;

void InitializeCriticalSection(LPCRITICAL_SECTION section);
void EnterCriticalSection(LPCRITICAL_SECTION section);
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
void LeaveCriticalSection(LPCRITICAL_SECTION section);
void DeleteCriticalSection(LPCRITICAL_SECTION section);

// A null or empty name makes an unnamed mutex. When the name exists, the initial-owner
// flag is ignored and a new handle to the same mutex is returned.
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES security, BOOL initialOwner, LPCWSTR name);
// Fails with ERROR_NOT_OWNER unless the calling thread owns the mutex.
BOOL ReleaseMutex(HANDLE mutex);

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES security, LONG initialCount, LONG maximumCount, LPCWSTR name);
// Fails with ERROR_TOO_MANY_POSTS when the count would pass the maximum.
BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

// WAIT_OBJECT_0, WAIT_ABANDONED (a mutex whose owner ended without releasing it; the
// caller owns it now), WAIT_TIMEOUT or WAIT_FAILED.
DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds);
