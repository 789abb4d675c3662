// A shell shortcut, through the shell's link object: loaded from a path or an item-id list
// and resolved without asking anyone, with a cached copy of its fields that changes only
// when the fields are read again. An object keeps its thread's COM initialised for its
// lifetime and must be destroyed on the thread that made it.
#pragma once

#include "compat/base/types.h"
#include "compat/shell/shell.h"
#include "imagelib/platform/TWideString.h"

class TShellLink {
 public:
  TShellLink();
  explicit TShellLink(const char16_t* path);
  explicit TShellLink(LPCITEMIDLIST list);
  TShellLink(const TShellLink&) = delete;
  TShellLink& operator=(const TShellLink&) = delete;
  virtual ~TShellLink();

  // Makes the link object again (the old one, if any, is let go): the failure of its
  // creation or the result of asking it for its file interface.
  HRESULT Create();
  // Empties the cache.
  void Clear();
  // Loads the shortcut, resolves it and reads its fields.
  HRESULT Load(const char16_t* path);
  // E_FAIL when the list names no file-system item.
  HRESULT LoadFromIDList(LPCITEMIDLIST list);
  // The cache from the link object; each field only when the object gives it. Gives 0.
  HRESULT ReadFields();
  TWideString GetPath() const { return m_path; }

  // Straight to the link object; the cache is left as it is.
  HRESULT SetArguments(const char16_t* text);
  HRESULT SetDescription(const char16_t* text);
  HRESULT SetIconLocation(const char16_t* path, int32_t index);
  HRESULT SetPath(const char16_t* text);
  HRESULT SetWorkingDirectory(const char16_t* text);
  HRESULT SetHotkey(WORD hotkey);
  HRESULT SetShowCmd(int32_t command);
  // Writes every cached field to the link object; gives 0.
  HRESULT Apply();
  HRESULT Save(const char16_t* path);
  HRESULT SaveToIDList(LPCITEMIDLIST list);
  // Opens the cached path with the verb "open".
  bool Execute(HWND window);

 private:
  void Release();

  IShellLinkW* m_link = nullptr;
  IPersistFile* m_file = nullptr;
  TWideString m_arguments;
  TWideString m_description;
  TWideString m_iconLocation;
  TWideString m_path;
  TWideString m_workingDirectory;
  WORD m_hotkey = 0;
  int32_t m_iconIndex = 0;
  int32_t m_showCmd = SW_SHOW;
  // Each Create initialises COM once more; the destructor gives back as many.
  int32_t m_comUses = 0;
};
