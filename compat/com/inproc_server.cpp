/*
 * Resolves class IDs and ProgIDs through default values under HKEY_CLASSES_ROOT. For a class ID,
 * the InprocServer32 text is a library path; EntryOf turns it into an entry point, which is then
 * asked for the class object. For a ProgID, the text of its CLSID subkey is parsed as a GUID.
 * Entry points are cached by path for the whole process, under one mutex.
 */
#include "compat/com/inproc_server.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "compat/base/platform.h"
#include "compat/kernel/modules.h"
#include "compat/registry/registry.h"
#include "compat/com/runtime.h"

namespace {

// Why a registry read gave no text.
enum class ReadResult { kOk, kMissing, kUnreadable };

// The default value of HKEY_CLASSES_ROOT\<path> as text (REG_SZ or REG_EXPAND_SZ, taken as it
// stands: environment references are not expanded).
ReadResult ReadDefaultText(const std::u16string& path, std::u16string* out) {
  HKEY key = nullptr;
  LSTATUS st = RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_QUERY_VALUE, &key);
  if (st == ERROR_FILE_NOT_FOUND || st == ERROR_PATH_NOT_FOUND) return ReadResult::kMissing;
  if (st != ERROR_SUCCESS) return ReadResult::kUnreadable;
  ReadResult result = ReadResult::kMissing;
  DWORD type = 0, bytes = 0;
  // Asks for type and size first. An absent value or one that is not text leaves the result at
  // kMissing; other failures are kUnreadable.
  st = RegQueryValueExW(key, nullptr, nullptr, &type, nullptr, &bytes);
  if (st == ERROR_SUCCESS && (type == REG_SZ || type == REG_EXPAND_SZ)) {
    std::vector<BYTE> data(bytes + sizeof(char16_t));
    st = RegQueryValueExW(key, nullptr, nullptr, &type, data.data(), &bytes);
    if (st == ERROR_SUCCESS) {
      const auto* text = reinterpret_cast<const char16_t*>(data.data());
      // Stored text may or may not carry terminators, so trailing ones are dropped: 8 bytes
      // holding A, B and two nulls give n = 4, then 2.
      size_t n = bytes / sizeof(char16_t);
      while (n > 0 && text[n - 1] == u'\0') --n;
      out->assign(text, n);
      result = ReadResult::kOk;
    } else if (st != ERROR_FILE_NOT_FOUND) {
      result = ReadResult::kUnreadable;
    }
  } else if (st != ERROR_SUCCESS && st != ERROR_FILE_NOT_FOUND) {
    result = ReadResult::kUnreadable;
  }
  RegCloseKey(key);
  return result;
}

struct ServerLibraries {
  std::mutex mutex;
  std::map<std::u16string, LPFNGETCLASSOBJECT> byPath;
};

ServerLibraries& Libraries() {
  static auto* libs = new ServerLibraries;
  return *libs;
}

// The library's DllGetClassObject, loading the library once; it stays loaded.
HRESULT EntryOf(const std::u16string& path, LPFNGETCLASSOBJECT* entry) {
  ServerLibraries& libs = Libraries();
  // Held through the load as well, so two threads asking for one path cannot both load it.
  // Failures are not cached, so a later call tries again.
  std::lock_guard lock(libs.mutex);
  auto it = libs.byPath.find(path);
  if (it != libs.byPath.end()) {
    *entry = it->second;
    return S_OK;
  }
  HMODULE module = LoadLibraryW(path.c_str());
  if (!module) {
    DWORD err = GetLastError();
    // An error code of 0 would convert to S_OK, and the caller would then call a null entry.
    return err ? HRESULT_FROM_WIN32(err) : CO_E_DLLNOTFOUND;
  }
  auto fn = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(module, "DllGetClassObject"));
  if (!fn) {
    FreeLibrary(module);
    return CO_E_ERRORINDLL;
  }
  libs.byPath.emplace(path, fn);
  *entry = fn;
  return S_OK;
}

}  // namespace

namespace compat::detail {

HRESULT GetInprocServerClassObject(REFCLSID rclsid, REFIID riid, void** ppv) {
  *ppv = nullptr;
  std::u16string path;
  switch (ReadDefaultText(u"CLSID\\" + compat::GuidToString(rclsid) + u"\\InprocServer32", &path)) {
    case ReadResult::kOk:
      break;
    case ReadResult::kMissing:
      return REGDB_E_CLASSNOTREG;
    case ReadResult::kUnreadable:
      return REGDB_E_READREGDB;
  }
  // An entry with empty text names no library and counts as no registration.
  if (path.empty()) return REGDB_E_CLASSNOTREG;
  LPFNGETCLASSOBJECT entry = nullptr;
  HRESULT hr = EntryOf(path, &entry);
  if (FAILED(hr)) return hr;
  hr = entry(rclsid, riid, ppv);
  // Whatever a failing library left in *ppv must not reach the caller as a pointer.
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}

}  // namespace compat::detail

HRESULT CLSIDFromProgID(LPCOLESTR lpszProgID, CLSID* lpclsid) {
  if (!lpszProgID || !lpclsid) return E_INVALIDARG;
  *lpclsid = CLSID_NULL;
  std::u16string progId(lpszProgID);
  // A ProgID names one key right under the root; a path would reach other keys.
  if (progId.empty() || progId.find(u'\\') != std::u16string::npos) return CO_E_CLASSSTRING;
  std::u16string text;
  // A missing and an unreadable entry give the same error here, unlike in
  // GetInprocServerClassObject, which tells them apart.
  if (ReadDefaultText(progId + u"\\CLSID", &text) != ReadResult::kOk) return CO_E_CLASSSTRING;
  auto g = compat::ParseGuid(text);
  if (!g || text.size() != 38) return CO_E_CLASSSTRING;
  *lpclsid = *g;
  return S_OK;
}
