/*
 * Starts the desktop's opener for one document and returns without waiting for it to end.
 * ShellExecuteExW checks the request, turns a file name into an absolute path of an existing item,
 * converts it to UTF-8, finds the opener and spawns it with a clean signal state. A detached
 * thread then collects the child's exit status. Failures after the size check go through Fail, so
 * that the last error and hInstApp are set together. The only shared state is the opener set for
 * tests, guarded by g_openerLock.
 */
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/base/text.h"
#include "compat/base/utf.h"
#include "compat/kernel/files.h"
#include "compat/shell/path.h"
#include "compat/shell/shell_execute.h"

// POSIX leaves this declaration to the program; the opener is given this process's environment.
extern char** environ;

namespace {

// Guards g_openerForTesting, which is read and replaced only while this is held.
std::mutex g_openerLock;
std::string g_openerForTesting;

BOOL Fail(SHELLEXECUTEINFOW* info, DWORD error, UINT_PTR code) {
  info->hInstApp = reinterpret_cast<HINSTANCE>(code);
  SetLastError(error);
  return FALSE;
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  // The regular-file test matters because a folder can also pass X_OK, where it means permission
  // to search.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(path.c_str(), X_OK) == 0;
}

// xdg-open from the absolute entries of PATH: an empty or relative entry would name the
// current folder, where anyone may have put a program of that name.
std::optional<std::string> FindOpener() {
  {
    std::lock_guard hold(g_openerLock);
    // A test opener that cannot be run ends the search instead of falling back to PATH, so a test
    // never starts the real one by accident.
    if (!g_openerForTesting.empty()) {
      if (IsExecutableFile(g_openerForTesting)) return g_openerForTesting;
      return std::nullopt;
    }
  }
  const char* env = std::getenv("PATH");
  std::string search = env ? env : "/usr/local/bin:/usr/bin:/bin";
  // The bound is inclusive so that an empty entry at the end is still visited; after the last
  // entry start is size + 1 and the loop stops. With "/usr/bin::bin" only "/usr/bin" yields a
  // candidate.
  for (size_t start = 0; start <= search.size();) {
    size_t colon = search.find(':', start);
    if (colon == std::string::npos) colon = search.size();
    std::string folder = search.substr(start, colon - start);
    start = colon + 1;
    if (folder.empty() || folder[0] != '/') continue;
    std::string candidate = folder + (folder.back() == '/' ? "" : "/") + "xdg-open";
    if (IsExecutableFile(candidate)) return candidate;
  }
  return std::nullopt;
}

// "scheme:" with a scheme of two characters or more (so that no drive letter is taken).
bool IsUrl(std::u16string_view text) {
  size_t colon = text.find(u':');
  // A colon at index 1, as in "c:x", is refused here; "ab:x" has it at 2 and goes on to the
  // character check.
  if (colon == std::u16string_view::npos || colon < 2) return false;
  for (size_t i = 0; i < colon; ++i) {
    char16_t c = text[i];
    bool alpha = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    // The first character must be a letter, later ones may also be digits, "+", "-" or ".". A
    // slash before the colon makes the text a path, as in "/a/b:c".
    if (!(alpha || (i > 0 && ((c >= u'0' && c <= u'9') || c == u'+' || c == u'-' || c == u'.')))) return false;
  }
  return true;
}

std::u16string CurrentFolder() {
  std::string buffer(4096, '\0');
  while (!::getcwd(buffer.data(), buffer.size())) {
    // Only a buffer that is too small is worth another try; growth ends once the buffer exceeds 1
    // MiB. An empty result, also given for a folder name that is not UTF-8, becomes
    // ERROR_PATH_NOT_FOUND in the caller.
    if (errno != ERANGE || buffer.size() > (1u << 20)) return {};
    buffer.resize(buffer.size() * 2);
  }
  return compat::Utf8ToUtf16Strict(buffer.c_str()).value_or(std::u16string());
}

}  // namespace

BOOL ShellExecuteExW(SHELLEXECUTEINFOW* info) {
  // With a wrong size the other fields cannot be relied on, so hInstApp is left alone and only the
  // last error is set.
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  info->hProcess = nullptr;
  constexpr ULONG kAccepted = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_NOASYNC | SEE_MASK_FLAG_NO_UI | SEE_MASK_UNICODE;
  if ((info->fMask & ~kAccepted) || !info->lpFile || !info->lpFile[0] ||
      (info->lpParameters && info->lpParameters[0]))
    return Fail(info, ERROR_INVALID_PARAMETER, SE_ERR_FNF);
  if (info->lpVerb && info->lpVerb[0] && !compat::WStrEqualsFold(info->lpVerb, u"open"))
    return Fail(info, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);

  std::u16string document = info->lpFile;
  // A URL begins with a letter and a file path with "/", so the argument can never begin with "-".
  // A URL is not checked for existence.
  if (!IsUrl(document)) {
    if (document[0] != u'/') {
      std::u16string folder = info->lpDirectory && info->lpDirectory[0] ? info->lpDirectory : CurrentFolder();
      // A relative lpDirectory is refused, not resolved against the current folder.
      if (folder.empty() || folder[0] != u'/') return Fail(info, ERROR_PATH_NOT_FOUND, SE_ERR_PNF);
      document = compat::PathJoin(folder, document);
    }
    if (GetFileAttributesW(document.c_str()) == INVALID_FILE_ATTRIBUTES) {
      DWORD error = GetLastError();
      return Fail(info, error, error == ERROR_PATH_NOT_FOUND ? SE_ERR_PNF : SE_ERR_FNF);
    }
  }
  // Text that is not valid UTF-16, such as a lone surrogate, is refused because a replacement
  // character would name another document.
  auto argument = compat::Utf16ToUtf8Strict(document);
  if (!argument) return Fail(info, ERROR_INVALID_PARAMETER, SE_ERR_FNF);
  auto opener = FindOpener();
  if (!opener) return Fail(info, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);

  // The opener starts with the default signal handling and an empty mask, whatever this
  // process has set up for itself.
  posix_spawnattr_t attributes;
  if (posix_spawnattr_init(&attributes) != 0) return Fail(info, ERROR_NOT_ENOUGH_MEMORY, SE_ERR_OOM);
  sigset_t all, none;
  sigfillset(&all);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attributes, &all);
  posix_spawnattr_setsigmask(&attributes, &none);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  // These pointers lead into opener and argument, which must live until posix_spawn returns.
  char* argv[] = {opener->data(), argument->data(), nullptr};
  pid_t child = 0;
  // posix_spawn returns the error number itself and does not report through errno, hence the
  // switch on rc.
  int rc = posix_spawn(&child, opener->c_str(), nullptr, &attributes, argv, environ);
  posix_spawnattr_destroy(&attributes);
  switch (rc) {
    case 0: break;
    // The opener can vanish between the search and the start, which counts as having none.
    case ENOENT: return Fail(info, ERROR_NO_ASSOCIATION, SE_ERR_NOASSOC);
    case EACCES:
    case EPERM: return Fail(info, ERROR_ACCESS_DENIED, SE_ERR_ACCESSDENIED);
    default: return Fail(info, ERROR_NOT_ENOUGH_MEMORY, SE_ERR_OOM);
  }
  // The opener may live as long as what it opens; it is reaped in the background.
  try {
    // The child id is captured by value because this function returns while the thread still
    // waits. EINTR restarts the wait; another error ends it.
    std::thread([child] {
      int status = 0;
      while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
      }
    }).detach();
  } catch (...) {
    // Without a thread the opener stays a zombie until this process ends; it has started all
    // the same.
  }
  // Callers take a value above 32 as success, and 33 is the smallest of these.
  info->hInstApp = reinterpret_cast<HINSTANCE>(UINT_PTR{33});
  return TRUE;
}

namespace compat {

void SetShellOpenerForTesting(std::u16string_view program) {
  std::lock_guard hold(g_openerLock);
  g_openerForTesting = Utf16ToUtf8Lossy(program);
}

}  // namespace compat
