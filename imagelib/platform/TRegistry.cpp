/*
 * Holds one open registry key and reads, writes or enumerates through it, as far as the mode it
 * was opened in allows. The openers with a named root go through OpenAs, which picks root key and
 * access rights, and then Attach, which closes the previous key and records the new one. Moving to
 * a sub-key joins its name to the kept path and opens the result again from the root. A key opened
 * with plain Open or Create has mode 0, so the value methods refuse it.
 */
#include "imagelib/platform/TRegistry.h"

#include <cstring>

#include "compat/base/hresult.h"
#include "compat/base/text.h"

namespace {

constexpr DWORD kStringBytes = 512;
// A registry key name has at most 255 characters; one more is needed for the terminator.
constexpr DWORD kEnumChars = 256;
constexpr size_t kMaxJoinedPath = 255;

}  // namespace

TRegistry::TRegistry() : m_key(nullptr), m_mode(0), m_enumIndex(0), m_ownsKey(false) {}

TRegistry::~TRegistry() { CloseKey(); }

// Predefined root keys are not ours to close.
bool TRegistry::CloseKey() {
  // Reports false when nothing is open, which is why Attach tests m_key before calling this.
  if (m_key == nullptr) return false;
  // If the system refuses to close the key, every member stays as it was and Attach gives up as
  // well.
  if (m_ownsKey && RegCloseKey(m_key) != ERROR_SUCCESS) return false;
  m_key = nullptr;
  m_ownsKey = false;
  m_mode = 0;
  m_enumIndex = 0;
  m_path.reset();
  return true;
}

// The old key is closed before the new one is tried, so a failed open leaves the object empty. The
// path must not be the text from GetPath, because closing discards that text before it is used
// here.
bool TRegistry::Attach(HKEY root, const char16_t* path, REGSAM access, bool create) {
  if (m_key != nullptr && !CloseKey()) return false;
  if (path == nullptr) {
    m_key = root;
    m_ownsKey = false;
    return true;
  }
  HKEY key = nullptr;
  char16_t emptyClass[1] = {0};
  // RegCreateKeyExW also opens a key that already exists, so creating twice is no error.
  LSTATUS status = create ? RegCreateKeyExW(root, path, 0, emptyClass, 0, access, nullptr, &key, nullptr)
                          : RegOpenKeyExW(root, path, 0, access, &key);
  if (status != ERROR_SUCCESS) return false;
  m_key = key;
  m_ownsKey = true;
  m_path = path;
  return true;
}

bool TRegistry::Open(HKEY root, const char16_t* path, REGSAM access) {
  return Attach(root, path, access, false);
}

bool TRegistry::Create(HKEY root, const char16_t* path, REGSAM access) {
  return Attach(root, path, access, true);
}

// The mode joins one root bit and one access bit: 0x11 is HKEY_LOCAL_MACHINE for reading, 0x22 is
// HKEY_CURRENT_USER for writing. A key opened for writing gets KEY_SET_VALUE alone, so its values
// cannot be read back through it.
HRESULT TRegistry::OpenAs(DWORD mode, const char16_t* path) {
  HKEY root = (mode & kRootLocalMachine)  ? HKEY_LOCAL_MACHINE
              : (mode & kRootCurrentUser) ? HKEY_CURRENT_USER
                                          : HKEY_CLASSES_ROOT;
  bool ok = (mode & kModeWrite) ? Create(root, path, KEY_SET_VALUE) : Open(root, path, KEY_READ);
  if (!ok) return E_FAIL;
  // Set last, because closing the previous key inside Attach resets the mode to 0.
  m_mode = mode;
  return S_OK;
}

HRESULT TRegistry::OpenLocalMachine(const char16_t* path) {
  return OpenAs(kRootLocalMachine | kModeRead, path);
}
HRESULT TRegistry::CreateLocalMachine(const char16_t* path) {
  return OpenAs(kRootLocalMachine | kModeWrite, path);
}
HRESULT TRegistry::OpenCurrentUser(const char16_t* path) {
  return OpenAs(kRootCurrentUser | kModeRead, path);
}
HRESULT TRegistry::CreateCurrentUser(const char16_t* path) {
  return OpenAs(kRootCurrentUser | kModeWrite, path);
}
HRESULT TRegistry::OpenClassesRoot(const char16_t* path) {
  return OpenAs(kRootClassesRoot | kModeRead, path);
}
HRESULT TRegistry::CreateClassesRoot(const char16_t* path) {
  return OpenAs(kRootClassesRoot | kModeWrite, path);
}

HRESULT TRegistry::Close() { return CloseKey() ? S_OK : E_FAIL; }

bool TRegistry::QueryValue(const char16_t* name, DWORD* type, DWORD* size, BYTE* data) {
  if (!(m_mode & kModeRead)) return false;
  return RegQueryValueExW(m_key, name, nullptr, type, data, size) == ERROR_SUCCESS;
}

// A result of 0 can mean a stored zero, a missing value, a value longer than four bytes or a key
// not opened for reading.
DWORD TRegistry::GetDWORD(const char16_t* name) {
  BYTE b[4] = {};
  DWORD type = 0, size = sizeof b;
  if (!QueryValue(name, &type, &size, b)) return 0;
  // Lowest byte first: 2C 01 00 00 gives 0x12C, which is 300. The cast keeps a high top byte from
  // being shifted into the sign bit of an int.
  return b[0] | b[1] << 8 | b[2] << 16 | DWORD(b[3]) << 24;
}

int32_t TRegistry::GetInt(const char16_t* name) { return static_cast<int32_t>(GetDWORD(name)); }

bool TRegistry::GetBool(const char16_t* name) { return GetDWORD(name) != 0; }

const char16_t* TRegistry::GetString(const char16_t* name) {
  BYTE bytes[kStringBytes];
  DWORD type = 0, size = kStringBytes;
  if (!QueryValue(name, &type, &size, bytes)) return nullptr;
  // The type is not checked, so the data need not be terminated: end the text at the data.
  m_stringResult.clear();
  // Takes whole pairs only, so an odd last byte is dropped: a size of 5 gives at most two
  // characters.
  for (DWORD i = 0; i + 1 < size; i += 2) {
    char16_t c = char16_t(bytes[i] | bytes[i + 1] << 8);
    if (c == 0) break;
    m_stringResult.push_back(c);
  }
  return m_stringResult.c_str();
}

void TRegistry::ResetEnum() {
  if (m_mode & kModeRead) m_enumIndex = 0;
}

const char16_t* TRegistry::EnumSubKey() {
  if (m_key == nullptr || !(m_mode & kModeRead)) return nullptr;
  char16_t name[kEnumChars];
  DWORD chars = kEnumChars;
  if (RegEnumKeyExW(m_key, m_enumIndex, name, &chars, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS)
    return nullptr;
  // Advances only after a success, so a call that failed asks for the same index next time.
  ++m_enumIndex;
  m_enumResult.assign(name, chars < kEnumChars ? chars : kEnumChars - 1);
  return m_enumResult.c_str();
}

bool TRegistry::SetValue(const char16_t* name, DWORD type, DWORD size, const BYTE* data) {
  if (!(m_mode & kModeWrite)) return false;
  return RegSetValueExW(m_key, name, 0, type, data, size) == ERROR_SUCCESS;
}

bool TRegistry::SetDWORD(const char16_t* name, DWORD value) {
  BYTE b[4] = {BYTE(value), BYTE(value >> 8), BYTE(value >> 16), BYTE(value >> 24)};
  return SetValue(name, REG_DWORD, sizeof b, b);
}

bool TRegistry::SetBool(const char16_t* name, bool value) { return SetDWORD(name, value ? 1 : 0); }

bool TRegistry::SetInt(const char16_t* name, int32_t value) {
  return SetDWORD(name, static_cast<DWORD>(value));
}

bool TRegistry::SetString(const char16_t* name, const char16_t* text) {
  if (text == nullptr) text = u"";
  // Counts the terminator, which REG_SZ data should include: "abc" is 4 characters and 8 bytes.
  size_t chars = compat::WStrLen(text) + 1;
  if (chars > 0x7FFFFFFF / 2) return false;
  std::u16string copy(text, chars);
  return SetValue(name, REG_SZ, static_cast<DWORD>(chars * 2), reinterpret_cast<const BYTE*>(copy.data()));
}

bool TRegistry::DeleteKey(const char16_t* subKey) {
  if (!(m_mode & kModeWrite)) return false;
  return RegDeleteKeyW(m_key, subKey) == ERROR_SUCCESS;
}

bool TRegistry::DeleteValue(const char16_t* name) {
  if (!(m_mode & kModeWrite)) return false;
  return RegDeleteValueW(m_key, name) == ERROR_SUCCESS;
}

HRESULT TRegistry::OpenSubKey(const char16_t* name) {
  if (!m_path || name == nullptr) return E_FAIL;
  // Joined in a local string, since opening it discards m_path.
  std::u16string joined = *m_path + u"\\" + name;
  if (joined.size() > kMaxJoinedPath) return E_FAIL;
  // Lets through exactly one root with one access bit; mode 0, left by plain Open or Create, is
  // refused.
  switch (m_mode) {
    case kRootLocalMachine | kModeRead:
    case kRootLocalMachine | kModeWrite:
    case kRootCurrentUser | kModeRead:
    case kRootCurrentUser | kModeWrite:
    case kRootClassesRoot | kModeRead:
    case kRootClassesRoot | kModeWrite:
      return OpenAs(m_mode, joined.c_str());
    default:
      return E_FAIL;
  }
}

// The value "CurrentVersion" names the sub-key to move to: if it holds "2.0" under Software\App,
// the object ends up on Software\App\2.0.
HRESULT TRegistry::OpenCurrentVersion() {
  if (!(m_mode & kModeRead)) return E_FAIL;
  const char16_t* version = GetString(u"CurrentVersion");
  if (version == nullptr) return E_FAIL;
  std::u16string name(version);  // GetString's text is replaced by the next read
  return OpenSubKey(name.c_str());
}

HRESULT TRegistry::CreateCurrentVersion(const char16_t* name) {
  if (!(m_mode & kModeWrite) || name == nullptr) return E_FAIL;
  // Written while the parent key is still open, because OpenSubKey replaces it. If that open
  // fails, the value stays written.
  if (!SetString(u"CurrentVersion", name)) return E_FAIL;
  return OpenSubKey(name);
}

// "HKLM\Software\App\CV" is cut at "\CV", loses its five-character root prefix and opens
// Software\App; then the CurrentVersion step follows.
HRESULT TRegistry::FollowPath(const char16_t* text, bool create, const char16_t* name) {
  if (text == nullptr || compat::WStrLen(text) <= 4) return E_FAIL;
  std::u16string copy(text);
  size_t cv = copy.find(u"\\CV");
  bool follow = cv != std::u16string::npos;
  if (follow) copy.resize(cv);
  HRESULT hr;
  if (copy.rfind(u"HKLM\\", 0) == 0)
    hr = create ? CreateLocalMachine(copy.c_str() + 5) : OpenLocalMachine(copy.c_str() + 5);
  else if (copy.rfind(u"HKCU\\", 0) == 0)
    hr = create ? CreateCurrentUser(copy.c_str() + 5) : OpenCurrentUser(copy.c_str() + 5);
  else
    return E_FAIL;
  if (SUCCEEDED(hr) && follow) {
    if (!create) return OpenCurrentVersion();
    // Without a name, creation stops at the parent key and returns its result.
    if (name != nullptr) return CreateCurrentVersion(name);
  }
  return hr;
}

HRESULT TRegistry::OpenPath(const char16_t* text) { return FollowPath(text, false, nullptr); }

HRESULT TRegistry::CreatePath(const char16_t* text, const char16_t* name) {
  return FollowPath(text, true, name);
}
