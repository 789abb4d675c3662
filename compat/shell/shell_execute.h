// Opening documents. Nothing is ever run through a command interpreter: the verb "open"
// hands the document to the desktop's opener, xdg-open (found in the absolute entries of
// PATH), as one argument of its own; a relative path is first made absolute, so that it can
// never be taken for an option. Without the opener the answer is ERROR_NO_ASSOCIATION. The
// opener runs on by itself and is reaped when it ends; no process handle is given back.
#pragma once

#include <string_view>

#include "compat/base/types.h"

struct HKEY__;

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY__* hkeyClass;
  DWORD dwHotKey;
  union {
    HANDLE hIcon;
    HANDLE hMonitor;
  };
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;

inline constexpr ULONG SEE_MASK_DEFAULT = 0x0;
inline constexpr ULONG SEE_MASK_NOCLOSEPROCESS = 0x40;
inline constexpr ULONG SEE_MASK_NOASYNC = 0x100;
inline constexpr ULONG SEE_MASK_FLAG_NO_UI = 0x400;
inline constexpr ULONG SEE_MASK_UNICODE = 0x4000;

// hInstApp after a failure.
inline constexpr UINT_PTR SE_ERR_FNF = 2;
inline constexpr UINT_PTR SE_ERR_PNF = 3;
inline constexpr UINT_PTR SE_ERR_ACCESSDENIED = 5;
inline constexpr UINT_PTR SE_ERR_OOM = 8;
inline constexpr UINT_PTR SE_ERR_NOASSOC = 31;

// The verb must be null or "open", the document a path of an existing item or a URL
// ("scheme:..."), and there must be no parameters: the opener takes one document and
// nothing else. The masks above are the ones accepted. FALSE with the last error set
// (ERROR_INVALID_PARAMETER, ERROR_FILE_NOT_FOUND, ERROR_PATH_NOT_FOUND, ERROR_ACCESS_DENIED,
// ERROR_NO_ASSOCIATION, ERROR_NOT_ENOUGH_MEMORY) and hInstApp set to the matching SE_ERR_
// value; TRUE with hInstApp above 32 once the opener has been started.
BOOL ShellExecuteExW(SHELLEXECUTEINFOW* pExecInfo);

namespace compat {

// The opener program to start instead of searching PATH for xdg-open; empty restores the
// search. For tests.
void SetShellOpenerForTesting(std::u16string_view program);

}  // namespace compat
