/*
 * Asks GetVersionExW for the system's version and reduces the answer to the record's own platform
 * and edition codes. The constructor tries the extended structure first and the shorter one
 * second, then tells Set which of the two was filled. GetOSVersionInfo keeps one such record for
 * the process.
 */
#include "imagelib/platform/TOSVersionInfo.h"

#include <cstring>

#include "compat/base/text.h"
#include "compat/kernel/kernel.h"
#include "imagelib/platform/TRegistry.h"

TOSVersionInfo::TOSVersionInfo() {
  OSVERSIONINFOEXW info;
  std::memset(&info, 0, sizeof info);
  info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOEXW);
  bool extended = GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info)) != FALSE;
  if (!extended) {
    std::memset(&info, 0, sizeof info);
    info.dwOSVersionInfoSize = sizeof(OSVERSIONINFOW);
    // When both calls fail the fields keep their zeros, so a platform of 0 means not recognised.
    if (!GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&info))) return;
  }
  Set(info, extended);
}

void TOSVersionInfo::Set(const OSVERSIONINFOEXW& info, bool extended) {
  platform = majorVersion = minorVersion = build = edition = servicePackMajor = servicePackMinor = 0;
  switch (info.dwPlatformId) {
    case VER_PLATFORM_WIN32s:
      platform = kPlatformWin32s;
      return;
    case VER_PLATFORM_WIN32_WINDOWS:
      platform = kPlatformWindows;
      break;
    case VER_PLATFORM_WIN32_NT:
      platform = kPlatformNT;
      break;
    default:
      return;
  }
  majorVersion = static_cast<int32_t>(info.dwMajorVersion);
  minorVersion = static_cast<int32_t>(info.dwMinorVersion);
  // On Windows 9x the high word repeats the major and minor version: 0x040A08AE & 0xFFFF is
  // 0x08AE, build 2222.
  build = static_cast<int32_t>(info.dwBuildNumber & 0xFFFF);
  if (platform != kPlatformNT) return;

  if (extended) {
    // A product type other than these two leaves edition at 0.
    if (info.wProductType == VER_NT_WORKSTATION) edition = kEditionWorkstation;
    if (info.wProductType == VER_NT_SERVER) edition = kEditionServer;
    servicePackMajor = info.wServicePackMajor;
    servicePackMinor = info.wServicePackMinor;
    return;
  }

  TRegistry registry;
  if (SUCCEEDED(registry.OpenLocalMachine(u"SYSTEM\\CurrentControlSet\\Control\\ProductOptions"))) {
    if (const char16_t* type = registry.GetString(u"ProductType")) {
      if (compat::WStrEqualsFold(type, u"WINNT")) edition = kEditionWorkstation;
      if (compat::WStrEqualsFold(type, u"SERVERNT")) edition = kEditionServer;
    }
  }
  size_t n = 0;
  while (n < 128 && info.szCSDVersion[n] != 0) ++n;
  if (n > 0) servicePackMajor = info.szCSDVersion[n - 1] - u'0';
}

const TOSVersionInfo* GetOSVersionInfo() {
  static const TOSVersionInfo record;
  return &record;
}
