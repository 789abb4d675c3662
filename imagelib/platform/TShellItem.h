// One item of the shell namespace, held as an absolute item-id list: made from a path, a
// special-folder switch such as "/mydocuments", a special-folder id or another item; it
// gives the item's path (following a folder shortcut to its target), names, attributes,
// parent and children, and what kind of place it is. An item keeps its thread's COM
// initialised from construction to destruction and belongs to that thread.
#pragma once

#include "compat/base/types.h"
#include "compat/shell/shell.h"
#include "imagelib/platform/TWideString.h"

class TShellItem {
 public:
  // What GetKind finds.
  static constexpr uint32_t kKindRemovableDrive = 0x10004;
  static constexpr uint32_t kKindFloppyDrive = 0x10001;
  static constexpr uint32_t kKindFixedDrive = 0x10002;
  static constexpr uint32_t kKindRemoteDrive = 0x10010;
  static constexpr uint32_t kKindCdRomDrive = 0x10008;
  static constexpr uint32_t kKindMemoryCard = 0x1000000;
  static constexpr uint32_t kKindNetworkServer = 0x20002;
  static constexpr uint32_t kKindNetworkPlace = 0x20001;
  static constexpr uint32_t kKindMyDocuments = 0x80000004;
  static constexpr uint32_t kKindMyPictures = 0x80000008;
  static constexpr uint32_t kKindMyComputer = 0x80000002;
  static constexpr uint32_t kKindNetwork = 0x80000010;
  static constexpr uint32_t kKindDesktop = 0x80000001;

  static constexpr ULONG kUnknownAttributes = 0xFFFFFFFFu;

  TShellItem();
  explicit TShellItem(const char16_t* path);
  explicit TShellItem(LPCITEMIDLIST list);
  explicit TShellItem(int specialFolder);
  TShellItem(const TShellItem& other);
  TShellItem& operator=(const TShellItem& other);
  TShellItem& operator=(LPCITEMIDLIST list);
  virtual ~TShellItem();

  void Clear();
  bool SetIDList(LPCITEMIDLIST list);
  bool AppendIDList(LPCITEMIDLIST relative);
  bool SetSpecialFolder(int id);
  bool SetDesktopRoot(HWND window);
  // A special-folder switch (the whole text, case ignored) or a path.
  bool SetPath(const char16_t* path);
  void SetOwnerWindow(HWND window) { m_window = window; }
  bool IsDesktopRoot() const { return m_desktopRoot; }
  bool GetIDList(LPCITEMIDLIST* list, UINT* size) const;
  int32_t GetIDCount() const { return m_count; }

  bool GetFileSystemPath(char16_t* buffer, int32_t length);
  TWideString GetFileSystemPath();
  bool GetDisplayNameOf(char16_t* buffer, int32_t length, SHGDNF flags);
  bool GetName(char16_t* buffer, int32_t length);
  // buffer: at least MAX_PATH characters.
  bool GetShellDisplayName(char16_t* buffer);

  ULONG GetAttributes();
  void RefreshAttributes(bool force);
  // Each false while the attributes cannot be read.
  bool IsFileSystem() { return HasAttribute(SFGAO_FILESYSTEM | SFGAO_FILESYSANCESTOR); }
  bool IsFolder() { return HasAttribute(SFGAO_FOLDER); }
  bool HasSubFolder() { return HasAttribute(SFGAO_HASSUBFOLDER); }
  bool IsLink() { return HasAttribute(SFGAO_LINK); }
  bool IsReadOnly() { return HasAttribute(SFGAO_READONLY); }
  bool CanCopy() { return HasAttribute(SFGAO_CANCOPY); }
  bool CanDelete() { return HasAttribute(SFGAO_CANDELETE); }
  bool IsRemovable() { return HasAttribute(SFGAO_REMOVABLE); }

  bool GetParent(TShellItem* parent) const;
  bool BeginEnum(bool foldersOnly);
  bool Next(TShellItem* item);
  bool EndEnum();

  // Signed: below 0 when this item comes first. An empty item comes before any other.
  int Compare(LPCITEMIDLIST list) const;
  int Compare(const TShellItem& other) const { return Compare(other.m_list); }
  bool operator<(const TShellItem& other) const { return Compare(other) < 0; }
  bool operator==(const TShellItem& other) const { return m_list != nullptr && Compare(other) == 0; }

  uint32_t GetKind(bool wholePath);

 private:
  bool HasAttribute(ULONG mask);
  bool BindFolder();
  bool EqualsSpecialFolder(int id) const;
  void Recount();

  HWND m_window = nullptr;
  IMalloc* m_malloc = nullptr;
  IShellFolder* m_desktop = nullptr;
  IShellFolder* m_folder = nullptr;
  LPITEMIDLIST m_list = nullptr;
  IEnumIDList* m_enum = nullptr;
  bool m_desktopRoot = false;
  ULONG m_attributes = kUnknownAttributes;
  int32_t m_count = 0;
};

// A shell name into a buffer of `length` characters (terminator included): the shell's own
// wide text (freed here), an ANSI text at an offset of the list, or an ANSI text in the
// record. Null for another type, a null buffer or a length below 1.
char16_t* StrRetToWide(STRRET* name, int32_t length, char16_t* buffer, LPCITEMIDLIST list);
// The size in bytes with the terminating count; 0 for a null list.
UINT IDListSize(LPCITEMIDLIST list);
// Upper-cases a text of at most MAX_PATH characters in place (ASCII letters: the system's
// paths have no case rules of their own); null for a null or longer text.
char16_t* UpperCasePath(char16_t* text);
