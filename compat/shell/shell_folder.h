// The shell namespace over the file system. Its root is the desktop, whose own files are
// those of the user's desktop folder (compat::DesktopFolder); beside them stands the
// computer, a virtual folder with one drive, the root "/", below which every path lies.
// An absolute path "/a/b" is the list computer, "/", "a", "b"; the computer's parsing name is
// its class id text "::{20D04FE0-3AEA-1069-A2D8-08002B30309D}".
//
// A shell link (a desktop entry of Type=Link, see shell_link.h) whose target is a folder
// counts as a folder and a link, and binding to it binds to its target. Items carry only
// their names: attributes are read from the file system when asked. File names that are not
// UTF-8 cannot be told in UTF-16 and are left out of enumerations.
#pragma once

#include "compat/base/types.h"
#include "compat/com/runtime.h"
#include "compat/com/unknown.h"
#include "compat/shell/idlist.h"

using LPARAM = LONG_PTR;

// A name handed out by a folder.
inline constexpr UINT STRRET_WSTR = 0;    // pOleStr, allocated with CoTaskMemAlloc
inline constexpr UINT STRRET_OFFSET = 1;  // uOffset: an ANSI text at that offset of the item
inline constexpr UINT STRRET_CSTR = 2;    // cStr: an ANSI text
struct STRRET {
  UINT uType;
  union {
    LPWSTR pOleStr;
    UINT uOffset;
    char cStr[MAX_PATH];
  };
};

using SHGDNF = DWORD;
inline constexpr SHGDNF SHGDN_NORMAL = 0x0;
inline constexpr SHGDNF SHGDN_INFOLDER = 0x1;
inline constexpr SHGDNF SHGDN_FOREDITING = 0x1000;
inline constexpr SHGDNF SHGDN_FORADDRESSBAR = 0x4000;
inline constexpr SHGDNF SHGDN_FORPARSING = 0x8000;

using SHCONTF = DWORD;
inline constexpr SHCONTF SHCONTF_FOLDERS = 0x20;
inline constexpr SHCONTF SHCONTF_NONFOLDERS = 0x40;
inline constexpr SHCONTF SHCONTF_INCLUDEHIDDEN = 0x80;

// Item attributes. Removable media, shares and compressed items are never reported.
using SFGAOF = ULONG;
inline constexpr SFGAOF SFGAO_CANCOPY = 0x1;
inline constexpr SFGAOF SFGAO_CANMOVE = 0x2;
inline constexpr SFGAOF SFGAO_CANLINK = 0x4;
inline constexpr SFGAOF SFGAO_CANRENAME = 0x10;
inline constexpr SFGAOF SFGAO_CANDELETE = 0x20;
inline constexpr SFGAOF SFGAO_LINK = 0x10000;
inline constexpr SFGAOF SFGAO_SHARE = 0x20000;
inline constexpr SFGAOF SFGAO_READONLY = 0x40000;
inline constexpr SFGAOF SFGAO_HIDDEN = 0x80000;
inline constexpr SFGAOF SFGAO_VALIDATE = 0x01000000;
inline constexpr SFGAOF SFGAO_REMOVABLE = 0x02000000;
inline constexpr SFGAOF SFGAO_FILESYSANCESTOR = 0x10000000;
inline constexpr SFGAOF SFGAO_FOLDER = 0x20000000;
inline constexpr SFGAOF SFGAO_FILESYSTEM = 0x40000000;
inline constexpr SFGAOF SFGAO_HASSUBFOLDER = 0x80000000;

struct IEnumIDList : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{000214F2-0000-0000-C000-000000000046}");
  // Each item given is a new list of one id, freed by the caller. S_FALSE when fewer than
  // celt were left.
  virtual HRESULT Next(ULONG celt, PITEMID_CHILD* rgelt, ULONG* pceltFetched) = 0;
  virtual HRESULT Skip(ULONG celt) = 0;
  virtual HRESULT Reset() = 0;
  virtual HRESULT Clone(IEnumIDList** ppenum) = 0;
};

struct IShellFolder : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{000214E6-0000-0000-C000-000000000046}");
  // The desktop takes absolute paths and parsing names; a file-system folder takes paths
  // relative to itself. *pdwAttributes, when given, asks for attributes of the item.
  virtual HRESULT ParseDisplayName(HWND hwnd, IBindCtx* pbc, LPWSTR pszDisplayName, ULONG* pchEaten,
                                   PIDLIST_RELATIVE* ppidl, ULONG* pdwAttributes) = 0;
  virtual HRESULT EnumObjects(HWND hwnd, SHCONTF grfFlags, IEnumIDList** ppenumIDList) = 0;
  // Only IShellFolder, for items that are folders.
  virtual HRESULT BindToObject(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc, REFIID riid, void** ppv) = 0;
  virtual HRESULT BindToStorage(PCUIDLIST_RELATIVE pidl, IBindCtx* pbc, REFIID riid, void** ppv) = 0;
  // The order in the low 16 bits of the result, as a signed number: by name, the computer
  // before the desktop's files.
  virtual HRESULT CompareIDs(LPARAM lParam, PCUIDLIST_RELATIVE pidl1, PCUIDLIST_RELATIVE pidl2) = 0;
  virtual HRESULT CreateViewObject(HWND hwndOwner, REFIID riid, void** ppv) = 0;
  // The attributes all the items share, within what *rgfInOut asks for.
  virtual HRESULT GetAttributesOf(UINT cidl, PCUITEMID_CHILD_ARRAY apidl, SFGAOF* rgfInOut) = 0;
  virtual HRESULT GetUIObjectOf(HWND hwndOwner, UINT cidl, PCUITEMID_CHILD_ARRAY apidl, REFIID riid,
                                UINT* rgfReserved, void** ppv) = 0;
  virtual HRESULT GetDisplayNameOf(PCUITEMID_CHILD pidl, SHGDNF uFlags, STRRET* pName) = 0;
  virtual HRESULT SetNameOf(HWND hwnd, PCUITEMID_CHILD pidl, LPCWSTR pszName, SHGDNF uFlags,
                            PITEMID_CHILD* ppidlOut) = 0;
};

inline constexpr IID IID_IEnumIDList = IEnumIDList::kIid;
inline constexpr IID IID_IShellFolder = IShellFolder::kIid;
inline constexpr CLSID CLSID_MyComputer = compat::MakeGuid("{20D04FE0-3AEA-1069-A2D8-08002B30309D}");

// The shell's allocator: the task allocator.
HRESULT SHGetMalloc(IMalloc** ppMalloc);
// A new desktop folder.
HRESULT SHGetDesktopFolder(IShellFolder** ppshf);
// The file-system path of an absolute list into a buffer of MAX_PATH characters. FALSE, with
// the buffer empty, for a virtual item, a list that names nothing or a path that does not fit.
BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath);

struct HICON__;
using HICON = HICON__*;

struct SHFILEINFOW {
  HICON hIcon;
  int iIcon;
  DWORD dwAttributes;
  WCHAR szDisplayName[MAX_PATH];
  WCHAR szTypeName[80];
};

inline constexpr UINT SHGFI_PIDL = 0x8;
inline constexpr UINT SHGFI_DISPLAYNAME = 0x200;
inline constexpr UINT SHGFI_ATTRIBUTES = 0x800;
inline constexpr UINT SHGFI_ATTR_SPECIFIED = 0x20000;

// What the item is: its display name and its attributes (all of them, or with
// SHGFI_ATTR_SPECIFIED those asked for in psfi->dwAttributes). With SHGFI_PIDL pszPath is an
// absolute list. Icons and type names are not offered: such a request gives 0, as does a
// failure; success gives 1.
DWORD_PTR SHGetFileInfoW(LPCWSTR pszPath, DWORD dwFileAttributes, SHFILEINFOW* psfi, UINT cbFileInfo, UINT uFlags);
