/*
 * Works with two copies of a shortcut's fields: the shell's link object and a cache in the class.
 * Load reads a file into the link object, resolves it and fills the cache through ReadFields; the
 * setters change the link object alone; Apply writes the cache back over it, and Save stores the
 * link object in a file. A value given to a setter is therefore lost at the next Apply unless
 * ReadFields runs in between. Execute uses the cache only.
 */
#include "imagelib/platform/TShellLink.h"

#include <string>

#include "compat/base/text.h"
#include "imagelib/platform/TCOM.h"

namespace {

// Without the link object (or its file interface) nothing can be asked of it.
constexpr HRESULT kNoLinkObject = E_NOINTERFACE;

// Resolve without any window, updating the file when the target was found elsewhere, and
// giving up after 1 millisecond.
constexpr DWORD kResolveFlags = SLR_NO_UI | SLR_UPDATE | (1u << 16);

// ReadText starts at 260 characters and doubles while the text fills the buffer: 260, 520, 1040
// and so on to 33280, the first size not below 32768, where it stops and takes what it has.
constexpr size_t kFieldChars = MAX_PATH;
constexpr size_t kMaxFieldChars = 32768;

}  // namespace

// A failed Create is not reported here; it shows later, when Load or Save returns kNoLinkObject.
TShellLink::TShellLink() { Create(); }

TShellLink::TShellLink(const char16_t* path) : TShellLink() { Load(path); }

TShellLink::TShellLink(LPCITEMIDLIST list) : TShellLink() {
  char16_t path[MAX_PATH];
  if (SHGetPathFromIDListW(list, path)) Load(path);
}

TShellLink::~TShellLink() {
  // The interfaces go before COM is uninitialised, since they must not be called once the thread's
  // COM is down.
  Release();
  while (m_comUses-- > 0) TCOM::Uninitialize();
}

// Both pointers are cleared, so a second call does nothing; Create relies on this when it runs on
// a fresh object.
void TShellLink::Release() {
  if (m_file != nullptr) m_file->Release();
  if (m_link != nullptr) m_link->Release();
  m_file = nullptr;
  m_link = nullptr;
}

HRESULT TShellLink::Create() {
  Release();
  // Only an initialisation that succeeded is counted, so the destructor never gives back more than
  // was taken.
  if (TCOM::Initialize(false)) ++m_comUses;
  HRESULT hr = CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER, IID_IShellLinkW,
                                reinterpret_cast<void**>(&m_link));
  if (FAILED(hr)) {
    m_link = nullptr;
    return hr;
  }
  hr = m_link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&m_file));
  // The link object is kept when only its file interface is refused: the setters and ReadFields
  // still work, while Load and Save do not.
  if (FAILED(hr)) m_file = nullptr;
  return hr;
}

void TShellLink::Clear() {
  m_arguments = u"";
  m_description = u"";
  m_iconLocation = u"";
  m_path = u"";
  m_workingDirectory = u"";
  m_hotkey = 0;
  m_iconIndex = 0;
  m_showCmd = SW_SHOW;
}

// Paths are handed on whole: the shell takes paths of any length here, and a cut one would
// name another file.
HRESULT TShellLink::Load(const char16_t* path) {
  // A failure at any step up to Resolve returns before ReadFields, so the cache keeps the fields
  // of the shortcut read before.
  if (m_file == nullptr || m_link == nullptr) return kNoLinkObject;
  if (path == nullptr) return E_INVALIDARG;
  HRESULT hr = m_file->Load(path, STGM_SHARE_DENY_NONE);
  if (FAILED(hr)) return hr;
  hr = m_link->Resolve(nullptr, kResolveFlags);
  if (FAILED(hr)) return hr;
  ReadFields();
  return S_OK;
}

HRESULT TShellLink::LoadFromIDList(LPCITEMIDLIST list) {
  char16_t path[MAX_PATH];
  if (!SHGetPathFromIDListW(list, path)) return E_FAIL;
  return Load(path);
}

namespace {

// A field longer than the usual buffer comes back cut to it; it is asked again with more room,
// since paths here may be longer than the platform's.
template <class Get>
bool ReadText(Get get, TWideString* out) {
  std::u16string text(kFieldChars, u'\0');
  for (;;) {
    // Makes a getter that succeeds without writing anything read as an empty text.
    text[0] = 0;
    if (FAILED(get(text.data(), int(text.size())))) return false;
    size_t length = compat::WStrLen(text.c_str());
    // A text of 259 characters in a buffer of 260 may be whole or cut, so it is asked for again
    // with 520; one of 258 leaves a character spare and is taken as whole.
    if (length + 1 < text.size() || text.size() >= kMaxFieldChars) break;
    text.assign(text.size() * 2, u'\0');
  }
  *out = text.c_str();
  return true;
}

}  // namespace

HRESULT TShellLink::ReadFields() {
  // Clearing first gives each field the object does not supply its default, not the value of an
  // earlier shortcut.
  Clear();
  if (m_link == nullptr) return S_OK;
  IShellLinkW* link = m_link;
  ReadText([&](LPWSTR t, int n) { return link->GetArguments(t, n); }, &m_arguments);
  ReadText([&](LPWSTR t, int n) { return link->GetDescription(t, n); }, &m_description);
  WORD hotkey = 0;
  if (SUCCEEDED(link->GetHotkey(&hotkey))) m_hotkey = hotkey;
  int index = 0;
  // The getter sets the index along with the text, so the index is kept only when the text was
  // read; otherwise both stay at their defaults.
  if (ReadText([&](LPWSTR t, int n) { return link->GetIconLocation(t, n, &index); }, &m_iconLocation))
    m_iconIndex = index;
  WIN32_FIND_DATAW found;
  ReadText([&](LPWSTR t, int n) { return link->GetPath(t, n, &found, 0); }, &m_path);
  int show = 0;
  if (SUCCEEDED(link->GetShowCmd(&show))) m_showCmd = show;
  ReadText([&](LPWSTR t, int n) { return link->GetWorkingDirectory(t, n); }, &m_workingDirectory);
  return S_OK;
}

HRESULT TShellLink::SetArguments(const char16_t* text) {
  return m_link != nullptr ? m_link->SetArguments(text) : kNoLinkObject;
}

HRESULT TShellLink::SetDescription(const char16_t* text) {
  return m_link != nullptr ? m_link->SetDescription(text) : kNoLinkObject;
}

HRESULT TShellLink::SetIconLocation(const char16_t* path, int32_t index) {
  return m_link != nullptr ? m_link->SetIconLocation(path, index) : kNoLinkObject;
}

HRESULT TShellLink::SetPath(const char16_t* text) { return m_link != nullptr ? m_link->SetPath(text) : kNoLinkObject; }

HRESULT TShellLink::SetWorkingDirectory(const char16_t* text) {
  return m_link != nullptr ? m_link->SetWorkingDirectory(text) : kNoLinkObject;
}

HRESULT TShellLink::SetHotkey(WORD hotkey) { return m_link != nullptr ? m_link->SetHotkey(hotkey) : kNoLinkObject; }

HRESULT TShellLink::SetShowCmd(int32_t command) {
  return m_link != nullptr ? m_link->SetShowCmd(command) : kNoLinkObject;
}

// The results of the single setters are not passed on, and nothing reaches the disk until Save.
HRESULT TShellLink::Apply() {
  if (m_link == nullptr) return S_OK;
  m_link->SetArguments(m_arguments.c_str());
  m_link->SetDescription(m_description.c_str());
  m_link->SetHotkey(m_hotkey);
  m_link->SetIconLocation(m_iconLocation.c_str(), m_iconIndex);
  m_link->SetPath(m_path.c_str());
  m_link->SetShowCmd(m_showCmd);
  m_link->SetWorkingDirectory(m_workingDirectory.c_str());
  return S_OK;
}

HRESULT TShellLink::Save(const char16_t* path) {
  if (m_file == nullptr) return kNoLinkObject;
  // TRUE makes the saved path the link object's current file.
  return m_file->Save(path, TRUE);
}

HRESULT TShellLink::SaveToIDList(LPCITEMIDLIST list) {
  char16_t path[MAX_PATH];
  if (!SHGetPathFromIDListW(list, path)) return E_FAIL;
  return Save(path);
}

bool TShellLink::Execute(HWND window) {
  SHELLEXECUTEINFOW info{};
  // ShellExecuteExW checks the record's size first; the fields not set below stay zero from the
  // initialiser.
  info.cbSize = sizeof info;
  info.hwnd = window;
  info.lpVerb = u"open";
  info.lpFile = m_path.c_str();
  info.nShow = m_showCmd;
  return ShellExecuteExW(&info) != FALSE;
}
