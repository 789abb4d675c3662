/*
 * Cuts a path to its drive root and asks the system for that root's space and kind. The
 * constructor does all the querying, so later changes on the drive do not show in the getters.
 * QuerySpace has to run before QueryKind, whose memory-card test reads the total size.
 */
#include "imagelib/platform/TDriveInfo.h"

#include <algorithm>

#include "compat/kernel/kernel.h"
#include "imagelib/platform/ErrorModeScope.h"

namespace {

constexpr char16_t kMarkerName[] = u"QLIPCARD.IND";
constexpr uint32_t kMarkerMaxTotalKB = 0x100000;  // 1 GiB

// Counts above 32 bits would wrap to a small number; they stay at the largest one instead.
uint32_t KiB(uint64_t bytes) { return uint32_t(std::min<uint64_t>(bytes / 1024, 0xFFFFFFFFu)); }

}  // namespace

TDriveInfo::TDriveInfo(const char16_t* path) {
  if (path != nullptr) m_root = path;
  // C:/photos becomes C: and /media/a becomes /, while a relative or empty path is kept as given.
  if (m_root.size() >= 2 && m_root[1] == u':')
    m_root.resize(2);
  else if (!m_root.empty() && m_root[0] == u'/')
    m_root = u"/";
  QuerySpace();
  QueryKind();
}

void TDriveInfo::QuerySpace() {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version)) return;
  // This platform keeps its build number in the low word, hence the mask. Builds up to 1000 take
  // the older cluster query.
  if (version.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS && (version.dwBuildNumber & 0xFFFF) <= 1000) {
    DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
    if (GetDiskFreeSpaceW(m_root.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters)) {
      // Widened before multiplying: 65536-byte clusters times 100000 is 6553600000 bytes, more
      // than 32 bits hold.
      uint64_t cluster = uint64_t(sectorsPerCluster) * bytesPerSector;
      m_freeKB = KiB(cluster * freeClusters);
      m_totalKB = KiB(cluster * totalClusters);
    }
    return;
  }
  // The runtime always offers GetDiskFreeSpaceExW, so it is not looked up in a system library.
  ULARGE_INTEGER available{}, total{}, free{};
  if (GetDiskFreeSpaceExW(m_root.c_str(), &available, &total, &free)) {
    // This is the drive's whole free space; available holds the share open to the calling user.
    m_freeKB = KiB(free.QuadPart);
    m_totalKB = KiB(total.QuadPart);
  }
}

void TDriveInfo::QueryKind() {
  // Covers the marker lookup below, which could raise a popup on a drive without a medium.
  ErrorModeScope quiet;
  UINT type = GetDriveTypeW(m_root.c_str());
  switch (type) {
    case DRIVE_NO_ROOT_DIR: m_kind = kNoRootDirectory; break;
    case DRIVE_REMOVABLE: m_kind = kRemovable; break;
    case DRIVE_FIXED: m_kind = kFixed; break;
    case DRIVE_REMOTE: m_kind = kRemote; break;
    case DRIVE_CDROM: m_kind = kCdRom; break;
    default: break;
  }
  if (type == DRIVE_UNKNOWN || type == DRIVE_NO_ROOT_DIR) return;
  std::u16string marker = m_root;
  if (marker.empty() || marker.back() != u'/') marker += u'/';
  marker += kMarkerName;
  // The flag is added to the kind: a removable card gives 0x10000002, so mask it off before
  // comparing kinds.
  if (GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES && m_totalKB < kMarkerMaxTotalKB)
    m_kind |= kMemoryCard;
}
