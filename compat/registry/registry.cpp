/*
 * Implements the Windows registry calls on a tree of keys kept by a StoreFile. One State, guarded
 * by one mutex, holds the store and the table of open handles. A handle records a path and rights,
 * not a pointer, so each call that works on a key looks it up again in the tree. Reads refresh the
 * store and then resolve the path, while changes run as callbacks inside the store's Update.
 * RegistryTransaction puts a Begin and an End around a group of such calls.
 */
#include "compat/registry/registry.h"

#include <cstring>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <vector>

#include "compat/registry/registry_store.h"
#include "compat/registry/registry_tree.h"

using compat::reg::Key;
using compat::reg::Root;
using compat::reg::StoreFile;
using compat::reg::Tree;
using compat::reg::Value;

namespace {

// An open key: its predefined key, the names below it and the rights it was opened with.
struct Handle {
  // Because names are kept, a handle whose key was removed gets ERROR_KEY_DELETED, and it works
  // again if a key with the same path is later created.
  Root root = Root::ClassesRoot;
  std::vector<std::u16string> path;
  REGSAM access = 0;
};

struct State {
  // Recursive: a transaction holds it while the calls it makes take it again.
  std::recursive_mutex mutex;
  StoreFile store;
  // Keyed by the numeric value of the HKEY; predefined keys have no entry.
  std::unordered_map<uintptr_t, Handle> handles;
  uintptr_t next = 0x1000;  // far below the predefined values, which sit at the top
};

State& TheState() {
  // Never destroyed, so a library that closes a key while the process exits still finds it.
  static State* state = new State;
  return *state;
}

std::optional<Root> PredefinedRoot(HKEY h) {
  if (h == HKEY_CLASSES_ROOT) return Root::ClassesRoot;
  if (h == HKEY_CURRENT_USER) return Root::CurrentUser;
  if (h == HKEY_LOCAL_MACHINE) return Root::LocalMachine;
  if (h == HKEY_USERS) return Root::Users;
  return std::nullopt;
}

// Called with the state locked.
std::optional<Handle> Lookup(State& s, HKEY h) {
  // Predefined keys need no opening and carry full rights.
  if (auto root = PredefinedRoot(h)) return Handle{*root, {}, KEY_ALL_ACCESS};
  auto it = s.handles.find(reinterpret_cast<uintptr_t>(h));
  if (it == s.handles.end()) return std::nullopt;
  // Returns a copy, so the caller can move from it without touching the table.
  return it->second;
}

HKEY NewHandle(State& s, Handle h) {
  // Numbers run 0x1000, 0x1004 and so on, and closing a key does not give its number back, so a
  // stale handle is not mistaken for a newer one.
  uintptr_t id = s.next;
  s.next += 4;
  s.handles.emplace(id, std::move(h));
  return reinterpret_cast<HKEY>(id);
}

// Follows the first count names of the path and gives null as soon as one is missing.
// RegDeleteKeyW passes one less than the full length to reach the parent.
Key* Resolve(Tree& tree, Root root, const std::vector<std::u16string>& path, size_t count) {
  Key* key = &tree.RootKey(root);
  for (size_t i = 0; i < count && key; ++i) key = key->FindSubKey(path[i]);
  return key;
}

Key* Resolve(Tree& tree, const Handle& h) { return Resolve(tree, h.root, h.path, h.path.size()); }

// Splits a sub-key path at "\". A trailing "\" is allowed; a leading one or an empty name
// inside is a bad path.
LSTATUS SplitPath(const char16_t* text, size_t baseDepth, std::vector<std::u16string>& names) {
  names.clear();
  // No text means no names, so an open with a null or empty sub-key yields a further handle to the
  // same key.
  if (!text || !*text) return ERROR_SUCCESS;
  if (*text == u'\\') return ERROR_BAD_PATHNAME;
  std::u16string_view rest(text);
  // A trailing separator leaves rest empty and ends the loop without adding a name. Two separators
  // in a row produce an empty name on the next pass, which is refused.
  while (!rest.empty()) {
    size_t sep = rest.find(u'\\');
    std::u16string_view name = rest.substr(0, sep);
    if (name.empty()) return ERROR_BAD_PATHNAME;
    if (name.size() > kRegMaxKeyNameChars) return ERROR_INVALID_PARAMETER;
    names.emplace_back(name);
    // The depth limit counts from the predefined key, so the names already in the handle's path
    // are included.
    if (baseDepth + names.size() > kRegMaxKeyDepth) return ERROR_INVALID_PARAMETER;
    // Without this stop, sep + 1 would wrap to 0 and the last name would be read again.
    if (sep == std::u16string_view::npos) break;
    rest = rest.substr(sep + 1);
  }
  return ERROR_SUCCESS;
}

// A null name and an empty one reach the same value.
std::u16string_view NameOf(const char16_t* name) { return name ? std::u16string_view(name) : std::u16string_view(); }

// Copies a name with its terminator when the buffer (size in characters) has room.
bool CopyName(const std::u16string& name, LPWSTR out, LPDWORD cch) {
  // The terminator needs room too: a name of 3 characters takes a count of at least 4, and 3 is
  // reported back. On failure neither the buffer nor the count is touched, so the caller is not
  // told the length needed.
  if (*cch <= name.size()) return false;
  std::memcpy(out, name.data(), name.size() * sizeof(char16_t));
  out[name.size()] = 0;
  *cch = DWORD(name.size());
  return true;
}

// The RegQueryValueExW rules for handing out a value's type and data.
LSTATUS GiveData(const Value& v, LPDWORD type, LPBYTE data, LPDWORD cb) {
  // The type is given even when the data does not fit.
  if (type) *type = v.type;
  DWORD size = DWORD(v.data.size());
  // A null data pointer just asks for the size. With 10 bytes stored and room for 4, nothing is
  // copied, *cb becomes 10 and the result is ERROR_MORE_DATA. Callers must have checked that cb is
  // not null when data is given.
  if (data) {
    if (*cb < size) {
      *cb = size;
      return ERROR_MORE_DATA;
    }
    // The data pointer of an empty vector may be null, which memcpy must not be given.
    if (size) std::memcpy(data, v.data.data(), size);
  }
  if (cb) *cb = size;
  return ERROR_SUCCESS;
}

void ZeroTime(FILETIME* ft) {
  if (ft) *ft = FILETIME{0, 0};
}

// The key of a handle for reading, in the store as it is now: called with the state locked.
LSTATUS KeyToRead(State& s, HKEY hKey, REGSAM needed, Key*& key) {
  auto h = Lookup(s, hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  // One shared bit is enough to pass, so needed should name a single right.
  if (!(h->access & needed)) return ERROR_ACCESS_DENIED;
  if (DWORD rc = s.store.Refresh()) return LSTATUS(rc);
  // Resolved after the refresh, so that the pointer belongs to the tree as it now stands. Use it
  // only while the lock is held.
  key = Resolve(s.store.Current(), *h);
  return key ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

// The handle, its key in the store as it is now, and the names below it that an open or a
// create starts from.
LSTATUS StartOfPath(State& s, HKEY hKey, LPCWSTR lpSubKey, Handle& base, Key*& baseKey,
                    std::vector<std::u16string>& names) {
  // The rights of the handle are not tested here; RegCreateKeyExW does so itself when it has to
  // add a key.
  auto h = Lookup(s, hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  base = std::move(*h);
  if (LSTATUS rc = SplitPath(lpSubKey, base.path.size(), names)) return rc;
  if (DWORD rc = s.store.Refresh()) return LSTATUS(rc);
  baseKey = Resolve(s.store.Current(), base);
  return baseKey ? ERROR_SUCCESS : ERROR_KEY_DELETED;
}

HKEY HandleBelow(State& s, const Handle& base, const std::vector<std::u16string>& names, REGSAM sam) {
  // The new handle gets the rights asked for, not those of the handle it starts from.
  Handle h{base.root, base.path, sam};
  h.path.insert(h.path.end(), names.begin(), names.end());
  return NewHandle(s, std::move(h));
}

}  // namespace

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, REGSAM samDesired, PHKEY phkResult) {
  // The result is cleared before anything can fail, so apart from this check an error leaves the
  // caller with a null key.
  if (!phkResult) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  Handle base;
  Key* key = nullptr;
  std::vector<std::u16string> names;
  if (LSTATUS rc = StartOfPath(s, hKey, lpSubKey, base, key, names)) return rc;
  for (const auto& n : names) {
    key = key->FindSubKey(n);
    if (!key) return ERROR_FILE_NOT_FOUND;
  }
  *phkResult = HandleBelow(s, base, names, samDesired);
  return ERROR_SUCCESS;
}

LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD, LPWSTR, DWORD, REGSAM samDesired,
                        LPSECURITY_ATTRIBUTES, PHKEY phkResult, LPDWORD lpdwDisposition) {
  if (!phkResult || !lpSubKey) return ERROR_INVALID_PARAMETER;
  *phkResult = nullptr;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  Handle base;
  Key* key = nullptr;
  std::vector<std::u16string> names;
  if (LSTATUS rc = StartOfPath(s, hKey, lpSubKey, base, key, names)) return rc;
  // An existing key is opened without taking the file lock.
  for (size_t i = 0; i < names.size() && key; ++i) key = key->FindSubKey(names[i]);
  DWORD disposition = REG_OPENED_EXISTING_KEY;
  if (!key) {
    // The right to create is needed only when some name is missing; opening an existing key passes
    // without it.
    if (!(base.access & KEY_CREATE_SUB_KEY)) return ERROR_ACCESS_DENIED;
    DWORD rc = s.store.Update([&](Tree& tree, bool& changed) -> DWORD {
      // The walk starts afresh in the tree that Update hands over, since the pointer found earlier
      // came from the search before it. With A present, a path of A, B, C adds just B and C, and
      // changed is set only if a key was added.
      Key* k = Resolve(tree, base);
      if (!k) return ERROR_KEY_DELETED;
      for (const auto& n : names) {
        Key* sub = k->FindSubKey(n);
        if (!sub) {
          sub = k->AddSubKey(n);
          changed = true;
        }
        k = sub;
      }
      return ERROR_SUCCESS;
    });
    if (rc) return LSTATUS(rc);
    disposition = REG_CREATED_NEW_KEY;
  }
  *phkResult = HandleBelow(s, base, names, samDesired);
  if (lpdwDisposition) *lpdwDisposition = disposition;
  return ERROR_SUCCESS;
}

LSTATUS RegCloseKey(HKEY hKey) {
  // Closing a predefined key does nothing and succeeds, however often it is done.
  if (PredefinedRoot(hKey)) return ERROR_SUCCESS;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  // A second close of the same handle finds no entry and reports ERROR_INVALID_HANDLE.
  return s.handles.erase(reinterpret_cast<uintptr_t>(hKey)) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData) {
  // lpcbData may be null only when no data is wanted, which GiveData relies on.
  if (lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  Key* key = nullptr;
  if (LSTATUS rc = KeyToRead(s, hKey, KEY_QUERY_VALUE, key)) return rc;
  const Value* v = key->FindValue(NameOf(lpValueName));
  if (!v) return ERROR_FILE_NOT_FOUND;
  return GiveData(*v, lpType, lpData, lpcbData);
}

LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD, DWORD dwType, const BYTE* lpData, DWORD cbData) {
  // A null pointer with a count of 0 is accepted and stores an empty value.
  if (!lpData && cbData) return ERROR_NOACCESS;
  std::u16string_view name = NameOf(lpValueName);
  if (name.size() > kRegMaxValueNameChars || cbData > kRegMaxValueBytes) return ERROR_INVALID_PARAMETER;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  auto h = Lookup(s, hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!(h->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  std::vector<uint8_t> data(lpData, lpData + cbData);
  return LSTATUS(s.store.Update([&](Tree& tree, bool& changed) -> DWORD {
    Key* key = Resolve(tree, *h);
    if (!key) return ERROR_KEY_DELETED;
    const Value* old = key->FindValue(name);
    // Writing the same type and bytes again leaves changed false. The comparison must come before
    // the move, which empties data.
    changed = !old || old->type != dwType || old->data != data;
    if (changed) key->SetValue(name, dwType, std::move(data));
    return ERROR_SUCCESS;
  }));
}

LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  auto h = Lookup(s, hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  if (!(h->access & KEY_SET_VALUE)) return ERROR_ACCESS_DENIED;
  return LSTATUS(s.store.Update([&](Tree& tree, bool& changed) -> DWORD {
    Key* key = Resolve(tree, *h);
    if (!key) return ERROR_KEY_DELETED;
    // A missing value returns before changed is set.
    if (!key->RemoveValue(NameOf(lpValueName))) return ERROR_FILE_NOT_FOUND;
    changed = true;
    return ERROR_SUCCESS;
  }));
}

LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey) {
  if (!lpSubKey) return ERROR_INVALID_PARAMETER;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  auto h = Lookup(s, hKey);
  if (!h) return ERROR_INVALID_HANDLE;
  std::vector<std::u16string> names;
  if (LSTATUS rc = SplitPath(lpSubKey, h->path.size(), names)) return rc;
  // The rights of the handle do not matter: deleting is a right on the key deleted.
  std::vector<std::u16string> full = h->path;
  // An empty sub-key adds no names, so the key of the handle itself is the one deleted.
  full.insert(full.end(), names.begin(), names.end());
  if (full.empty()) return ERROR_ACCESS_DENIED;  // a predefined key itself
  return LSTATUS(s.store.Update([&](Tree& tree, bool& changed) -> DWORD {
    // Checked first, to tell a handle whose own key is gone from a sub-key that does not exist.
    if (!Resolve(tree, *h)) return ERROR_KEY_DELETED;
    Key* parent = Resolve(tree, h->root, full, full.size() - 1);
    Key* key = parent ? parent->FindSubKey(full.back()) : nullptr;
    if (!key) return ERROR_FILE_NOT_FOUND;
    // Only a key without sub-keys can be deleted; its values go with it.
    if (key->SubKeyCount()) return ERROR_ACCESS_DENIED;
    parent->RemoveSubKey(full.back());
    changed = true;
    return ERROR_SUCCESS;
  }));
}

LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD, LPWSTR lpClass,
                      LPDWORD lpcchClass, FILETIME* lpftLastWriteTime) {
  if (!lpName || !lpcchName || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  Key* key = nullptr;
  if (LSTATUS rc = KeyToRead(s, hKey, KEY_ENUMERATE_SUB_KEYS, key)) return rc;
  // Callers count up from 0 until this result. Each call looks at the current tree, so adding or
  // deleting keys between calls can shift the positions.
  if (dwIndex >= key->SubKeyCount()) return ERROR_NO_MORE_ITEMS;
  // Tested before CopyName, which would already have overwritten the caller's name and count.
  if (lpClass && *lpcchClass < 1) return ERROR_MORE_DATA;
  if (!CopyName(key->SubKeyAt(dwIndex)->Name(), lpName, lpcchName)) return ERROR_MORE_DATA;
  if (lpClass) {
    lpClass[0] = 0;
    *lpcchClass = 0;
  }
  ZeroTime(lpftLastWriteTime);
  return ERROR_SUCCESS;
}

LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData) {
  if (!lpValueName || !lpcchValueName || lpReserved || (lpData && !lpcbData)) return ERROR_INVALID_PARAMETER;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  Key* key = nullptr;
  if (LSTATUS rc = KeyToRead(s, hKey, KEY_QUERY_VALUE, key)) return rc;
  if (dwIndex >= key->Values().size()) return ERROR_NO_MORE_ITEMS;
  // A reference into the tree, good only while the lock is held.
  const Value& v = key->Values()[dwIndex];
  if (!CopyName(v.name, lpValueName, lpcchValueName)) return ERROR_MORE_DATA;
  return GiveData(v, lpType, lpData, lpcbData);
}

LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime) {
  if (lpReserved || (lpClass && !lpcchClass)) return ERROR_INVALID_PARAMETER;
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  Key* key = nullptr;
  if (LSTATUS rc = KeyToRead(s, hKey, KEY_QUERY_VALUE, key)) return rc;
  if (lpClass) {
    if (*lpcchClass < 1) return ERROR_MORE_DATA;
    lpClass[0] = 0;
  }
  if (lpcchClass) *lpcchClass = 0;
  size_t maxKey = 0, maxName = 0, maxData = 0;
  // Name lengths are in characters without the terminator, data lengths in bytes. If the longest
  // value name has 4 characters, RegEnumValueW needs a count of 5 to return it.
  for (size_t i = 0; i < key->SubKeyCount(); ++i) maxKey = std::max(maxKey, key->SubKeyAt(i)->Name().size());
  for (const Value& v : key->Values()) {
    maxName = std::max(maxName, v.name.size());
    maxData = std::max(maxData, v.data.size());
  }
  if (lpcSubKeys) *lpcSubKeys = DWORD(key->SubKeyCount());
  if (lpcbMaxSubKeyLen) *lpcbMaxSubKeyLen = DWORD(maxKey);
  // Classes are not kept, so their length is 0, as is that of the security descriptor below.
  if (lpcbMaxClassLen) *lpcbMaxClassLen = 0;
  if (lpcValues) *lpcValues = DWORD(key->Values().size());
  if (lpcbMaxValueNameLen) *lpcbMaxValueNameLen = DWORD(maxName);
  if (lpcbMaxValueLen) *lpcbMaxValueLen = DWORD(maxData);
  if (lpcbSecurityDescriptor) *lpcbSecurityDescriptor = 0;
  ZeroTime(lpftLastWriteTime);
  return ERROR_SUCCESS;
}

namespace compat {

// Runs work with the lock held throughout, so registry calls from other threads in this process
// wait until it ends.
HRESULT RegistryTransaction(const std::function<HRESULT()>& work) {
  State& s = TheState();
  std::lock_guard lock(s.mutex);
  // A nested transaction joins the outer one: it neither begins nor ends anything, and the outer
  // result decides.
  if (s.store.InTransaction()) return work();
  if (DWORD rc = s.store.Begin()) return HRESULT_FROM_WIN32(rc);
  HRESULT hr;
  try {
    hr = work();
  } catch (...) {
    // The transaction must be ended before the exception goes on, or the store would stay inside
    // it for later calls.
    s.store.End(false);
    throw;
  }
  DWORD rc = s.store.End(SUCCEEDED(hr));
  // A failure to finish turns success into an error, but a failure of work itself is kept and not
  // replaced by the code from End.
  if (SUCCEEDED(hr) && rc != ERROR_SUCCESS) hr = HRESULT_FROM_WIN32(rc);
  return hr;
}

std::string RegistryStoreFile() {
  std::string folder = reg::StoreFolder();
  // Without a folder the result is an empty string, not a path built from nothing.
  return folder.empty() ? std::string() : reg::StoreFilePath(folder);
}

}  // namespace compat
