#include "logging/LibraryState.h"

#include <new>

#include "compat/kernel/kernel.h"
#include "logging/LogSysRegistry.h"

namespace vnLogSys {
namespace Common {

namespace {

struct LibraryState {
  CCriticalSection lock;
  HANDLE headerMutex = nullptr;
  CLogSysRegistry* registry = nullptr;

  ~LibraryState() {
    delete registry;
    // Closing it lets a later load in this process write the header again.
    if (headerMutex) CloseHandle(headerMutex);
  }
};

LibraryState& State() {
  static LibraryState state;
  return state;
}

}  // namespace

CCriticalSection& LibraryLock() { return State().lock; }

HANDLE& HeaderMutexHandle() { return State().headerMutex; }

CLogSysRegistry* Registry() {
  LibraryState& s = State();
  if (!s.registry) s.registry = new (std::nothrow) CLogSysRegistry;
  return s.registry;
}

}  // namespace Common
}  // namespace vnLogSys
