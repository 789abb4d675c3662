#include <fcntl.h>
#include <pthread.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "compat/kernel/kernel_internal.h"
#include "compat/kernel/lock_folder.h"
#include "compat/kernel/process.h"
#include "compat/kernel/sync.h"

namespace compat::kernel_detail {

namespace {

using Clock = std::chrono::steady_clock;

std::optional<Clock::time_point> DeadlineAfter(DWORD milliseconds) {
  if (milliseconds == INFINITE) return std::nullopt;
  return Clock::now() + std::chrono::milliseconds(milliseconds);
}

// Waits on cv until ready() or the deadline; returns ready().
template <class Ready>
bool WaitUntil(std::condition_variable& cv, std::unique_lock<std::mutex>& lock,
               const std::optional<Clock::time_point>& deadline, Ready ready) {
  if (!deadline) {
    cv.wait(lock, ready);
    return true;
  }
  return cv.wait_until(lock, *deadline, ready);
}

// The cross-process half of a named mutex: an flock on the name's lock file. Byte 0 of
// the file is '1' while an owner holds it, so that the next owner learns that the last
// one ended without releasing it.
class LockFile {
 public:
  explicit LockFile(std::string fileName) : m_fileName(std::move(fileName)) {}
  ~LockFile() {
    if (m_fd >= 0) ::close(m_fd);
  }

  enum class Result { Acquired, Abandoned, TimedOut, Failed };

  Result Acquire(const std::optional<Clock::time_point>& deadline) {
    if (m_fd < 0 && !Open()) return Result::Failed;
    if (!deadline) {
      while (::flock(m_fd, LOCK_EX) != 0) {
        if (errno != EINTR) {
          SetLastError(Win32ErrorFromErrno(errno));
          return Result::Failed;
        }
      }
    } else {
      // flock has no time-out: poll, backing off to 10 ms.
      auto pause = std::chrono::milliseconds(1);
      while (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR) {
          SetLastError(Win32ErrorFromErrno(errno));
          return Result::Failed;
        }
        auto now = Clock::now();
        if (now >= *deadline) return Result::TimedOut;
        std::this_thread::sleep_for(std::min<Clock::duration>(pause, *deadline - now));
        pause = std::min(pause * 2, std::chrono::milliseconds(10));
      }
    }
    char mark = 0;
    bool abandoned = ::pread(m_fd, &mark, 1, 0) == 1 && mark == '1';
    (void)!::pwrite(m_fd, "1", 1, 0);
    return abandoned ? Result::Abandoned : Result::Acquired;
  }

  void Release() {
    (void)!::pwrite(m_fd, "0", 1, 0);
    ::flock(m_fd, LOCK_UN);
  }

  // The owner ended without releasing: let others in, but leave the mark.
  void Abandon() { ::flock(m_fd, LOCK_UN); }

 private:
  bool Open() {
    int dir = OpenLockFolder();
    if (dir < 0) {
      SetLastError(Win32ErrorFromErrno(errno));
      return false;
    }
    int fd = ::openat(dir, m_fileName.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    int error = errno;
    ::close(dir);
    if (fd < 0) {
      SetLastError(Win32ErrorFromErrno(error));
      return false;
    }
    struct stat st;
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) {
      ::close(fd);
      SetLastError(ERROR_ACCESS_DENIED);
      return false;
    }
    m_fd = fd;
    return true;
  }

  std::string m_fileName;
  int m_fd = -1;
};

class MutexObject;

// The mutexes a thread owns, so that its end can abandon them. Kept under a key, not in a
// thread_local with a destructor: glibc ends the process when it cannot register such a
// destructor for a new thread for want of memory.
struct OwnedMutexes {
  std::vector<std::weak_ptr<MutexObject>> list;
  ~OwnedMutexes();
};

void EndOwned(void* owned) { delete static_cast<OwnedMutexes*>(owned); }

const pthread_key_t* OwnedKey();

// exit() runs no key destructors: the thread that ends the process abandons its own here.
void EndOwnedAtExit() {
  const pthread_key_t key = *OwnedKey();
  void* owned = pthread_getspecific(key);
  pthread_setspecific(key, nullptr);
  EndOwned(owned);
}

// Null when the process has no key left for it.
const pthread_key_t* OwnedKey() {
  static const std::optional<pthread_key_t> key = []() -> std::optional<pthread_key_t> {
    pthread_key_t k{};
    if (pthread_key_create(&k, EndOwned) != 0) return std::nullopt;
    std::atexit(EndOwnedAtExit);
    return k;
  }();
  return key ? &*key : nullptr;
}

// The calling thread's list, made when `make`; null when there is none or no memory for one.
OwnedMutexes* ThreadOwned(bool make) {
  const pthread_key_t* key = OwnedKey();
  if (!key) return nullptr;
  auto* owned = static_cast<OwnedMutexes*>(pthread_getspecific(*key));
  if (owned || !make) return owned;
  owned = new (std::nothrow) OwnedMutexes;
  if (owned && pthread_setspecific(*key, owned) != 0) {
    delete owned;
    owned = nullptr;
  }
  return owned;
}

class MutexObject : public Waitable, public std::enable_shared_from_this<MutexObject> {
 public:
  explicit MutexObject(std::u16string name)
      : m_name(std::move(name)), m_lockFile(m_name.empty() ? nullptr : new LockFile(LockFileName(m_name))) {}

  DWORD Wait(DWORD milliseconds) override {
    const DWORD me = GetCurrentThreadId();
    auto deadline = DeadlineAfter(milliseconds);
    std::unique_lock lock(m_lock);
    if (m_owner == me) {
      ++m_recursion;
      return WAIT_OBJECT_0;
    }
    // Room to note the ownership, made before it is taken: out of memory, the wait fails.
    OwnedMutexes* owned = ThreadOwned(true);
    try {
      if (owned) owned->list.reserve(owned->list.size() + 1);
    } catch (...) {
      owned = nullptr;
    }
    if (!owned) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return WAIT_FAILED;
    }
    if (!WaitUntil(m_free, lock, deadline, [&] { return m_owner == 0; })) return WAIT_TIMEOUT;
    // Claim it in this process first; other threads wait on the condition meanwhile. The
    // claim is given back unless it is completed, whatever ends the wait.
    m_owner = me;
    m_recursion = 1;
    struct Claim {
      MutexObject& mutex;
      std::unique_lock<std::mutex>& lock;
      bool completed = false;
      ~Claim() {
        if (completed) return;
        if (!lock.owns_lock()) lock.lock();
        mutex.m_owner = 0;
        mutex.m_recursion = 0;
        mutex.m_free.notify_one();
      }
    } claim{*this, lock};
    bool abandoned = m_abandoned;
    if (m_lockFile) {
      lock.unlock();
      LockFile::Result result = LockFile::Result::Failed;
      try {
        result = m_lockFile->Acquire(deadline);
      } catch (const std::bad_alloc&) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);  // opening the lock file the first time
      }
      lock.lock();
      if (result == LockFile::Result::TimedOut) return WAIT_TIMEOUT;
      if (result == LockFile::Result::Failed) return WAIT_FAILED;
      abandoned = abandoned || result == LockFile::Result::Abandoned;
    }
    m_abandoned = false;
    owned->list.push_back(weak_from_this());  // into the room made above
    claim.completed = true;
    return abandoned ? WAIT_ABANDONED : WAIT_OBJECT_0;
  }

  BOOL Release() {
    std::unique_lock lock(m_lock);
    if (m_owner != GetCurrentThreadId()) return Fail(ERROR_NOT_OWNER);
    if (--m_recursion > 0) return TRUE;
    if (m_lockFile) m_lockFile->Release();
    m_owner = 0;
    lock.unlock();
    Forget();
    m_free.notify_one();
    return TRUE;
  }

  void AbandonBy(DWORD thread) {
    std::lock_guard lock(m_lock);
    if (m_owner != thread) return;
    if (m_lockFile) m_lockFile->Abandon();
    m_owner = 0;
    m_recursion = 0;
    m_abandoned = true;
    m_free.notify_one();
  }

  const std::u16string& Name() const { return m_name; }

 private:
  void Forget() {
    OwnedMutexes* owned = ThreadOwned(false);
    if (!owned) return;
    auto& list = owned->list;
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (auto p = it->lock(); p.get() == this) {
        list.erase(it);
        return;
      }
    }
  }

  std::u16string m_name;
  std::unique_ptr<LockFile> m_lockFile;  // named mutexes only
  std::mutex m_lock;
  std::condition_variable m_free;
  DWORD m_owner = 0;  // thread id, 0 when free
  uint32_t m_recursion = 0;
  bool m_abandoned = false;
};

OwnedMutexes::~OwnedMutexes() {
  const DWORD me = GetCurrentThreadId();
  auto owned = std::move(list);
  for (auto& weak : owned)
    if (auto mutex = weak.lock()) mutex->AbandonBy(me);
}

// Names open in this process. An entry whose mutex is gone is free again; entries
// inherited through fork belong to the parent and are not reused.
struct MutexNames {
  std::mutex lock;
  struct Entry {
    std::weak_ptr<MutexObject> mutex;
    pid_t process;
  };
  std::unordered_map<std::u16string, Entry> entries;
};

MutexNames& Names() {
  static auto* names = new MutexNames;
  return *names;
}

class SemaphoreObject : public Waitable {
 public:
  SemaphoreObject(LONG initial, LONG maximum) : m_count(initial), m_maximum(maximum) {}

  DWORD Wait(DWORD milliseconds) override {
    auto deadline = DeadlineAfter(milliseconds);
    std::unique_lock lock(m_lock);
    if (!WaitUntil(m_available, lock, deadline, [&] { return m_count > 0; })) return WAIT_TIMEOUT;
    --m_count;
    return WAIT_OBJECT_0;
  }

  BOOL Release(LONG count, LPLONG previous) {
    if (count <= 0) return Fail(ERROR_INVALID_PARAMETER);
    std::lock_guard lock(m_lock);
    if (count > m_maximum - m_count) return Fail(ERROR_TOO_MANY_POSTS);
    if (previous) *previous = m_count;
    m_count += count;
    for (LONG i = 0; i < count; ++i) m_available.notify_one();
    return TRUE;
  }

 private:
  std::mutex m_lock;
  std::condition_variable m_available;
  LONG m_count;
  const LONG m_maximum;
};

}  // namespace

}  // namespace compat::kernel_detail

using namespace compat::kernel_detail;

static_assert(sizeof(std::recursive_mutex) <= sizeof(CRITICAL_SECTION::opaque) &&
              alignof(std::recursive_mutex) <= alignof(CRITICAL_SECTION));

static std::recursive_mutex& SectionLock(LPCRITICAL_SECTION section) {
  return *std::launder(reinterpret_cast<std::recursive_mutex*>(section->opaque));
}

void InitializeCriticalSection(LPCRITICAL_SECTION section) { new (section->opaque) std::recursive_mutex; }
void EnterCriticalSection(LPCRITICAL_SECTION section) { SectionLock(section).lock(); }
BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return SectionLock(section).try_lock() ? TRUE : FALSE;
}
void LeaveCriticalSection(LPCRITICAL_SECTION section) { SectionLock(section).unlock(); }
void DeleteCriticalSection(LPCRITICAL_SECTION section) { SectionLock(section).~recursive_mutex(); }

HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES /*security*/, BOOL initialOwner, LPCWSTR name) {
  std::u16string key = name ? std::u16string(name) : std::u16string();
  std::shared_ptr<MutexObject> mutex;
  bool existed = false;
  if (key.empty()) {
    mutex = std::make_shared<MutexObject>(std::u16string());
  } else {
    auto& names = Names();
    std::lock_guard hold(names.lock);
    const pid_t self = static_cast<pid_t>(GetCurrentProcessId());
    for (auto it = names.entries.begin(); it != names.entries.end();) {
      if (it->second.mutex.expired() || it->second.process != self)
        it = names.entries.erase(it);
      else
        ++it;
    }
    auto found = names.entries.find(key);
    if (found != names.entries.end()) {
      mutex = found->second.mutex.lock();
      existed = mutex != nullptr;
    }
    if (!mutex) {
      mutex = std::make_shared<MutexObject>(key);
      names.entries[key] = {mutex, self};
    }
  }
  if (initialOwner && !existed) {
    // Held by another process: then the name existed after all, and the flag is ignored.
    if (mutex->Wait(0) == WAIT_TIMEOUT) existed = true;
  }
  HANDLE handle = AddHandle(mutex);
  SetLastError(existed ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return handle;
}

BOOL ReleaseMutex(HANDLE mutex) {
  auto m = FindHandleAs<MutexObject>(mutex);
  if (!m) return FALSE;
  return m->Release();
}

HANDLE CreateSemaphoreW(LPSECURITY_ATTRIBUTES /*security*/, LONG initialCount, LONG maximumCount,
                        LPCWSTR name) {
  if (name && name[0]) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return nullptr;
  }
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE handle = AddHandle(std::make_shared<SemaphoreObject>(initialCount, maximumCount));
  SetLastError(ERROR_SUCCESS);
  return handle;
}

BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount) {
  auto s = FindHandleAs<SemaphoreObject>(semaphore);
  if (!s) return FALSE;
  return s->Release(releaseCount, previousCount);
}

DWORD WaitForSingleObject(HANDLE object, DWORD milliseconds) {
  auto waitable = FindHandleAs<Waitable>(object);
  if (!waitable) return WAIT_FAILED;
  return waitable->Wait(milliseconds);
}
