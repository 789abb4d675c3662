/*
 * Implements the shell namespace as folder objects that hold nothing but their absolute item ids.
 * A method decodes the ids it is given, joins them to its own, turns them into a Place and reads
 * names or attributes from that, so answers follow the file system at the time of the call.
 * Enumeration is the exception: it takes a snapshot of the children and hands it to an EnumIDList.
 * The global functions use the same steps, and SHGetFileInfoW parses a path through a temporary
 * desktop folder.
 */
#include "compat/shell/shell_folder.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>

#include "compat/base/guid.h"
#include "compat/base/text.h"
#include "compat/base/platform.h"
#include "compat/kernel/files.h"
#include "compat/base/utf.h"
#include "compat/com/simple_objects.h"
#include "compat/shell/path.h"
#include "compat/shell/shell_internal.h"
#include "compat/shell/special_folders.h"

namespace compat::shell_detail {
namespace {

std::u16string ComputerParsingName() { return u"::" + GuidToString(CLSID_MyComputer); }

// Puts the folder's own ids first, so that a relative list becomes one that starts at the desktop.
Items Concat(const Items& a, const Items& b) {
  Items all = a;
  all.insert(all.end(), b.begin(), b.end());
  return all;
}

// The place whose children a folder of these ids lists: a link stands for its target.
HRESULT FolderPlaceOf(const Items& absolute, Place* out) {
  HRESULT hr = PlaceOf(absolute, out);
  if (FAILED(hr)) return hr;
  std::u16string target;
  // Only a file place can be a link. One whose target is missing or empty keeps its own path. The
  // target is looked up at each call, so a folder object follows a link that is changed later.
  if (out->kind == PlaceKind::kFile && LinkFileTarget(out->path, &target) && !target.empty()) out->path = target;
  return S_OK;
}

std::u16string DisplayName(const Items& absolute, const Items& relative, const Place& place, SHGDNF flags) {
  const bool parsing = flags & SHGDN_FORPARSING;
  const Item* last = relative.empty() ? nullptr : &relative.back();
  // An entry is shown by its bare name unless a full parsing name is wanted: for "/a/b",
  // SHGDN_FORPARSING alone goes on to give the path, and together with SHGDN_INFOLDER it gives
  // "b".
  if (!relative.empty() && last->kind == ItemKind::kEntry && (!parsing || (flags & SHGDN_INFOLDER)))
    return last->name;
  switch (place.kind) {
    case PlaceKind::kDesktop: return parsing ? place.path : u"Desktop";
    case PlaceKind::kComputer: return parsing ? ComputerParsingName() : u"Computer";
    case PlaceKind::kFile:
      // An item that is not an entry, such as the drive "/", has no name of its own to show, so
      // its path is used.
      if (parsing || absolute.back().kind != ItemKind::kEntry) return place.path;
      return absolute.back().name;
  }
  return {};
}

// Splits the text into entries and then checks that the whole path exists. On failure out may
// already hold some names, so callers must look at the result first.
HRESULT ParseRelative(const Place& folder, std::u16string_view text, Items* out) {
  out->clear();
  if (folder.kind != PlaceKind::kFile || text.empty() || text[0] == u'/') return E_INVALIDARG;
  for (size_t start = 0; start <= text.size();) {
    size_t slash = text.find(u'/', start);
    if (slash == std::u16string_view::npos) slash = text.size();
    std::u16string_view name = text.substr(start, slash - start);
    if (name == u"..") return E_INVALIDARG;  // a relative list cannot climb
    // Empty parts and "." add no item: "a//b/./" gives the two entries "a" and "b".
    if (!name.empty() && name != u".") out->push_back({ItemKind::kEntry, std::u16string(name)});
    start = slash + 1;
  }
  // Names that cannot be converted to UTF-8 exactly are refused before the file system is asked.
  if (!Utf16ToUtf8Strict(text)) return E_INVALIDARG;
  std::u16string whole = PathJoin(folder.path, text);
  if (GetFileAttributesW(whole.c_str()) == INVALID_FILE_ATTRIBUTES) return HRESULT_FROM_WIN32(GetLastError());
  return S_OK;
}

// Walks a fixed list of children. The items do not change after construction; m_next is the only
// moving part, and m_lock guards it.
class EnumIDList final : public SingleInterfaceObject<IEnumIDList> {
 public:
  EnumIDList(std::vector<Item> items, size_t next) : m_items(std::move(items)), m_next(next) {}

  HRESULT Next(ULONG celt, PITEMID_CHILD* rgelt, ULONG* pceltFetched) override {
    if (pceltFetched) *pceltFetched = 0;
    // Without pceltFetched the caller could not tell how many of several entries were filled, so
    // it may be left out only for a single item.
    if (!rgelt || (celt > 1 && !pceltFetched)) return E_INVALIDARG;
    std::lock_guard hold(m_lock);
    ULONG got = 0;
    while (got < celt && m_next < m_items.size()) {
      // The position moves on only after the new list is stored, so an item whose allocation
      // failed is offered again by the next call.
      PITEMID_CHILD child = EncodeItems({m_items[m_next]});
      if (!child) break;
      rgelt[got++] = child;
      ++m_next;
    }
    if (pceltFetched) *pceltFetched = got;
    if (got == celt) return S_OK;
    // Out of memory is reported only when nothing was handed out. If 2 of 5 were made before a
    // failure, the answer is S_FALSE with a count of 2, and the caller owns those two lists.
    return got == 0 && m_next < m_items.size() ? E_OUTOFMEMORY : S_FALSE;
  }
  HRESULT Skip(ULONG celt) override {
    std::lock_guard hold(m_lock);
    size_t left = m_items.size() - m_next;
    // Limiting the step to what is left keeps m_next within the list: skipping 5 with 2 left stops
    // at the end and gives S_FALSE.
    m_next += std::min<size_t>(celt, left);
    return celt <= left ? S_OK : S_FALSE;
  }
  HRESULT Reset() override {
    std::lock_guard hold(m_lock);
    m_next = 0;
    return S_OK;
  }
  HRESULT Clone(IEnumIDList** ppenum) override {
    if (!ppenum) return E_INVALIDARG;
    // The items and the position are copied under the lock; afterwards the two enumerators move
    // independently.
    std::lock_guard hold(m_lock);
    *ppenum = new (std::nothrow) EnumIDList(m_items, m_next);
    return *ppenum ? S_OK : E_OUTOFMEMORY;
  }

 private:
  std::mutex m_lock;
  std::vector<Item> m_items;
  size_t m_next;
};

// A folder of the namespace, named by its absolute ids (none for the desktop).
class ShellFolder final : public SingleInterfaceObject<IShellFolder> {
 public:
  explicit ShellFolder(Items self) : m_self(std::move(self)) {}

  HRESULT ParseDisplayName(HWND, IBindCtx*, LPWSTR pszDisplayName, ULONG* pchEaten, PIDLIST_RELATIVE* ppidl,
                           ULONG* pdwAttributes) override {
    if (!ppidl) return E_INVALIDARG;
    *ppidl = nullptr;
    if (!pszDisplayName) return E_INVALIDARG;
    std::u16string_view text(pszDisplayName);
    Place folder;
    // A link is resolved to its target here, so that the text is looked up in the folder that it
    // shows.
    HRESULT hr = FolderPlaceOf(m_self, &folder);
    if (FAILED(hr)) return hr;
    Items parsed;
    if (folder.kind == PlaceKind::kFile) {
      hr = ParseRelative(folder, text, &parsed);
    } else if (folder.kind == PlaceKind::kDesktop && WStrEqualsFold(text, ComputerParsingName())) {
      parsed = {{ItemKind::kComputer, {}}};
    } else {
      hr = ItemsForPath(text, &parsed);
      // An absolute path's list starts with the computer. Relative to the computer that id must
      // go, so "/a" is left as "/", "a".
      if (SUCCEEDED(hr) && folder.kind == PlaceKind::kComputer) parsed.erase(parsed.begin());
    }
    if (FAILED(hr)) return hr;
    // *pdwAttributes is both the request and the answer. This runs before the list is allocated,
    // so a failure here has nothing to free.
    if (pdwAttributes) {
      Place place;
      hr = PlaceOf(Concat(m_self, parsed), &place);
      if (SUCCEEDED(hr)) hr = AttributesOf(place, *pdwAttributes, pdwAttributes);
      if (FAILED(hr)) return hr;
    }
    *ppidl = EncodeItems(parsed);
    if (!*ppidl) return E_OUTOFMEMORY;
    // The text is taken whole or refused, so on success the count is its full length.
    if (pchEaten) *pchEaten = ULONG(text.size());
    return S_OK;
  }

  HRESULT EnumObjects(HWND, SHCONTF grfFlags, IEnumIDList** ppenumIDList) override {
    if (!ppenumIDList) return E_INVALIDARG;
    *ppenumIDList = nullptr;
    Place folder;
    HRESULT hr = FolderPlaceOf(m_self, &folder);
    Items children;
    // The children are read now; files created or removed later do not show in this enumerator.
    if (SUCCEEDED(hr)) hr = ChildrenOf(folder, grfFlags, &children);
    if (FAILED(hr)) return hr;
    *ppenumIDList = new (std::nothrow) EnumIDList(std::move(children), 0);
    return *ppenumIDList ? S_OK : E_OUTOFMEMORY;
  }

  HRESULT BindToObject(PCUIDLIST_RELATIVE pidl, IBindCtx*, REFIID riid, void** ppv) override {
    if (!ppv) return E_INVALIDARG;
    *ppv = nullptr;
    Items relative;
    // An empty list would name this folder itself, which is not something to bind to.
    if (!DecodeItems(pidl, &relative) || relative.empty()) return E_INVALIDARG;
    if (riid != IID_IShellFolder && riid != IID_IUnknown) return E_NOINTERFACE;
    Items absolute = Concat(m_self, relative);
    Place place;
    SFGAOF attributes = 0;
    HRESULT hr = PlaceOf(absolute, &place);
    // The attributes decide what a folder is, so a link to a folder can be bound as well.
    if (SUCCEEDED(hr)) hr = AttributesOf(place, SFGAO_FOLDER, &attributes);
    if (FAILED(hr)) return hr;
    if (!(attributes & SFGAO_FOLDER)) return E_NOINTERFACE;  // a file offers no folder
    // The new folder keeps the ids of the link, not of its target; FolderPlaceOf resolves them
    // when the children are needed.
    auto* folder = new (std::nothrow) ShellFolder(std::move(absolute));
    if (!folder) return E_OUTOFMEMORY;
    *ppv = static_cast<IShellFolder*>(folder);
    return S_OK;
  }

  HRESULT BindToStorage(PCUIDLIST_RELATIVE, IBindCtx*, REFIID, void** ppv) override {
    // The out pointer is cleared even though the call is not offered, so the caller is not left
    // with a stale one.
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }

  HRESULT CompareIDs(LPARAM, PCUIDLIST_RELATIVE pidl1, PCUIDLIST_RELATIVE pidl2) override {
    Items a, b;
    if (!DecodeItems(pidl1, &a) || !DecodeItems(pidl2, &b)) return E_INVALIDARG;
    int order = 0;
    // The first difference decides, the kind before the name. Names compare by code unit, so case
    // counts.
    for (size_t i = 0; order == 0 && i < std::min(a.size(), b.size()); ++i) {
      if (a[i].kind != b[i].kind)
        order = a[i].kind < b[i].kind ? -1 : 1;
      else if (a[i].name != b[i].name)
        order = a[i].name < b[i].name ? -1 : 1;
    }
    // When one list begins with the whole of the other, the shorter comes first, which puts a
    // folder before its contents.
    if (order == 0 && a.size() != b.size()) order = a.size() < b.size() ? -1 : 1;
    // The cast to USHORT keeps the sign out of the upper half: -1 becomes 0x0000FFFF, still a
    // success code, where a plain -1 would read as a failure.
    return HRESULT(USHORT(SHORT(order)));
  }

  HRESULT CreateViewObject(HWND, REFIID, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }

  HRESULT GetAttributesOf(UINT cidl, PCUITEMID_CHILD_ARRAY apidl, SFGAOF* rgfInOut) override {
    if (!rgfInOut || (cidl > 0 && !apidl)) return E_INVALIDARG;
    SFGAOF wanted = *rgfInOut, shared = wanted;
    // With no items given, one empty list stands in, so the question is answered for this folder
    // itself.
    std::vector<Items> lists(cidl ? cidl : 1);
    for (UINT i = 0; i < cidl; ++i)
      if (!DecodeItems(apidl[i], &lists[i])) return E_INVALIDARG;
    for (const Items& relative : lists) {
      Place place;
      SFGAOF attributes = 0;
      HRESULT hr = PlaceOf(Concat(m_self, relative), &place);
      if (SUCCEEDED(hr)) hr = AttributesOf(place, wanted, &attributes);
      if (FAILED(hr)) return hr;
      // Starting from what was asked for, each item can only take bits away: a folder link and a
      // plain folder, asked for SFGAO_FOLDER and SFGAO_LINK, share only SFGAO_FOLDER.
      shared &= attributes;
    }
    *rgfInOut = shared;
    return S_OK;
  }

  HRESULT GetUIObjectOf(HWND, UINT, PCUITEMID_CHILD_ARRAY, REFIID, UINT*, void** ppv) override {
    if (ppv) *ppv = nullptr;
    return E_NOTIMPL;
  }

  HRESULT GetDisplayNameOf(PCUITEMID_CHILD pidl, SHGDNF uFlags, STRRET* pName) override {
    if (!pName) return E_INVALIDARG;
    Items relative;
    if (!DecodeItems(pidl, &relative)) return E_INVALIDARG;
    Items absolute = Concat(m_self, relative);
    Place place;
    HRESULT hr = PlaceOf(absolute, &place);
    if (FAILED(hr)) return hr;
    // The caller owns this copy and frees it with CoTaskMemFree; pName is not touched when the
    // allocation fails.
    LPWSTR text = CoTaskStrDup(DisplayName(absolute, relative, place, uFlags));
    if (!text) return E_OUTOFMEMORY;
    pName->uType = STRRET_WSTR;
    pName->pOleStr = text;
    return S_OK;
  }

  HRESULT SetNameOf(HWND, PCUITEMID_CHILD, LPCWSTR, SHGDNF, PITEMID_CHILD* ppidlOut) override {
    if (ppidlOut) *ppidlOut = nullptr;
    return E_NOTIMPL;
  }

 private:
  // Never changes after construction, which is why the methods of this class take no lock.
  const Items m_self;
};

bool CopyPath(const std::u16string& path, LPWSTR out) {
  // An empty path is a failure here, unlike a short one, as there is no place to report.
  if (path.empty() || path.size() >= MAX_PATH) return false;
  std::memcpy(out, path.c_str(), (path.size() + 1) * sizeof(char16_t));
  return true;
}

// S_OK with an empty path means that no home folder is known; the caller must test for that.
HRESULT SpecialFolderPath(int csidl, std::u16string* path) {
  switch (csidl) {
    case CSIDL_PERSONAL: *path = UserDirsEntry("XDG_DOCUMENTS_DIR"); break;
    case CSIDL_MYPICTURES: *path = UserDirsEntry("XDG_PICTURES_DIR"); break;
    case CSIDL_PROGRAMS:
    case CSIDL_STARTMENU:
      *path = DataHome();
      if (!path->empty()) *path += u"/applications";
      // Returns before the fallback below, because the home folder would be a wrong answer for the
      // program entries.
      return S_OK;
    default: return E_INVALIDARG;
  }
  if (path->empty()) *path = HomeFolder();
  return S_OK;
}

}  // namespace
}  // namespace compat::shell_detail

using namespace compat::shell_detail;

HRESULT SHGetMalloc(IMalloc** ppMalloc) { return CoGetMalloc(MEMCTX_TASK, ppMalloc); }

HRESULT SHGetDesktopFolder(IShellFolder** ppshf) {
  if (!ppshf) return E_INVALIDARG;
  *ppshf = new (std::nothrow) ShellFolder({});
  return *ppshf ? S_OK : E_OUTOFMEMORY;
}

BOOL SHGetPathFromIDListW(PCIDLIST_ABSOLUTE pidl, LPWSTR pszPath) {
  if (!pszPath) return FALSE;
  // Emptied first, so that each later failure leaves an empty string; CopyPath writes nothing when
  // it refuses.
  pszPath[0] = 0;
  Items items;
  Place place;
  if (!DecodeItems(pidl, &items) || FAILED(PlaceOf(items, &place)) || place.kind == PlaceKind::kComputer) return FALSE;
  return CopyPath(place.path, pszPath) ? TRUE : FALSE;
}

HRESULT SHGetSpecialFolderLocation(HWND, int csidl, PIDLIST_ABSOLUTE* ppidl) {
  if (!ppidl) return E_INVALIDARG;
  *ppidl = nullptr;
  Items items;
  if (csidl == CSIDL_DRIVES) {
    items.push_back({ItemKind::kComputer, {}});
  } else if (csidl != CSIDL_DESKTOP) {
    // CSIDL_DESKTOP skips this branch: its list stays empty, which is the root of the namespace.
    std::u16string path;
    HRESULT hr = SpecialFolderPath(csidl, &path);
    if (FAILED(hr)) return hr;
    if (path.empty()) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);  // no home folder
    hr = ItemsForPath(path, &items);
    // A missing parent and a missing folder are reported alike, as one error for "the special
    // folder is not there".
    if (hr == HRESULT_FROM_WIN32(ERROR_PATH_NOT_FOUND)) return HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    if (FAILED(hr)) return hr;
  }
  *ppidl = EncodeItems(items);
  return *ppidl ? S_OK : E_OUTOFMEMORY;
}

DWORD_PTR SHGetFileInfoW(LPCWSTR pszPath, DWORD, SHFILEINFOW* psfi, UINT cbFileInfo, UINT uFlags) {
  constexpr UINT kOffered = SHGFI_PIDL | SHGFI_DISPLAYNAME | SHGFI_ATTRIBUTES | SHGFI_ATTR_SPECIFIED;
  // A flag outside the offered ones fails the whole request, so the caller never mistakes an
  // unfilled field for an answer.
  if (!pszPath || !psfi || cbFileInfo < sizeof(SHFILEINFOW) || (uFlags & ~kOffered)) return 0;
  Items items;
  if (uFlags & SHGFI_PIDL) {
    // With SHGFI_PIDL the pointer is not text at all but an item list, and must not be read as a
    // string.
    if (!DecodeItems(reinterpret_cast<LPCITEMIDLIST>(pszPath), &items)) return 0;
  } else {
    IShellFolder* desktop = nullptr;
    if (FAILED(SHGetDesktopFolder(&desktop))) return 0;
    LPITEMIDLIST list = nullptr;
    // ParseDisplayName takes a writable pointer, so it gets a copy and the caller's constant text
    // stays out of reach.
    std::u16string text(pszPath);
    HRESULT hr = desktop->ParseDisplayName(nullptr, nullptr, text.data(), nullptr, &list, nullptr);
    desktop->Release();
    bool decoded = SUCCEEDED(hr) && DecodeItems(list, &items);
    // The ids were copied into items, so the list is released whether or not decoding worked.
    ILFree(list);
    if (!decoded) return 0;
  }
  Place place;
  if (FAILED(PlaceOf(items, &place))) return 0;
  // The request sits in the same field as the answer and must be read before the structure is
  // cleared below.
  SFGAOF wanted = (uFlags & SHGFI_ATTR_SPECIFIED) ? psfi->dwAttributes : 0xFFFFFFFFu;
  SFGAOF attributes = 0;
  if ((uFlags & SHGFI_ATTRIBUTES) && FAILED(AttributesOf(place, wanted, &attributes))) return 0;
  // Every return of 0 lies above this line, so after a failure the caller's structure is
  // unchanged. Clearing also leaves the icon null and the type name empty.
  std::memset(psfi, 0, sizeof *psfi);
  psfi->dwAttributes = attributes;
  if (uFlags & SHGFI_DISPLAYNAME) {
    // A name that is too long is cut to MAX_PATH - 1 characters, leaving room for the terminator,
    // where CopyPath would refuse it.
    std::u16string name = DisplayName(items, items, place, SHGDN_NORMAL).substr(0, MAX_PATH - 1);
    std::memcpy(psfi->szDisplayName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  }
  return 1;
}
