/*
 * Holds one shell item as an id list and derives its path, names, attributes, parent, children and
 * kind from that list. Setting a new item first runs Clear, which drops what belonged to the old
 * one: list, bound folder, enumeration, count, owner window and cached attributes. Children are
 * walked with BeginEnum, then Next until it gives false, then EndEnum. The lists come from the
 * shell's allocator, and COM is initialised in the constructor and given up in the destructor.
 */
#include "imagelib/platform/TShellItem.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "compat/base/text.h"
#include "compat/base/utf.h"
#include "compat/kernel/kernel.h"
#include "imagelib/platform/ErrorModeScope.h"
#include "imagelib/platform/TCOM.h"
#include "imagelib/platform/TDriveInfo.h"
#include "imagelib/platform/TShellLink.h"

namespace {

struct SwitchRow {
  const char16_t* text;
  const char16_t* subfolder;  // null: none
  int folder;
  int fallback;  // 0: none
};

// Texts are compared without regard to case. CSIDL_DESKTOP is itself 0, so the desktop cannot
// serve as a fallback.
constexpr SwitchRow kSwitches[] = {
    {u"/desktop", nullptr, CSIDL_DESKTOP, 0},
    {u"/startmenu", nullptr, CSIDL_COMMON_STARTMENU, CSIDL_STARTMENU},
    {u"/programs", nullptr, CSIDL_PROGRAMS, 0},
    {u"/mydocuments", nullptr, CSIDL_PERSONAL, 0},
    {u"/pelx", u"\uFF30\uFF25\uFF2C\uFF38", CSIDL_COMMON_STARTMENU, CSIDL_STARTMENU},
};

// Has to stay above MAX_PATH, or GetFileSystemPath would skip SHGetPathFromIDListW for buffers of
// this size.
constexpr int kLongPath = 520;

// The file-system path of a special folder; empty when it has none.
std::u16string SpecialFolderPath(int id) {
  LPITEMIDLIST list = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, id, &list))) return {};
  char16_t path[MAX_PATH];
  std::u16string out;
  if (SHGetPathFromIDListW(list, path)) out = path;
  // The list is the caller's to free, whether or not it had a path.
  ILFree(list);
  return out;
}

}  // namespace

// The other constructors delegate here first, so the allocator and the desktop folder are fetched
// before they set an item.
TShellItem::TShellItem() {
  TCOM::Initialize(false);
  m_malloc = TCOM::GetMalloc();
  m_desktop = TCOM::GetDesktopFolder();
}

TShellItem::TShellItem(const char16_t* path) : TShellItem() { SetPath(path); }

TShellItem::TShellItem(LPCITEMIDLIST list) : TShellItem() { SetIDList(list); }

TShellItem::TShellItem(int specialFolder) : TShellItem() { SetSpecialFolder(specialFolder); }

// Copies the id list alone; owner window, enumeration and desktop-root flag stay behind.
TShellItem::TShellItem(const TShellItem& other) : TShellItem() { SetIDList(other.m_list); }

TShellItem& TShellItem::operator=(const TShellItem& other) {
  if (this != &other) SetIDList(other.m_list);
  return *this;
}

TShellItem& TShellItem::operator=(LPCITEMIDLIST list) {
  if (list != m_list) SetIDList(list);
  return *this;
}

TShellItem::~TShellItem() {
  // Must come before COM is given up, since it releases interfaces and frees through the
  // allocator.
  Clear();
  TCOM::Uninitialize();
}

void TShellItem::Clear() {
  if (m_enum != nullptr) m_enum->Release();
  if (m_folder != nullptr) m_folder->Release();
  if (m_list != nullptr && m_malloc != nullptr) m_malloc->Free(m_list);
  m_enum = nullptr;
  m_folder = nullptr;
  m_list = nullptr;
  // The owner window is lost too, so a caller that wants one sets it after the list, as Next does.
  m_window = nullptr;
  m_desktopRoot = false;
  m_count = 0;
  m_attributes = kUnknownAttributes;
}

void TShellItem::Recount() {
  m_count = 0;
  if (m_desktopRoot || m_list == nullptr) return;
  // Each id starts with its own size, and a size of 0 ends the list. The desktop's empty list
  // therefore counts 0.
  for (LPCITEMIDLIST p = m_list; p->mkid.cb != 0; p = ILGetNext(p)) ++m_count;
}

bool TShellItem::SetIDList(LPCITEMIDLIST list) {
  // The list may be this item's own, which Clear frees: copy it first.
  LPITEMIDLIST copy = nullptr;
  if (list != nullptr && m_malloc != nullptr) {
    UINT size = IDListSize(list);
    copy = static_cast<LPITEMIDLIST>(m_malloc->Alloc(size));
    if (copy != nullptr) std::memcpy(copy, list, size);
  }
  Clear();
  // A null list or a failed allocation leaves the item cleared, not on its old value.
  if (copy == nullptr) return false;
  m_list = copy;
  Recount();
  return true;
}

bool TShellItem::AppendIDList(LPCITEMIDLIST relative) {
  if (relative == nullptr || m_malloc == nullptr) return false;
  UINT added = IDListSize(relative);
  // The ids may lie inside the list that Realloc moves.
  std::vector<BYTE> ids(reinterpret_cast<const BYTE*>(relative), reinterpret_cast<const BYTE*>(relative) + added);
  // The old two-byte terminator is overwritten and the one in the added ids takes over: a 22-byte
  // list plus 12 bytes keeps 20 and becomes 32.
  UINT kept = m_list != nullptr ? IDListSize(m_list) - sizeof(USHORT) : 0;
  void* block = m_list != nullptr ? m_malloc->Realloc(m_list, kept + added) : m_malloc->Alloc(added);
  // A failed Realloc leaves the old block intact, so the item still holds its former list.
  if (block == nullptr) return false;
  std::memcpy(static_cast<BYTE*>(block) + kept, ids.data(), added);
  m_list = static_cast<LPITEMIDLIST>(block);
  m_attributes = kUnknownAttributes;
  Recount();
  return true;
}

bool TShellItem::SetSpecialFolder(int id) {
  Clear();
  LPITEMIDLIST list = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(nullptr, id, &list))) return false;
  bool set = SetIDList(list);
  // SetIDList made its own copy, so the shell's list is freed either way.
  ILFree(list);
  return set;
}

// Binds the desktop folder at once, unlike the other setters. The flag makes GetParent refuse and
// lets Next take child ids as complete lists.
bool TShellItem::SetDesktopRoot(HWND window) {
  Clear();
  m_window = window;
  LPITEMIDLIST list = nullptr;
  if (FAILED(SHGetDesktopFolder(&m_folder))) m_folder = nullptr;
  if (m_folder == nullptr || FAILED(SHGetSpecialFolderLocation(window, CSIDL_DESKTOP, &list))) {
    // Either step may have failed, so whatever was obtained is given back and the item ends up
    // empty.
    ILFree(list);
    Clear();
    return false;
  }
  m_list = list;  // made by the shell's allocator, which is the item's
  m_desktopRoot = true;
  m_count = 0;
  return true;
}

// On this system an absolute path starts with "/" too, so only a text that is a whole switch
// is taken as one; every other text is a path.
bool TShellItem::SetPath(const char16_t* path) {
  Clear();
  if (path == nullptr) return false;
  for (const SwitchRow& row : kSwitches) {
    if (!compat::WStrEqualsFold(path, row.text)) continue;
    // The fallback is tried only when the first folder fails: "/startmenu" asks for the common
    // start menu, then for the user's own.
    if (!SetSpecialFolder(row.folder) && (row.fallback == 0 || !SetSpecialFolder(row.fallback))) return false;
    if (row.subfolder == nullptr) return true;
    char16_t folder[kLongPath];
    // Read out before the recursive call, whose Clear frees m_list.
    if (!SHGetPathFromIDListW(m_list, folder)) return false;
    std::u16string below = std::u16string(folder) + u"/" + row.subfolder;
    // Recurses one level only, because the joined path matches no switch and is parsed as a path.
    return SetPath(below.c_str());
  }
  // Without drive letters there is no bare "C:" to make a root of.
  if (m_desktop == nullptr) return false;
  // ParseDisplayName takes a writable text, so it gets a copy.
  std::u16string text = path;
  LPITEMIDLIST list = nullptr;
  if (FAILED(m_desktop->ParseDisplayName(m_window, nullptr, text.data(), nullptr, &list, nullptr)) || !list)
    return false;
  m_list = list;
  m_attributes = kUnknownAttributes;
  Recount();
  return true;
}

bool TShellItem::GetIDList(LPCITEMIDLIST* list, UINT* size) const {
  // The list is lent, not copied: it stays the item's and is valid until the item changes.
  if (list != nullptr) *list = m_list;
  if (size != nullptr) *size = IDListSize(m_list);
  return m_list != nullptr;
}

// Tries three sources in turn: the target of a folder that is a link, the shell's path for the
// list, and the parsing name. On failure a usable buffer holds an empty text.
bool TShellItem::GetFileSystemPath(char16_t* buffer, int32_t length) {
  if (buffer == nullptr || length < 1) return false;
  buffer[0] = 0;
  if (m_list == nullptr) return false;
  if (IsFolder() && IsLink()) {
    TShellLink link(m_list);
    TWideString target = link.GetPath();
    // A target too long for the buffer is not cut; the item's own path is tried instead.
    if (target.GetLength() > 0 && target.GetLength() < length) {
      std::memcpy(buffer, target.c_str(), size_t(target.GetLength() + 1) * sizeof(char16_t));
      return true;
    }
  }
  // SHGetPathFromIDListW is not told the buffer's size and may write MAX_PATH characters, so
  // smaller buffers go the other way.
  if (length > int32_t(MAX_PATH) && SHGetPathFromIDListW(m_list, buffer)) return true;
  buffer[0] = 0;
  if (m_desktop == nullptr) return false;
  STRRET name{};
  if (FAILED(m_desktop->GetDisplayNameOf(m_list, SHGDN_FORPARSING, &name))) return false;
  // One character more than the buffer tells a name that would have been cut.
  std::u16string whole(size_t(length) + 1, u'\0');
  if (StrRetToWide(&name, length + 1, whole.data(), m_list) == nullptr) return false;
  whole.resize(compat::WStrLen(whole.c_str()));
  // Parsing names of virtual items begin with "::" and are no file path. With a length of 10, a
  // name of 9 characters fits beside its terminator and one of 10 is refused.
  if (whole.empty() || whole[0] == u':' || whole.size() >= size_t(length)) return false;
  std::memcpy(buffer, whole.c_str(), (whole.size() + 1) * sizeof(char16_t));
  return true;
}

TWideString TShellItem::GetFileSystemPath() {
  char16_t buffer[kLongPath];
  TWideString path;
  if (GetFileSystemPath(buffer, kLongPath)) path = buffer;
  return path;
}

bool TShellItem::GetDisplayNameOf(char16_t* buffer, int32_t length, SHGDNF flags) {
  if (m_desktop == nullptr || m_list == nullptr) return false;
  STRRET name{};
  if (FAILED(m_desktop->GetDisplayNameOf(m_list, flags, &name))) return false;
  // A name longer than the buffer is cut here and still counts as success.
  return StrRetToWide(&name, length, buffer, m_list) != nullptr;
}

bool TShellItem::GetName(char16_t* buffer, int32_t length) {
  // File-system items give their full path; virtual ones give the name shown inside their folder.
  return GetDisplayNameOf(buffer, length, IsFileSystem() ? SHGDN_FORPARSING : SHGDN_INFOLDER);
}

bool TShellItem::GetShellDisplayName(char16_t* buffer) {
  if (buffer == nullptr || m_list == nullptr) return false;
  SHFILEINFOW info{};
  // SHGFI_PIDL makes the shell read the first argument as an id list, hence the cast.
  if (!SHGetFileInfoW(reinterpret_cast<LPCWSTR>(m_list), 0, &info, sizeof info, SHGFI_PIDL | SHGFI_DISPLAYNAME))
    return false;
  // Copies the whole array whatever the text's length, so the buffer must have room for all of
  // szDisplayName.
  std::memcpy(buffer, info.szDisplayName, sizeof info.szDisplayName);
  return true;
}

ULONG TShellItem::GetAttributes() {
  RefreshAttributes(false);
  return m_attributes;
}

void TShellItem::RefreshAttributes(bool force) {
  // kUnknownAttributes doubles as the mark for "not read yet", so a failed read is tried again on
  // the next call.
  if (!force && m_attributes != kUnknownAttributes) return;
  m_attributes = kUnknownAttributes;
  if (m_list == nullptr) return;
  SHFILEINFOW info{};
  // With SHGFI_ATTR_SPECIFIED this field is also input, the mask of wanted attributes; all bits
  // are asked for.
  info.dwAttributes = 0xFFFFFFFFu;
  if (SHGetFileInfoW(reinterpret_cast<LPCWSTR>(m_list), 0, &info, sizeof info,
                     SHGFI_PIDL | SHGFI_ATTRIBUTES | SHGFI_ATTR_SPECIFIED))
    m_attributes = info.dwAttributes;
}

// The mask of unknown attributes would have every test hold; an item whose attributes
// cannot be read has none of them.
bool TShellItem::HasAttribute(ULONG mask) {
  ULONG a = GetAttributes();
  return a != kUnknownAttributes && (a & mask) != 0;
}

bool TShellItem::GetParent(TShellItem* parent) const {
  if (parent == nullptr || m_desktopRoot) return false;
  // With a single id, or none, the parent is the desktop.
  if (m_count < 2) return parent->SetDesktopRoot(nullptr);
  LPCITEMIDLIST last = ILFindLastID(m_list);
  // Everything before the last id is kept and a zero size closes it: ids of 20 and 12 bytes keep
  // 20, and the parent's list is 22 bytes long.
  UINT kept = UINT(reinterpret_cast<const BYTE*>(last) - reinterpret_cast<const BYTE*>(m_list));
  std::vector<BYTE> copy(reinterpret_cast<const BYTE*>(m_list), reinterpret_cast<const BYTE*>(m_list) + kept);
  copy.resize(kept + sizeof(USHORT), 0);
  return parent->SetIDList(reinterpret_cast<LPCITEMIDLIST>(copy.data()));
}

bool TShellItem::BindFolder() {
  if (m_folder != nullptr) return true;
  if (m_list == nullptr || m_desktop == nullptr) return false;
  // The desktop's list is empty and names nothing to bind to, so its folder is shared instead. The
  // extra reference balances the Release in Clear.
  if (EqualsSpecialFolder(CSIDL_DESKTOP)) {
    m_folder = m_desktop;
    m_folder->AddRef();
    return true;
  }
  if (FAILED(m_desktop->BindToObject(m_list, nullptr, IID_IShellFolder, reinterpret_cast<void**>(&m_folder)))) {
    m_folder = nullptr;
    return false;
  }
  return m_folder != nullptr;
}

bool TShellItem::EqualsSpecialFolder(int id) const {
  if (m_list == nullptr || m_desktop == nullptr) return false;
  LPITEMIDLIST list = nullptr;
  if (FAILED(SHGetSpecialFolderLocation(m_window, id, &list))) return false;
  // CompareIDs puts the order into the code part of its result, and 0 there means equal.
  bool equal = HRESULT_CODE(m_desktop->CompareIDs(0, list, m_list)) == 0;
  ILFree(list);
  return equal;
}

bool TShellItem::BeginEnum(bool foldersOnly) {
  // An open enumeration is only rewound and keeps its old filter; call EndEnum first to change
  // foldersOnly.
  if (m_enum != nullptr) {
    m_enum->Reset();
    return true;
  }
  if (!BindFolder()) return false;
  // The platform's enumeration of the computer skips asking floppy drives for their
  // attributes; this system has no floppy drive letters, so nothing needs telling apart.
  SHCONTF flags = foldersOnly ? SHCONTF_FOLDERS : SHCONTF_FOLDERS | SHCONTF_NONFOLDERS;
  // EnumObjects can succeed without giving an enumerator when there is nothing to list, so the
  // pointer decides the result.
  if (FAILED(m_folder->EnumObjects(m_window, flags, &m_enum))) m_enum = nullptr;
  return m_enum != nullptr;
}

// False at the end of the enumeration leaves the target item untouched, while a failure to build
// the child clears it. Passing the enumerating item itself ends the enumeration, because setting
// its new list clears it.
bool TShellItem::Next(TShellItem* item) {
  if (m_enum == nullptr || item == nullptr) return false;
  LPITEMIDLIST child = nullptr;
  if (m_enum->Next(1, &child, nullptr) != S_OK || child == nullptr) return false;
  // The item may be this one: everything read from the enumeration is read before it changes.
  SFGAOF attributes = 0xFFFFFFFFu;
  PCUITEMID_CHILD children[] = {child};
  const bool known = SUCCEEDED(m_folder->GetAttributesOf(1, children, &attributes));
  const HWND window = m_window;
  TShellItem built;
  // Child ids are relative to the folder. Under the desktop root they are already complete;
  // elsewhere they are appended to this item's list.
  bool made = m_desktopRoot ? built.SetIDList(child) : built.SetIDList(m_list) && built.AppendIDList(child);
  ILFree(child);
  if (!made) {
    item->Clear();
    return false;
  }
  made = item->SetIDList(built.m_list);
  if (made) {
    // Window and attributes go in after SetIDList, whose Clear would wipe them. Attributes already
    // known spare a later query.
    item->SetOwnerWindow(window);
    if (known) item->m_attributes = attributes;
  }
  return made;
}

bool TShellItem::EndEnum() {
  if (m_enum == nullptr) return false;
  m_enum->Release();
  m_enum = nullptr;
  return true;
}

int TShellItem::Compare(LPCITEMIDLIST list) const {
  if (m_list == nullptr) return -1;
  if (list == nullptr) return 1;
  if (m_desktop == nullptr) return -1;
  // The order is a signed 16-bit number in the low word, so 0xFFFF has to become -1, not 65535.
  return SHORT(HRESULT_CODE(m_desktop->CompareIDs(0, m_list, list)));
}

// The first match wins: drive, then folders known by path, then virtual folders compared by id. An
// item that matches none gives 0.
uint32_t TShellItem::GetKind(bool wholePath) {
  ErrorModeScope quiet;
  char16_t text[kLongPath] = u"";
  STRRET name{};
  bool named = m_desktop != nullptr && m_list != nullptr &&
               SUCCEEDED(m_desktop->GetDisplayNameOf(m_list, SHGDN_FORPARSING, &name)) &&
               StrRetToWide(&name, kLongPath, text, m_list) != nullptr;
  if (named) {
    // The one drive root is "/"; with the whole path, any absolute path stands for it. There
    // are no floppy drive letters and no network server names ("\\server") here.
    std::u16string_view t(text);
    // With wholePath, "/home/a" is judged by its drive, so a documents folder there reports the
    // drive kind whenever that kind is known.
    if (t == u"/" || (wholePath && !t.empty() && t[0] == u'/')) {
      uint32_t kind = 0;
      switch (GetDriveTypeW(text)) {
        case DRIVE_REMOVABLE: kind = kKindRemovableDrive; break;
        case DRIVE_FIXED: kind = kKindFixedDrive; break;
        case DRIVE_REMOTE: kind = kKindRemoteDrive; break;
        case DRIVE_CDROM: kind = kKindCdRomDrive; break;
        default: break;
      }
      TDriveInfo drive(text);
      if (drive.GetKind() & TDriveInfo::kMemoryCard) kind += kKindMemoryCard;
      // A drive of unknown type falls through to the folder tests.
      if (kind != 0) return kind;
    }
    std::u16string documents = SpecialFolderPath(CSIDL_PERSONAL);
    if (!documents.empty() && t == documents) return kKindMyDocuments;
    std::u16string pictures = SpecialFolderPath(CSIDL_MYPICTURES);
    if (!pictures.empty() && t == pictures) return kKindMyPictures;
    std::u16string places = SpecialFolderPath(CSIDL_NETHOOD);
    // Items below the folder count as well. The empty check matters, since every text starts with
    // an empty one.
    if (!places.empty() && t.starts_with(places)) return kKindNetworkPlace;
  }
  if (EqualsSpecialFolder(CSIDL_DRIVES)) return kKindMyComputer;
  if (EqualsSpecialFolder(CSIDL_NETWORK)) return kKindNetwork;
  if (EqualsSpecialFolder(CSIDL_DESKTOP)) return kKindDesktop;
  return 0;
}

// Uses up a STRRET_WSTR name: its text is freed and the pointer set to null, so a second
// conversion gives null instead of freeing twice.
char16_t* StrRetToWide(STRRET* name, int32_t length, char16_t* buffer, LPCITEMIDLIST list) {
  if (name == nullptr || buffer == nullptr || length < 1) return nullptr;
  std::u16string text;
  switch (name->uType) {
    case STRRET_WSTR: {
      if (name->pOleStr == nullptr) return nullptr;
      text = name->pOleStr;
      IMalloc* malloc = TCOM::GetMalloc();
      if (malloc != nullptr)
        malloc->Free(name->pOleStr);
      else
        CoTaskMemFree(name->pOleStr);
      name->pOleStr = nullptr;
      break;
    }
    case STRRET_OFFSET:
      if (list == nullptr) return nullptr;
      // The offset counts bytes from the start of the list, so this must be the list the name was
      // asked for.
      text = compat::Utf8ToUtf16Lossy(reinterpret_cast<const char*>(list) + name->uOffset);
      break;
    case STRRET_CSTR:
      // The array may be full and lack a terminator, so the search for its end is bounded.
      text = compat::Utf8ToUtf16Lossy(std::string_view(name->cStr, strnlen(name->cStr, sizeof name->cStr)));
      break;
    default:
      return nullptr;
  }
  // Leaves room for the terminator: a length of 5 turns "desktop" into "desk".
  size_t n = std::min(text.size(), size_t(length) - 1);
  std::memcpy(buffer, text.data(), n * sizeof(char16_t));
  buffer[n] = 0;
  return buffer;
}

UINT IDListSize(LPCITEMIDLIST list) { return ILGetSize(list); }

char16_t* UpperCasePath(char16_t* text) {
  if (text == nullptr) return nullptr;
  size_t n = 0;
  while (n <= MAX_PATH && text[n] != 0) ++n;
  // A count of MAX_PATH + 1 means no terminator was found in range; the text is refused before any
  // character is changed.
  if (n > MAX_PATH) return nullptr;
  for (size_t i = 0; i < n; ++i) text[i] = compat::ToUpperAscii(text[i]);
  return text;
}
