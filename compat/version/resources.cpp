/*
 * Keeps one map from module handles to the resource tables those modules registered, and answers
 * resource and string lookups from it. ModuleResourceRegistration adds a table and takes it out
 * again; FindResourceW hands out the address of a table entry as the handle, which LoadResource
 * and SizeofResource look up again before using it. One mutex guards the map, and module handles
 * are resolved before it is taken.
 */
#include "compat/version/resources.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <new>
#include <unordered_map>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/base/platform.h"
#include "compat/base/text.h"
#include "compat/kernel/modules.h"

namespace {

struct Tables {
  std::mutex lock;
  // A module may register several tables, which are searched in order of registration. The
  // pointers are not owned; each registration removes its own.
  std::unordered_map<uintptr_t, std::vector<const compat::ModuleResourceTable*>> byModule;
};

Tables& TheTables() {
  // Never destroyed: modules unregister from their own destructors, in any order.
  static auto* t = new Tables;
  return *t;
}

// text only views the string it was made from, so an Id must not outlive that string.
struct Id {
  bool isNumber;
  WORD number;
  std::u16string_view text;
};

Id IdOf(LPCWSTR p) {
  if (IS_INTRESOURCE(p)) return {true, WORD(reinterpret_cast<uintptr_t>(p)), {}};
  std::u16string_view text(p);
  if (text.size() > 1 && text[0] == u'#') {
    // "#123" becomes the number 123; "#70000" is above 0xFFFF and stays a text, as does a lone
    // "#".
    if (auto n = compat::ParseUInt64(text.substr(1)); n && *n <= 0xFFFF) return {true, WORD(*n), {}};
  }
  return {false, 0, text};
}

bool Same(const Id& a, const Id& b) {
  if (a.isNumber != b.isNumber) return false;
  return a.isNumber ? a.number == b.number : compat::WStrEqualsFold(a.text, b.text);
}

HMODULE Resolve(HMODULE module) { return module ? module : GetModuleHandleW(nullptr); }

// Called with the tables locked, with a module already resolved (the loader is never asked
// while the lock is held).
const std::vector<const compat::ModuleResourceTable*>* TablesOf(Tables& t, HMODULE module) {
  auto it = t.byModule.find(reinterpret_cast<uintptr_t>(module));
  // An empty list counts as no resources: a registration that ran out of memory after creating the
  // map entry can leave one behind.
  return it == t.byModule.end() || it->second.empty() ? nullptr : &it->second;
}

// The entry behind a handle, when a registered table holds it; else null with the error set.
const compat::ModuleResource* EntryOf(HRSRC h) {
  // The handle is only compared by address and not dereferenced until it matches, so a stale one
  // gives an error instead of a read of unloaded memory. The price is a search through the entries
  // of all modules.
  auto* p = reinterpret_cast<const compat::ModuleResource*>(h);
  Tables& t = TheTables();
  std::lock_guard hold(t.lock);
  for (const auto& [module, tables] : t.byModule)
    for (const auto* table : tables)
      for (const auto& entry : table->resources)
        if (&entry == p) return p;
  SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
  return nullptr;
}

}  // namespace

HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType) {
  if (!lpName || !lpType) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  Id name = IdOf(lpName), type = IdOf(lpType);
  // Resolved ahead of the lock because registrations take this lock while a module loads; asking
  // the loader with it held could deadlock.
  HMODULE module = Resolve(hModule);
  Tables& t = TheTables();
  std::lock_guard hold(t.lock);
  const auto* tables = TablesOf(t, module);
  if (!tables) {
    SetLastError(ERROR_RESOURCE_DATA_NOT_FOUND);
    return nullptr;
  }
  bool typeSeen = false;
  for (const auto* table : *tables) {
    for (const auto& entry : table->resources) {
      if (!Same(IdOf(entry.type), type)) continue;
      typeSeen = true;
      // The entry's own address is the handle, which is why EntryOf can recognise it by comparing
      // addresses.
      if (Same(IdOf(entry.name), name)) return reinterpret_cast<HRSRC>(const_cast<compat::ModuleResource*>(&entry));
    }
  }
  // typeSeen covers all of the module's tables, so the name is blamed if any of them has the type.
  SetLastError(typeSeen ? ERROR_RESOURCE_NAME_NOT_FOUND : ERROR_RESOURCE_TYPE_NOT_FOUND);
  return nullptr;
}

// The module argument is not needed, since the handle alone identifies the entry.
HGLOBAL LoadResource(HMODULE, HRSRC hResInfo) {
  const auto* entry = EntryOf(hResInfo);
  if (!entry) return nullptr;
  // Its address stands in for null data, keeping a null result for failures only.
  static const BYTE kNothing = 0;  // an empty resource still loads
  return const_cast<void*>(entry->data ? entry->data : &kNothing);
}

// LoadResource already returns the address of the data, so there is nothing left to lock.
LPVOID LockResource(HGLOBAL hResData) { return hResData; }

DWORD SizeofResource(HMODULE, HRSRC hResInfo) {
  const auto* entry = EntryOf(hResInfo);
  // An empty resource also gives 0; only a failed lookup sets the last error.
  return entry ? entry->size : 0;
}

int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax) {
  if (!lpBuffer || cchBufferMax < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  HMODULE module = Resolve(hInstance);
  Tables& t = TheTables();
  // Held until the copy is done: the text lies in the module's table, and an unregistering module
  // waits for this lock in its destructor.
  std::lock_guard hold(t.lock);
  std::u16string_view text;
  DWORD error = ERROR_RESOURCE_DATA_NOT_FOUND;
  if (const auto* tables = TablesOf(t, module)) {
    error = ERROR_RESOURCE_NAME_NOT_FOUND;
    for (const auto* table : *tables) {
      auto it = std::find_if(table->strings.begin(), table->strings.end(),
                             [uID](const compat::ModuleString& s) { return s.id == uID; });
      if (it == table->strings.end()) continue;
      // The first table with the id decides, even if its text is empty.
      text = it->text;
      break;
    }
  }
  // An empty string is treated like a missing one and sets the error as well.
  if (text.empty()) {
    if (cchBufferMax > 0) lpBuffer[0] = 0;
    SetLastError(error);
    return 0;
  }
  // Here lpBuffer is really the address of a pointer. The text it receives stays in the module, so
  // it is valid only while the module is loaded.
  if (cchBufferMax == 0) {
    *reinterpret_cast<LPCWSTR*>(lpBuffer) = text.data();
    return int(std::min<size_t>(text.size(), 0x7FFFFFFF));
  }
  // One place is kept for the terminator: a text of 8 with a buffer of 5 copies 4 and ends at
  // index 4. A buffer of 1 gets just the terminator, and the result is 0.
  size_t n = std::min(text.size(), size_t(cchBufferMax - 1));
  std::memcpy(lpBuffer, text.data(), n * sizeof(char16_t));
  lpBuffer[n] = 0;
  return int(n);
}

namespace compat {

ModuleResourceRegistration::ModuleResourceRegistration(const ModuleResourceTable& table)
    : table_(&table), module_(nullptr) {
  HMODULE module = nullptr;
  // The table's address tells which module it is in. The reference count is left alone, as a
  // counted reference would keep the module from being unloaded.
  if (!GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                          reinterpret_cast<LPCWSTR>(&table), &module))
    return;
  // Made while the module loads: a shortage here must not end the process in the loader.
  // The module then has no resources, and whatever looks one up fails.
  try {
    Tables& t = TheTables();
    std::lock_guard hold(t.lock);
    t.byModule[reinterpret_cast<uintptr_t>(module)].push_back(table_);
    // Set only once the table is in the map, so the destructor has nothing to undo after a
    // failure.
    module_ = module;
  } catch (const std::bad_alloc&) {
  }
}

ModuleResourceRegistration::~ModuleResourceRegistration() {
  if (!module_) return;
  Tables& t = TheTables();
  std::lock_guard hold(t.lock);
  auto it = t.byModule.find(reinterpret_cast<uintptr_t>(module_));
  if (it == t.byModule.end()) return;
  auto& tables = it->second;
  // Removes this registration's table only; others of the same module stay, and the map entry goes
  // with the last one.
  tables.erase(std::remove(tables.begin(), tables.end(), table_), tables.end());
  if (tables.empty()) t.byModule.erase(it);
}

}  // namespace compat
