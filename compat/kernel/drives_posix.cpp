/*
 * Answers drive questions from the text of a path, and space questions from the file system
 * beneath a folder. Both space functions go through FolderSpace, which sets the last error on
 * failure, so they return FALSE at once and leave the caller's outputs untouched. One reports
 * clamped 32-bit counts of clusters, the other 64-bit byte totals. The error mode is a separate
 * atomic value that nothing else here reads.
 */
#include <sys/stat.h>
#include <sys/statvfs.h>

#include <atomic>
#include <cerrno>
#include <limits>
#include <string>

#include "compat/kernel/drives.h"
#include "compat/kernel/kernel_internal.h"

namespace compat::kernel_detail {
namespace {

std::atomic<UINT> g_errorMode{0};

// One or more slashes and nothing else: "//" passes, "/tmp" and the empty text do not.
bool IsRootText(LPCWSTR text) {
  if (text[0] != u'/') return false;
  for (LPCWSTR p = text; *p; ++p)
    if (*p != u'/') return false;
  return true;
}

// The file system facts for the folder, or false with the last error set.
bool FolderSpace(LPCWSTR folder, struct statvfs* out) {
  std::string path = "/";
  if (folder != nullptr) {
    auto native = NativePath(folder);
    if (!native) return false;
    path = *native;
  }
  struct stat st;
  // The shared table would turn ENOENT into ERROR_FILE_NOT_FOUND, so a missing folder is singled
  // out here.
  if (::stat(path.c_str(), &st) != 0) return errno == ENOENT ? Fail(ERROR_PATH_NOT_FOUND) : FailFromErrno();
  // statvfs accepts a plain file too, so the kind is checked first.
  if (!S_ISDIR(st.st_mode)) return Fail(ERROR_DIRECTORY);
  int rc;
  do {
    rc = ::statvfs(path.c_str(), out);
  } while (rc != 0 && errno == EINTR);
  if (rc != 0) return FailFromErrno();
  return true;
}

DWORD Clamp32(uint64_t v) { return v > std::numeric_limits<DWORD>::max() ? std::numeric_limits<DWORD>::max() : DWORD(v); }

}  // namespace
}  // namespace compat::kernel_detail

using namespace compat::kernel_detail;

UINT GetDriveTypeW(LPCWSTR rootPathName) {
  if (rootPathName == nullptr || IsRootText(rootPathName)) return DRIVE_FIXED;
  return DRIVE_NO_ROOT_DIR;
}

BOOL GetDiskFreeSpaceW(LPCWSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters) {
  struct statvfs fs;
  if (!FolderSpace(rootPathName, &fs)) return FALSE;
  // A cluster is the file system's fragment; it is told in sectors of 512 bytes where it
  // divides into them.
  uint64_t cluster = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  // A cluster of 4096 bytes gives 8 sectors of 512; one of 1000 gives a single sector of 1000.
  DWORD sector = (cluster % 512 == 0) ? 512 : Clamp32(cluster);
  if (sectorsPerCluster) *sectorsPerCluster = Clamp32(cluster / sector);
  if (bytesPerSector) *bytesPerSector = sector;
  if (numberOfFreeClusters) *numberOfFreeClusters = Clamp32(fs.f_bavail);
  if (totalNumberOfClusters) *totalNumberOfClusters = Clamp32(fs.f_blocks);
  return TRUE;
}

BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalNumberOfBytes, ULARGE_INTEGER* totalNumberOfFreeBytes) {
  struct statvfs fs;
  if (!FolderSpace(directoryName, &fs)) return FALSE;
  uint64_t unit = fs.f_frsize ? fs.f_frsize : fs.f_bsize;
  // f_bavail leaves out the blocks reserved for privileged users, which f_bfree below counts, so
  // the two results can differ.
  if (freeBytesAvailableToCaller) freeBytesAvailableToCaller->QuadPart = uint64_t(fs.f_bavail) * unit;
  if (totalNumberOfBytes) totalNumberOfBytes->QuadPart = uint64_t(fs.f_blocks) * unit;
  if (totalNumberOfFreeBytes) totalNumberOfFreeBytes->QuadPart = uint64_t(fs.f_bfree) * unit;
  return TRUE;
}

UINT SetErrorMode(UINT mode) { return g_errorMode.exchange(mode); }

UINT GetErrorMode() { return g_errorMode.load(); }
