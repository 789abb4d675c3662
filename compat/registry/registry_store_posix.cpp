/*
 * Keeps the tree in memory in step with the store file shared by several processes. Reads compare
 * a stamp of the file with the one last loaded and parse again only when they differ. Changes take
 * the lock, refresh, alter the tree and replace the file by a rename, all before the lock goes; a
 * transaction spreads the same steps over Begin and End. tree_ may be relied on only while valid_
 * is set, so failures clear that flag to force a new read. The class takes no thread lock, so its
 * callers must keep calls from overlapping.
 */
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/kernel/process.h"
#include "compat/registry/registry_format.h"
#include "compat/registry/registry_store.h"

namespace compat::reg {

namespace {

constexpr const char* kStoreName = "registry.txt";
constexpr const char* kLockName = "registry.lock";

// Makes each leading part in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips the empty
// part before the first slash.
bool MakeFolders(const std::string& folder) {
  for (size_t i = 1; i <= folder.size(); ++i) {
    if (i < folder.size() && folder[i] != '/') continue;
    std::string prefix = folder.substr(0, i);
    if (mkdir(prefix.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  // EEXIST is also what mkdir reports for a plain file of that name, so the end result is checked
  // to be a folder.
  struct stat st{};
  return stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// write may take only part of the text, so the loop goes on from what was done. A result of zero
// counts as failure, which keeps it from spinning.
bool WriteAll(int fd, const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += size_t(n);
  }
  return true;
}

// An exclusive flock on the folder's lock file, or -1; a dead holder releases it.
int LockFolder(const std::string& folder) {
  // The lock has a file of its own because each write replaces the store file, and a lock on the
  // replaced one would no longer keep others out. Opening it again while this process holds the
  // lock would wait for itself, so Update and Begin test for a transaction first.
  int fd = open((folder + "/" + kLockName).c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return -1;
  while (flock(fd, LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    close(fd);
    return -1;
  }
  return fd;
}

// The lock for as long as it lives.
class LockFile {
 public:
  explicit LockFile(const std::string& folder) : fd_(LockFolder(folder)) {}
  ~LockFile() {
    // Closing the descriptor gives up the flock.
    if (fd_ >= 0) close(fd_);
  }
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  bool Held() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

}  // namespace

// A replaced file normally differs in inode or times even when its size is the same. A default
// Stamp, with exists false, stands for a missing file.
StoreFile::Stamp StoreFile::StampOf(const struct stat& st) {
  return Stamp{true,
               uint64_t(st.st_dev),
               uint64_t(st.st_ino),
               uint64_t(st.st_size),
               st.st_mtim.tv_sec,
               st.st_mtim.tv_nsec,
               st.st_ctim.tv_sec,
               st.st_ctim.tv_nsec};
}

std::string StoreFolder() {
  const char* own = std::getenv("HAULSERV_REGISTRY");
  if (own && *own) return own;
  const char* config = std::getenv("XDG_CONFIG_HOME");
  // A relative path is ignored and the home folder used instead.
  if (config && config[0] == '/') return std::string(config) + "/haulserv";
  std::string home = compat::UserHomeFolder();
  if (home.empty()) return {};
  return home + "/.config/haulserv";
}

std::string StoreFilePath(const std::string& folder) { return folder + "/" + kStoreName; }

DWORD StoreFile::Refresh() {
  // Within a transaction the tree is the store: it holds what the file will.
  if (InTransaction()) return ERROR_SUCCESS;
  std::string folder = StoreFolder();
  if (folder.empty()) return ERROR_CANTOPEN;
  // The environment is looked at on each call; what is known about the file in one folder says
  // nothing about another.
  if (folder != folder_) {
    folder_ = folder;
    valid_ = false;
    badKnown_ = false;
  }
  std::string path = StoreFilePath(folder);
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) {
    if (errno != ENOENT && errno != ENOTDIR) return ERROR_CANTREAD;
    // An empty tree already standing for the missing file is kept.
    if (!(valid_ && !stamp_.exists)) {
      tree_ = Tree();
      stamp_ = Stamp{};
      valid_ = true;
    }
    return ERROR_SUCCESS;
  }
  Stamp now = StampOf(st);
  if (valid_ && now == stamp_) return ERROR_SUCCESS;
  // Spares parsing a malformed file again on each call until it is replaced.
  if (badKnown_ && now == badStamp_) return ERROR_BADDB;
  return Load(path);
}

DWORD StoreFile::Load(const std::string& path) {
  // Cleared first, so that every failure below leaves the tree to be read again.
  valid_ = false;
  // O_NONBLOCK keeps the open from hanging if the path is a FIFO, which the regular-file test then
  // refuses.
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    // The file may have gone since Refresh looked; that is an empty store as well.
    if (errno != ENOENT) return ERROR_CANTREAD;
    tree_ = Tree();
    stamp_ = Stamp{};
    valid_ = true;
    return ERROR_SUCCESS;
  }
  struct stat st{};
  // Taken from the open descriptor, so the stamp belongs to the file being read even if the path
  // is replaced meanwhile.
  if (fstat(fd, &st) != 0) {
    close(fd);
    return ERROR_CANTREAD;
  }
  Stamp stamp = StampOf(st);
  auto bad = [&] {
    close(fd);
    badKnown_ = true;
    badStamp_ = stamp;
    return ERROR_BADDB;
  };
  if (!S_ISREG(st.st_mode) || uint64_t(st.st_size) > kMaxStoreBytes) return bad();
  // Read to the end, but never past the bound, whatever the size said.
  std::string text;
  // The spare byte lets the end show without growing: a 100-byte file fills 100 of 101, and the
  // next read returns 0.
  text.resize(size_t(st.st_size) + 1);
  size_t got = 0;
  for (;;) {
    if (got == text.size()) {
      if (text.size() > kMaxStoreBytes) return bad();
      // Growth stops one byte past the bound; filling that byte proves the file too large.
      text.resize(std::min(text.size() * 2, kMaxStoreBytes + 1));
    }
    ssize_t n = read(fd, text.data() + got, text.size() - got);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fd);
      return ERROR_CANTREAD;
    }
    if (n == 0) break;
    got += size_t(n);
  }
  text.resize(got);
  if (ParseStore(text, tree_) != ERROR_SUCCESS) return bad();
  close(fd);
  stamp_ = stamp;
  valid_ = true;
  badKnown_ = false;
  return ERROR_SUCCESS;
}

DWORD StoreFile::Update(const std::function<DWORD(Tree& tree, bool& changed)>& change) {
  if (InTransaction()) {
    bool changed = false;
    DWORD rc = change(tree_, changed);
    // Noted even when `change` failed, because the tree has been altered all the same and End must
    // know.
    if (changed) pending_ = true;
    return rc;
  }
  std::string folder = StoreFolder();
  if (folder.empty()) return ERROR_CANTOPEN;
  if (!MakeFolders(folder)) return ERROR_CANTWRITE;
  // Taken before the refresh and held until return. Otherwise another process could write between
  // our read and our write, and its change would be lost.
  LockFile lock(folder);
  if (!lock.Held()) return ERROR_CANTWRITE;
  if (DWORD rc = Refresh(); rc != ERROR_SUCCESS) return rc;
  bool changed = false;
  DWORD rc = change(tree_, changed);
  if (rc != ERROR_SUCCESS || !changed) return rc;
  rc = Write(folder);
  if (rc != ERROR_SUCCESS) valid_ = false;
  return rc;
}

DWORD StoreFile::Begin() {
  if (InTransaction()) return ERROR_INVALID_FUNCTION;
  std::string folder = StoreFolder();
  if (folder.empty()) return ERROR_CANTOPEN;
  if (!MakeFolders(folder)) return ERROR_CANTWRITE;
  int fd = LockFolder(folder);
  if (fd < 0) return ERROR_CANTWRITE;
  // Must come before lockFd_ is set: from then on Refresh takes the tree as current and reads
  // nothing.
  if (DWORD rc = Refresh(); rc != ERROR_SUCCESS) {
    close(fd);
    return rc;
  }
  lockFd_ = fd;
  pending_ = false;
  return ERROR_SUCCESS;
}

DWORD StoreFile::End(bool keep) {
  if (!InTransaction()) return ERROR_INVALID_FUNCTION;
  DWORD rc = ERROR_SUCCESS;
  if (pending_) {
    // Uses the folder Begin locked, not the environment, which may have changed since.
    if (keep) rc = Write(folder_);
    // Dropped, or not written: the next call reads the file again.
    if (!keep || rc != ERROR_SUCCESS) valid_ = false;
  }
  pending_ = false;
  close(lockFd_);
  lockFd_ = -1;
  return rc;
}

DWORD StoreFile::Write(const std::string& folder) {
  std::string text = SerializeStore(tree_);
  // A larger file would be refused by the next Load.
  if (text.size() > kMaxStoreBytes) return ERROR_CANTWRITE;
  std::string path = StoreFilePath(folder);
  // The temporary file is in the same folder, because rename cannot cross file systems. Process id
  // and serial keep names apart, as in ".registry.txt.4242.1.tmp".
  std::string temp = folder + "/." + kStoreName + "." + std::to_string(getpid()) + "." +
                     std::to_string(++tempSerial_) + ".tmp";
  int fd = open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return ERROR_CANTWRITE;
  // The data reach the disk before the rename, so a crash should not leave the store's name on an
  // incomplete file.
  bool ok = WriteAll(fd, text) && fsync(fd) == 0;
  // close comes first in the expression so that it runs even after a failed write.
  ok = (close(fd) == 0) && ok;
  if (!ok || rename(temp.c_str(), path.c_str()) != 0) {
    unlink(temp.c_str());
    return ERROR_CANTWRITE;
  }
  int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    // Makes the rename itself durable. Its result is ignored, since the new store is already in
    // place.
    fsync(dir);
    close(dir);
  }
  struct stat st{};
  if (stat(path.c_str(), &st) != 0) return ERROR_CANTWRITE;
  // The tree is what was just written, so taking over the new stamp saves the next Refresh from
  // parsing it.
  stamp_ = StampOf(st);
  valid_ = true;
  badKnown_ = false;
  return ERROR_SUCCESS;
}

}  // namespace compat::reg
