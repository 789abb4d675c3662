// Process and thread identity and accounting.
#pragma once

#include <cstddef>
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

// Caps the memory allocator's arenas at `arenas` for the whole process, unless
// MALLOC_ARENA_MAX already names a number, which then holds. Each arena reserves 64 MiB of
// address space, and the allocator otherwise gives most new threads one of their own: a
// process of many short-lived threads under an address-space limit runs out of it long
// before it runs out of memory. Takes effect for arenas made after it: call it before any
// thread starts. False when the allocator refused the setting.
bool BoundAllocatorArenas(int arenas);

// Fixes the sizes from which the allocator maps a block of its own (given back to the system
// when freed) and above which it hands free heap back, unless the environment names either
// (MALLOC_MMAP_THRESHOLD_, MALLOC_TRIM_THRESHOLD_, or in GLIBC_TUNABLES), which then holds.
// Left to itself the allocator raises the first after every large free, so that later large
// buffers settle in the heap, where trimming cannot reach them. False when it refused.
bool BoundAllocatorThresholds(size_t mmapFrom, size_t trimAbove);

// Opens /dev/null on whichever of descriptors 0, 1 and 2 is closed, so that the next
// descriptor the process opens (a pipe, a socket) does not become its standard input or
// output and receive what is written there. Safe to call before any constructor of the
// process has run; a program calls it first of all. False when one stays closed.
bool OpenClosedStandardDescriptors() noexcept;

}  // namespace compat
