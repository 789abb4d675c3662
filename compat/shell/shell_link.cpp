/*
 * Holds one shell link in memory and moves it to and from a desktop-entry file. Load parses the
 * file and spreads its keys over plain fields, the setters change those fields and mark the link
 * dirty, and Save merges them into a copy of the loaded entry, which replaces the file in one
 * rename. One mutex guards the fields, and both interfaces share one reference count. A class
 * factory, registered by a static object's constructor, creates the links.
 */
#include "compat/shell/shell_link.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <mutex>
#include <new>
#include <optional>

#include "compat/base/guid.h"
#include "compat/base/text.h"
#include "compat/base/platform.h"
#include "compat/base/utf.h"
#include "compat/com/runtime.h"
#include "compat/com/simple_objects.h"
#include "compat/kernel/handles.h"
#include "compat/shell/desktop_entry.h"
#include "compat/shell/shell_internal.h"

namespace compat::shell_detail {
namespace {

// Load and Save share these keys, so renaming one would make links already saved lose that field.
constexpr std::string_view kArgumentsKey = "X-ShellLink-Arguments";
constexpr std::string_view kWorkingDirectoryKey = "X-ShellLink-WorkingDirectory";
constexpr std::string_view kIconIndexKey = "X-ShellLink-IconIndex";
constexpr std::string_view kHotkeyKey = "X-ShellLink-Hotkey";
constexpr std::string_view kShowCmdKey = "X-ShellLink-ShowCmd";

// A text that does not fit is cut, not refused: with cch = 5, "/home/a" is stored as "/hom" and a
// terminator, and the result is still S_OK.
HRESULT CopyText(const std::u16string& text, LPWSTR out, int cch) {
  if (!out || cch <= 0) return E_INVALIDARG;
  size_t n = std::min(text.size(), size_t(cch) - 1);
  std::memcpy(out, text.data(), n * sizeof(char16_t));
  out[n] = 0;
  return S_OK;
}

// Text the link may keep: strict UTF-16, since the file is UTF-8.
std::optional<std::u16string> Accepted(LPCWSTR text) {
  if (!text || !Utf16ToUtf8Strict(text)) return std::nullopt;
  return std::u16string(text);
}

std::u16string Wide(const std::optional<std::string>& utf8) {
  return utf8 ? Utf8ToUtf16Lossy(*utf8) : std::u16string();
}

// A missing, unparsable or out-of-range text gives the fallback. The range check comes before the
// narrowing cast, so a hotkey of 70000 loads as 0 instead of wrapping to 4464.
template <class T>
T Number(const std::optional<std::string>& text, int64_t low, int64_t high, T otherwise) {
  if (!text) return otherwise;
  auto v = ParseInt64(std::string_view(*text));
  return v && *v >= low && *v <= high ? T(*v) : otherwise;
}

// Writes the file whole or not at all: a new file beside it, then renamed over it.
HRESULT WriteFileAtomically(const std::u16string& target, const std::string& bytes) {
  GUID nonce{};
  CoCreateGuid(&nonce);
  // The temporary file sits in the target's own folder because a rename can replace a file in one
  // step only within one file system. CREATE_NEW refuses a name that is already taken.
  std::u16string temp = target + u".tmp-" + ToWideHex(nonce.Data1, true, 8);
  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return HRESULT_FROM_WIN32(GetLastError());
  DWORD written = 0;
  bool ok = WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr) && written == bytes.size() &&
            FlushFileBuffers(file);
  // Taken before CloseHandle, which may overwrite the last error.
  DWORD error = ok ? ERROR_SUCCESS : GetLastError();
  CloseHandle(file);
  if (ok && !MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING)) {
    ok = false;
    error = GetLastError();
  }
  if (!ok) {
    DeleteFileW(temp.c_str());
    // A short write may leave the last error at ERROR_SUCCESS, which HRESULT_FROM_WIN32 would turn
    // into S_OK.
    return error == ERROR_SUCCESS ? E_FAIL : HRESULT_FROM_WIN32(error);
  }
  return S_OK;
}

// The block is zeroed first, so an early return leaves zeros for what was not learned: everything
// for a missing target, size and times for a folder or a file that cannot be opened.
void FillFindData(const std::u16string& path, WIN32_FIND_DATAW* fd) {
  std::memset(fd, 0, sizeof *fd);
  DWORD attributes = GetFileAttributesW(path.c_str());
  if (path.empty() || attributes == INVALID_FILE_ATTRIBUTES) return;
  fd->dwFileAttributes = attributes;
  // Without a slash, npos + 1 wraps to 0 and the whole text is the name. The cut leaves room for
  // the terminator copied with it.
  std::u16string name = path.substr(path.rfind(u'/') + 1).substr(0, MAX_PATH - 1);
  std::memcpy(fd->cFileName, name.c_str(), (name.size() + 1) * sizeof(char16_t));
  if (attributes & FILE_ATTRIBUTE_DIRECTORY) return;
  HANDLE file = CreateFileW(path.c_str(), 0, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return;
  LARGE_INTEGER size{};
  if (GetFileSizeEx(file, &size)) {
    // A 5 GiB file, 0x140000000 bytes, gives 1 here and 0x40000000 in the low half.
    fd->nFileSizeHigh = DWORD(uint64_t(size.QuadPart) >> 32);
    fd->nFileSizeLow = DWORD(size.QuadPart);
  }
  GetFileTime(file, &fd->ftCreationTime, &fd->ftLastAccessTime, &fd->ftLastWriteTime);
  CloseHandle(file);
}

// Starts with one reference, owned by its creator; the Release that drops the last one deletes it.
// The private destructor rules out links on the stack.
class ShellLink final : public IShellLinkW, public IPersistFile {
 public:
  // IUnknown, through the link's part.
  HRESULT QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    // Both bases derive from IUnknown, so the cast must name one. It has to be the same one each
    // time, since COM compares IUnknown pointers to tell whether two interfaces belong to one
    // object.
    if (riid == IID_IUnknown || riid == IID_IShellLinkW) {
      *ppv = static_cast<IShellLinkW*>(this);
    } else if (riid == IID_IPersistFile || riid == IID_IPersist) {
      *ppv = static_cast<IPersistFile*>(this);
    } else {
      *ppv = nullptr;
      return E_NOINTERFACE;
    }
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++m_refs; }
  ULONG Release() override {
    ULONG n = --m_refs;
    if (n == 0) delete this;
    return n;
  }

  // IShellLinkW
  HRESULT GetPath(LPWSTR pszFile, int cch, WIN32_FIND_DATAW* pfd, DWORD) override {
    std::lock_guard hold(m_lock);
    HRESULT hr = CopyText(m_path, pszFile, cch);
    if (FAILED(hr)) return hr;
    if (pfd) FillFindData(m_path, pfd);
    return m_path.empty() ? S_FALSE : S_OK;
  }
  HRESULT GetIDList(PIDLIST_ABSOLUTE* ppidl) override {
    if (!ppidl) return E_INVALIDARG;
    *ppidl = nullptr;
    std::lock_guard hold(m_lock);
    if (m_path.empty()) return S_FALSE;
    Items items;
    HRESULT hr = ItemsForPath(m_path, &items);
    if (FAILED(hr)) return hr;
    *ppidl = EncodeItems(items);
    return *ppidl ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT SetIDList(PCIDLIST_ABSOLUTE pidl) override {
    Items items;
    Place place;
    // The computer is refused because it has no path; the desktop passes as its folder's path when
    // one is known.
    if (!DecodeItems(pidl, &items) || FAILED(PlaceOf(items, &place)) || place.kind == PlaceKind::kComputer ||
        place.path.empty())
      return E_INVALIDARG;
    // Called without m_lock, since SetPath takes it. Going through SetPath also keeps the URL in
    // step with the path.
    return SetPath(place.path.c_str());
  }
  HRESULT GetDescription(LPWSTR pszName, int cch) override { return Get(m_description, pszName, cch); }
  HRESULT SetDescription(LPCWSTR pszName) override { return Set(&m_description, pszName); }
  HRESULT GetWorkingDirectory(LPWSTR pszDir, int cch) override { return Get(m_workingDirectory, pszDir, cch); }
  HRESULT SetWorkingDirectory(LPCWSTR pszDir) override { return Set(&m_workingDirectory, pszDir); }
  HRESULT GetArguments(LPWSTR pszArgs, int cch) override { return Get(m_arguments, pszArgs, cch); }
  HRESULT SetArguments(LPCWSTR pszArgs) override { return Set(&m_arguments, pszArgs); }
  HRESULT GetHotkey(WORD* pwHotkey) override { return GetValue(m_hotkey, pwHotkey); }
  HRESULT SetHotkey(WORD wHotkey) override { return SetValue(&m_hotkey, wHotkey); }
  HRESULT GetShowCmd(int* piShowCmd) override { return GetValue(m_showCmd, piShowCmd); }
  HRESULT SetShowCmd(int iShowCmd) override { return SetValue(&m_showCmd, iShowCmd); }
  HRESULT GetIconLocation(LPWSTR pszIconPath, int cch, int* piIcon) override {
    if (!piIcon) return E_INVALIDARG;
    // Get takes and drops m_lock itself, so the index needs its own lock afterwards. On failure
    // piIcon is left untouched.
    HRESULT hr = Get(m_iconLocation, pszIconPath, cch);
    if (SUCCEEDED(hr)) {
      std::lock_guard hold(m_lock);
      *piIcon = m_iconIndex;
    }
    return hr;
  }
  HRESULT SetIconLocation(LPCWSTR pszIconPath, int iIcon) override {
    HRESULT hr = Set(&m_iconLocation, pszIconPath);
    if (SUCCEEDED(hr)) {
      std::lock_guard hold(m_lock);
      m_iconIndex = iIcon;
    }
    return hr;
  }
  HRESULT SetRelativePath(LPCWSTR, DWORD) override { return E_NOTIMPL; }
  HRESULT Resolve(HWND, DWORD) override {
    std::lock_guard hold(m_lock);
    // No link tracking: a target that is not where the link says stays unfound.
    if (!m_path.empty() && GetFileAttributesW(m_path.c_str()) == INVALID_FILE_ATTRIBUTES) return S_FALSE;
    return S_OK;
  }
  HRESULT SetPath(LPCWSTR pszFile) override {
    auto path = Accepted(pszFile);
    if (!path || (!path->empty() && (*path)[0] != u'/')) return E_INVALIDARG;
    std::lock_guard hold(m_lock);
    m_path = *path;
    // Save writes m_url, not m_path, so both must change together. Clearing the path also drops a
    // URL that named no file.
    m_url = m_path.empty() ? std::string() : FileUrlFromPath(Utf16ToUtf8Lossy(m_path));
    m_dirty = true;
    return S_OK;
  }

  // IPersistFile
  HRESULT GetClassID(CLSID* pClassID) override {
    if (!pClassID) return E_POINTER;
    *pClassID = CLSID_ShellLink;
    return S_OK;
  }
  HRESULT IsDirty() override {
    std::lock_guard hold(m_lock);
    return m_dirty ? S_OK : S_FALSE;
  }
  HRESULT Load(LPCOLESTR pszFileName, DWORD) override {
    if (!pszFileName || !pszFileName[0]) return E_INVALIDARG;
    std::string text;
    // The steps that can refuse the file come before the lock and the first assignment, so a bad
    // file leaves the link unchanged.
    HRESULT hr = ReadSmallFile(pszFileName, kMaxLinkFileBytes, &text);
    if (FAILED(hr)) return hr;
    auto entry = DesktopEntry::Parse(text);
    if (!entry || entry->Get(kDesktopEntryGroup, "Type") != "Link") return E_FAIL;
    auto get = [&](std::string_view key) { return entry->Get(kDesktopEntryGroup, key); };
    std::string url = get("URL").value_or(std::string());
    std::u16string path;
    // A URL that is not a file, or whose path is not valid UTF-8, leaves the path empty while
    // m_url keeps the text for the next Save.
    if (auto local = PathFromFileUrl(url)) path = Utf8ToUtf16Strict(*local).value_or(std::u16string());

    std::lock_guard hold(m_lock);
    m_url = std::move(url);
    m_path = std::move(path);
    m_description = Wide(get("Comment"));
    m_iconLocation = Wide(get("Icon"));
    m_arguments = Wide(get(kArgumentsKey));
    m_workingDirectory = Wide(get(kWorkingDirectoryKey));
    m_iconIndex = Number<int>(get(kIconIndexKey), INT32_MIN, INT32_MAX, 0);
    m_hotkey = Number<WORD>(get(kHotkeyKey), 0, 0xFFFF, 0);
    m_showCmd = Number<int>(get(kShowCmdKey), INT32_MIN, INT32_MAX, SW_SHOWNORMAL);
    // Moved only after the last use of the get lambda, which reads from this entry.
    m_entry = std::move(*entry);
    m_curFile = pszFileName;
    m_dirty = false;
    return S_OK;
  }
  HRESULT Save(LPCOLESTR pszFileName, BOOL fRemember) override {
    std::lock_guard hold(m_lock);
    std::u16string target = pszFileName ? std::u16string(pszFileName) : m_curFile;
    if (target.empty() || !Utf16ToUtf8Strict(target)) return E_INVALIDARG;
    // Edits go to a copy, so a failed write, or a save with fRemember false, leaves m_entry,
    // m_curFile and the dirty flag as they were.
    DesktopEntry entry = m_entry;
    const std::string_view group = kDesktopEntryGroup;
    entry.Set(group, "Type", "Link");
    // A Name already in the entry is kept. Otherwise "notes.desktop" gives "notes", while a file
    // called just ".desktop" keeps its whole name, as cutting those 8 characters would leave
    // nothing.
    if (!entry.Get(group, "Name")) {
      std::u16string name = target.substr(target.rfind(u'/') + 1);
      if (name.size() > 8 && name.ends_with(u".desktop")) name.resize(name.size() - 8);
      entry.Set(group, "Name", Utf16ToUtf8Lossy(name));
    }
    entry.Set(group, "URL", m_url);
    auto text = [&](std::string_view key, const std::u16string& value) {
      if (value.empty())
        entry.Remove(group, key);
      else
        entry.Set(group, key, Utf16ToUtf8Lossy(value));
    };
    // The usual value is expressed by the key's absence, so it must equal the fallback Load uses
    // for that key, or a saved link would read back differently.
    auto number = [&](std::string_view key, int64_t value, int64_t usual) {
      if (value == usual)
        entry.Remove(group, key);
      else
        entry.Set(group, key, ToDecimal(value));
    };
    text("Comment", m_description);
    text("Icon", m_iconLocation);
    text(kArgumentsKey, m_arguments);
    text(kWorkingDirectoryKey, m_workingDirectory);
    number(kIconIndexKey, m_iconIndex, 0);
    number(kHotkeyKey, m_hotkey, 0);
    number(kShowCmdKey, m_showCmd, SW_SHOWNORMAL);
    HRESULT hr = WriteFileAtomically(target, entry.Serialize());
    if (FAILED(hr)) return hr;
    if (fRemember) {
      m_entry = std::move(entry);
      m_curFile = std::move(target);
      m_dirty = false;
    }
    return S_OK;
  }
  HRESULT SaveCompleted(LPCOLESTR) override { return S_OK; }
  HRESULT GetCurFile(LPOLESTR* ppszFileName) override {
    if (!ppszFileName) return E_POINTER;
    std::lock_guard hold(m_lock);
    // Without a file, the usual pattern of the names, as the platform gives its own.
    bool none = m_curFile.empty();
    *ppszFileName = CoTaskStrDup(none ? std::u16string(u"*.desktop") : m_curFile);
    if (!*ppszFileName) return E_OUTOFMEMORY;
    return none ? S_FALSE : S_OK;
  }

 private:
  ~ShellLink() = default;

  // The field comes by reference and is read only under the lock taken here, so callers must not
  // hold m_lock.
  HRESULT Get(const std::u16string& field, LPWSTR out, int cch) {
    std::lock_guard hold(m_lock);
    return CopyText(field, out, cch);
  }
  template <class T>
  HRESULT GetValue(const T& field, T* out) {
    if (!out) return E_INVALIDARG;
    std::lock_guard hold(m_lock);
    *out = field;
    return S_OK;
  }
  template <class T>
  HRESULT SetValue(T* field, T value) {
    std::lock_guard hold(m_lock);
    *field = value;
    m_dirty = true;
    return S_OK;
  }
  HRESULT Set(std::u16string* field, LPCWSTR text) {
    auto value = Accepted(text);
    if (!value) return E_INVALIDARG;
    std::lock_guard hold(m_lock);
    *field = std::move(*value);
    m_dirty = true;
    return S_OK;
  }

  std::atomic<ULONG> m_refs{1};
  // Guards the members below. It is not recursive: a method holding it must not call Get, Set,
  // GetValue, SetValue or SetPath.
  std::mutex m_lock;
  DesktopEntry m_entry = *DesktopEntry::Parse("");
  std::string m_url;     // as the file has it; kept for targets that are not paths
  std::u16string m_path;  // the target's path, when the URL names a file
  std::u16string m_description, m_iconLocation, m_arguments, m_workingDirectory;
  int m_iconIndex = 0;
  WORD m_hotkey = 0;
  int m_showCmd = SW_SHOWNORMAL;
  // Set by Load and by a remembered Save; a Save with a null name writes here.
  std::u16string m_curFile;
  bool m_dirty = false;
};

class ShellLinkFactory final : public ProcessClassFactory {
 protected:
  HRESULT CreateObject(REFIID riid, void** ppv) override {
    auto* link = new (std::nothrow) ShellLink;
    if (!link) return E_OUTOFMEMORY;
    HRESULT hr = link->QueryInterface(riid, ppv);
    // Drops the creating reference. After a successful QueryInterface the caller's remains; after
    // a failed one the count goes from 1 to 0 and the link is deleted.
    link->Release();
    return hr;
  }
};

// Must stay above g_registration: statics of one source file are destroyed in reverse order, so
// the factory outlives its revocation.
ShellLinkFactory g_factory;

// The class is served in-process from the moment the library is loaded.
struct Registration {
  DWORD cookie = 0;
  Registration() { CoRegisterClassObject(CLSID_ShellLink, &g_factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie); }
  ~Registration() {
    if (cookie) CoRevokeClassObject(cookie);
  }
} g_registration;

}  // namespace
}  // namespace compat::shell_detail
