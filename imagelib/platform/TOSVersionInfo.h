// The running operating system's platform, version, edition and service pack, read once
// per process.
#pragma once

#include "compat/base/types.h"

struct OSVERSIONINFOEXW;

struct TOSVersionInfo {
  enum : int32_t {
    kPlatformWin32s = 1,
    kPlatformWindows = 2,
    kPlatformNT = 4,
    kEditionWorkstation = 0x10000,
    kEditionServer = 0x20000,
  };

  TOSVersionInfo();
  ~TOSVersionInfo() = default;

  // Fills the record from a system answer; `extended` says whether the extended fields
  // (product type, service-pack numbers) are valid. Without them the edition comes from the
  // registry and the service pack from the record's text.
  void Set(const OSVERSIONINFOEXW& info, bool extended);

  int32_t platform = 0;
  int32_t majorVersion = 0;
  int32_t minorVersion = 0;
  int32_t build = 0;
  int32_t edition = 0;
  int32_t servicePackMajor = 0;
  int32_t servicePackMinor = 0;
};

// The process-wide record, built on the first call.
const TOSVersionInfo* GetOSVersionInfo();
