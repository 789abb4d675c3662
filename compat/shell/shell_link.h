// Shell links are freedesktop desktop entries of Type=Link: the target is the entry's URL (a
// file:// URL for a path; other URLs are kept as they are and have no path), the description
// its Comment and the icon location its Icon. The fields the entry format has no key for are
// kept in X-ShellLink-Arguments, -WorkingDirectory, -IconIndex, -Hotkey and -ShowCmd. Saving
// keeps every other line of a loaded entry.
//
// The link object is made with CoCreateInstance of CLSID_ShellLink; this library registers
// its class object in the process when it is loaded. It answers IShellLinkW, IPersistFile and
// IPersist. Links are not tracked: Resolve finds a target where the link says it is, or
// gives S_FALSE and leaves the link as it was.
#pragma once

#include "compat/base/types.h"
#include "compat/com/persist.h"
#include "compat/kernel/files.h"
#include "compat/shell/idlist.h"

inline constexpr CLSID CLSID_ShellLink = compat::MakeGuid("{00021401-0000-0000-C000-000000000046}");

inline constexpr DWORD SLR_NO_UI = 0x1;
inline constexpr DWORD SLR_ANY_MATCH = 0x2;
inline constexpr DWORD SLR_UPDATE = 0x4;
inline constexpr DWORD SLR_NOUPDATE = 0x8;
inline constexpr DWORD SLR_NOSEARCH = 0x10;
inline constexpr DWORD SLR_NOTRACK = 0x20;
inline constexpr DWORD SLR_NOLINKINFO = 0x40;

inline constexpr DWORD SLGP_SHORTPATH = 0x1;
inline constexpr DWORD SLGP_UNCPRIORITY = 0x2;
inline constexpr DWORD SLGP_RAWPATH = 0x4;

// Show commands, for links and for opening documents.
inline constexpr int SW_HIDE = 0;
inline constexpr int SW_SHOWNORMAL = 1;
inline constexpr int SW_SHOWMINIMIZED = 2;
inline constexpr int SW_SHOWMAXIMIZED = 3;
inline constexpr int SW_SHOWNOACTIVATE = 4;
inline constexpr int SW_SHOW = 5;
inline constexpr int SW_MINIMIZE = 6;
inline constexpr int SW_SHOWMINNOACTIVE = 7;
inline constexpr int SW_SHOWNA = 8;
inline constexpr int SW_RESTORE = 9;
inline constexpr int SW_SHOWDEFAULT = 10;

// The text getters copy at most cch - 1 characters and a terminator.
struct IShellLinkW : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{000214F9-0000-0000-C000-000000000046}");
  // S_FALSE, with an empty text, when the link has no path. pfd, when given, gets what the
  // file system says of the target (zeros when it is missing).
  virtual HRESULT GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW* pfd, DWORD fFlags) = 0;
  // S_FALSE, with a null list, when the link has no path.
  virtual HRESULT GetIDList(PIDLIST_ABSOLUTE* ppidl) = 0;
  // The list must name a file-system item (else E_INVALIDARG).
  virtual HRESULT SetIDList(PCIDLIST_ABSOLUTE pidl) = 0;
  virtual HRESULT GetDescription(LPWSTR pszName, int cch) = 0;
  virtual HRESULT SetDescription(LPCWSTR pszName) = 0;
  virtual HRESULT GetWorkingDirectory(LPWSTR pszDir, int cch) = 0;
  virtual HRESULT SetWorkingDirectory(LPCWSTR pszDir) = 0;
  virtual HRESULT GetArguments(LPWSTR pszArgs, int cch) = 0;
  virtual HRESULT SetArguments(LPCWSTR pszArgs) = 0;
  virtual HRESULT GetHotkey(WORD* pwHotkey) = 0;
  virtual HRESULT SetHotkey(WORD wHotkey) = 0;
  virtual HRESULT GetShowCmd(int* piShowCmd) = 0;
  virtual HRESULT SetShowCmd(int iShowCmd) = 0;
  virtual HRESULT GetIconLocation(LPWSTR pszIconPath, int cch, int* piIcon) = 0;
  virtual HRESULT SetIconLocation(LPCWSTR pszIconPath, int iIcon) = 0;
  // Not offered (E_NOTIMPL): targets are kept as absolute paths.
  virtual HRESULT SetRelativePath(LPCWSTR pszPathRel, DWORD dwReserved) = 0;
  virtual HRESULT Resolve(HWND hwnd, DWORD fFlags) = 0;
  // An absolute path, or the empty text for no target (else E_INVALIDARG).
  virtual HRESULT SetPath(LPCWSTR pszFile) = 0;
};

inline constexpr IID IID_IShellLinkW = IShellLinkW::kIid;
