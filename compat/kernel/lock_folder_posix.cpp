/*
 * Finds or makes the per-user folder for lock files and turns mutex names into file names.
 * OpenLockFolder tries the runtime folder first and falls back to /tmp; both routes end in
 * OpenPrivateFolder, which hands the caller an open descriptor to close.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "compat/kernel/lock_folder.h"

namespace compat::kernel_detail {

namespace {

// Checks the open descriptor, not a path, so the folder examined is the one later used. The mask
// 077 covers group and others: 0700 passes, 0750 leaves 050 and fails.
bool IsPrivateFolder(int fd) {
  struct stat st;
  return ::fstat(fd, &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid() && (st.st_mode & 077) == 0;
}

}  // namespace

int OpenPrivateFolder(const std::string& parent, const char* name) {
  int parentFd = ::open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (parentFd < 0) return -1;
  // EEXIST is no failure: the folder may be left from an earlier run or just made by another
  // process. The checks below decide whether it is acceptable.
  if (::mkdirat(parentFd, name, 0700) != 0 && errno != EEXIST) {
    // close may overwrite errno, so it is saved first and put back for the caller.
    int error = errno;
    ::close(parentFd);
    errno = error;
    return -1;
  }
  // O_NOFOLLOW: a link planted in a shared folder must not redirect the lock files.
  int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  int error = errno;
  ::close(parentFd);
  if (fd < 0) {
    errno = error == ELOOP ? EACCES : error;
    return -1;
  }
  if (!IsPrivateFolder(fd)) {
    ::close(fd);
    errno = EACCES;
    return -1;
  }
  return fd;
}

int OpenLockFolder() {
  if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && runtime[0] == '/') {
    int dir = ::open(runtime, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
      bool usable = IsPrivateFolder(dir);
      ::close(dir);
      if (usable) {
        int fd = OpenPrivateFolder(runtime, "haulserv");
        if (fd >= 0) return fd;
      }
    }
  }
  std::string name = "haulserv-" + std::to_string(::geteuid());
  return OpenPrivateFolder("/tmp", name.c_str());
}

std::string LockFileName(std::u16string_view mutexName) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  // The prefix keeps even an empty mutex name from giving an empty file name. "a/b" becomes
  // "m-a%002Fb"; '%' itself becomes "%0025", so an escape cannot be confused with literal text.
  std::string out = "m-";
  for (char16_t c : mutexName) {
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z') || (c >= u'0' && c <= u'9') || c == u'_' ||
        c == u'-') {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      for (int shift = 12; shift >= 0; shift -= 4) out.push_back(kHex[(c >> shift) & 0xF]);
    }
  }
  constexpr size_t kMaxName = 200;  // well inside the system's 255 bytes
  if (out.size() <= kMaxName) return out;
  // Two independent 64-bit FNV-1a hashes over the code units: 128 bits between two
  // long names that share their first characters.
  uint64_t h1 = 0xcbf29ce484222325ull, h2 = 0x84222325cbf29ce4ull;
  for (char16_t c : mutexName) {
    for (int b = 0; b < 2; ++b) {
      unsigned char byte = static_cast<unsigned char>(c >> (8 * b));
      h1 = (h1 ^ byte) * 0x100000001b3ull;
      h2 = (h2 ^ byte) * 0x100000001b3ull;
    }
  }
  // 167 characters, the '~' and two hashes of 16 hex digits make exactly 200.
  out.resize(kMaxName - 33);
  out.push_back('~');
  for (uint64_t h : {h1, h2})
    for (int shift = 60; shift >= 0; shift -= 4) out.push_back(kHex[(h >> shift) & 0xF]);
  return out;
}

}  // namespace compat::kernel_detail
