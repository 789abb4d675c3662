#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "compat/kernel/confined_root.h"
#include "compat/kernel/files.h"
#include "compat/kernel/kernel_internal.h"

namespace compat::kernel_detail {

struct ConfinedRoot {
  int fd = -1;
  // The texts under which paths name this folder: as it was given, and as the system
  // resolved it when it was opened.
  std::vector<std::string> prefixes;
  ~ConfinedRoot() {
    if (fd >= 0) ::close(fd);
  }
};

namespace {

struct RootTable {
  std::mutex lock;
  std::vector<std::shared_ptr<ConfinedRoot>> roots;
};

RootTable& Roots() {
  static auto* table = new RootTable;  // outlives every static that may close a handle
  return *table;
}

std::atomic<ConfinedWalk> g_walk{ConfinedWalk::Automatic};

// The handle's object: closing the last handle ends the confinement and closes the folder
// once no open in progress still uses it.
struct ConfinedRootObject : KernelObject {
  std::shared_ptr<ConfinedRoot> root;
  ~ConfinedRootObject() override {
    auto& t = Roots();
    std::lock_guard hold(t.lock);
    t.roots.erase(std::remove(t.roots.begin(), t.roots.end(), root), t.roots.end());
  }
};

// The path absolute, without empty and "." parts; ".." parts are kept, so that a path that
// climbs out of a root is still matched to it and refused there.
std::string Normalized(const std::string& path) {
  std::string absolute = path;
  if (absolute.empty() || absolute.front() != '/') {
    char cwd[PATH_MAX];
    if (!::getcwd(cwd, sizeof cwd)) return std::string();
    absolute = std::string(cwd) + "/" + absolute;
  }
  std::string out;
  size_t start = 0;
  while (start < absolute.size()) {
    size_t slash = absolute.find('/', start);
    if (slash == std::string::npos) slash = absolute.size();
    std::string_view part(absolute.data() + start, slash - start);
    if (!part.empty() && part != ".") {
      out += '/';
      out += part;
    }
    start = slash + 1;
  }
  return out.empty() ? "/" : out;
}

// The rest of path below prefix ("" for the folder itself), or nothing when it is not below.
bool Below(const std::string& path, const std::string& prefix, std::string* rest) {
  if (prefix == "/") {
    *rest = path.substr(1);
    return true;
  }
  if (path.compare(0, prefix.size(), prefix) != 0) return false;
  if (path.size() == prefix.size()) {
    rest->clear();
    return true;
  }
  if (path[prefix.size()] != '/') return false;
  *rest = path.substr(prefix.size() + 1);
  return true;
}

int OpenAtRetrying(int dir, const char* name, int flags, mode_t mode) {
  int fd;
  do {
    fd = ::openat(dir, name, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

// One part at a time from the root's descriptor, never following a link.
int WalkBeneath(int rootFd, const std::string& relative, int flags, mode_t mode) {
  std::vector<std::string> parts;
  size_t start = 0;
  while (start <= relative.size()) {
    size_t slash = relative.find('/', start);
    if (slash == std::string::npos) slash = relative.size();
    std::string part = relative.substr(start, slash - start);
    if (part == "..") {
      errno = EXDEV;
      return -1;
    }
    if (!part.empty() && part != ".") parts.push_back(std::move(part));
    start = slash + 1;
  }
  if (parts.empty()) return OpenAtRetrying(rootFd, ".", flags, mode);

  int dir = rootFd;
  auto closeOwn = [&] {
    if (dir != rootFd) ::close(dir);
  };
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    int next = OpenAtRetrying(dir, parts[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC, 0);
    if (next < 0) {
      int error = errno;
      // A link on the way reads as "not a folder"; it is a refused link.
      struct stat st;
      if (error == ENOTDIR && ::fstatat(dir, parts[i].c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
        error = ELOOP;
      closeOwn();
      errno = error;
      return -1;
    }
    closeOwn();
    dir = next;
  }
  int fd = OpenAtRetrying(dir, parts.back().c_str(), flags | O_NOFOLLOW, mode);
  int error = errno;
  if (fd >= 0 && (flags & O_PATH)) {
    // A path descriptor opens the link itself rather than refusing it.
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
      ::close(fd);
      fd = -1;
      error = ELOOP;
    }
  }
  closeOwn();
  errno = error;
  return fd;
}

}  // namespace

void SetConfinedWalk(ConfinedWalk walk) { g_walk.store(walk); }

ConfinedPath FindConfinedRoot(const std::string& path) {
  ConfinedPath found;
  auto& t = Roots();
  {
    std::lock_guard hold(t.lock);
    if (t.roots.empty()) return found;
  }
  const std::string normal = Normalized(path);
  if (normal.empty()) return found;
  std::lock_guard hold(t.lock);
  size_t longest = 0;
  for (const auto& root : t.roots) {
    for (const std::string& prefix : root->prefixes) {
      std::string rest;
      // The innermost root holds the path.
      if ((!found.root || prefix.size() > longest) && Below(normal, prefix, &rest)) {
        found.root = root;
        found.relative = std::move(rest);
        longest = prefix.size();
      }
    }
  }
  return found;
}

int OpenBeneath(const ConfinedRoot& root, const std::string& relative, int flags, mode_t mode) {
  if (g_walk.load() == ConfinedWalk::Automatic) {
    struct open_how how {};
    how.flags = static_cast<uint64_t>(flags);
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    const char* name = relative.empty() ? "." : relative.c_str();
    long fd;
    // EAGAIN: a rename raced the walk of a ".."; the kernel asks for another try.
    int tries = 0;
    do {
      fd = ::syscall(SYS_openat2, root.fd, name, &how, sizeof how);
    } while (fd < 0 && (errno == EINTR || (errno == EAGAIN && ++tries < 16)));
    // Refused as a call (an old kernel, or a seccomp filter), not as an open: walk instead.
    if (fd >= 0 || (errno != ENOSYS && errno != EPERM)) return static_cast<int>(fd);
  }
  return WalkBeneath(root.fd, relative, flags, mode);
}

}  // namespace compat::kernel_detail

using namespace compat::kernel_detail;

HANDLE CreateConfinedRoot(LPCWSTR folder) {
  auto path = NativePath(folder);
  if (!path) return INVALID_HANDLE_VALUE;
  auto root = std::make_shared<ConfinedRoot>();
  do {
    root->fd = ::open(path->c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  } while (root->fd < 0 && errno == EINTR);
  if (root->fd < 0) {
    Fail(errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno));
    return INVALID_HANDLE_VALUE;
  }
  std::string given = Normalized(*path);
  if (!given.empty()) root->prefixes.push_back(given);
  char resolved[PATH_MAX];
  std::string self = "/proc/self/fd/" + std::to_string(root->fd);
  ssize_t n = ::readlink(self.c_str(), resolved, sizeof resolved - 1);
  std::string opened;
  if (n > 0 && resolved[0] == '/') {
    opened.assign(resolved, static_cast<size_t>(n));
  } else if (char* real = ::realpath(path->c_str(), nullptr)) {
    opened = real;
    std::free(real);
  }
  if (!opened.empty() && opened != given) root->prefixes.push_back(Normalized(opened));
  if (root->prefixes.empty()) {
    Fail(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  auto object = std::make_shared<ConfinedRootObject>();
  object->root = root;
  {
    auto& t = Roots();
    std::lock_guard hold(t.lock);
    t.roots.push_back(root);
  }
  HANDLE handle = AddHandle(std::move(object));
  SetLastError(ERROR_SUCCESS);
  return handle;
}
