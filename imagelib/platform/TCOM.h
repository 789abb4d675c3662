// Per-thread COM use for the library's shell classes: a counted initialisation per thread,
// a per-thread cache of the shell's allocator and desktop folder, and creation of an object
// straight from a library file without registration.
#pragma once

#include "compat/base/types.h"
#include "compat/com/com.h"
#include "compat/shell/shell_folder.h"

class TCOM {
 public:
  // The record of one thread, zero-filled when made.
  struct com_data {
    int32_t initCount;
    IMalloc* malloc;
    IShellFolder* desktopFolder;
    BOOL comInitialized;
  };

  // Give 1, or 0 when the thread's record cannot be had. Only the first Initialize of a
  // thread initialises COM; the Uninitialize that brings the count back to 0 undoes it
  // (when it was done) and frees the thread's record.
  static int Initialize(bool multiThreaded);
  static int Uninitialize();
  // The thread's cached allocator; the cache keeps the reference, the caller does not
  // release it. Null when the record cannot be had.
  static IMalloc* GetMalloc();
  // The thread's cached desktop folder, on the same terms.
  static IShellFolder* GetDesktopFolder();
  // Asks the library itself for the class first; the library then stays loaded until
  // FreeLoadedModules. Falls back to CoCreateInstance.
  static HRESULT CreateInstance(const char16_t* dllPath, REFCLSID clsid, IUnknown* outer, DWORD context,
                                REFIID iid, void** object);
  static void FreeLoadedModules();

  // For tests: how many threads hold a record.
  static size_t GetRecordCount();
};

// Initialises COM on the calling thread for the object's lifetime.
class TCOMMonitor {
 public:
  explicit TCOMMonitor(bool multiThreaded = true) { TCOM::Initialize(multiThreaded); }
  TCOMMonitor(const TCOMMonitor&) = delete;
  TCOMMonitor& operator=(const TCOMMonitor&) = delete;
  virtual ~TCOMMonitor() { TCOM::Uninitialize(); }
};
