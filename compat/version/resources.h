// Module resources: each module carries a table compiled into it, which it registers when
// it is loaded (a ModuleResourceRegistration at namespace scope) and which goes with it when
// it is unloaded. Lookups go by module handle; a null handle is the host program, which has
// no table. String resources are a list of their own: LoadStringW reads it, and FindResourceW
// knows no RT_STRING blocks.
#pragma once

#include <span>
#include <string_view>

#include "compat/base/types.h"

struct HRSRC__;
using HRSRC = HRSRC__*;
using HGLOBAL = void*;

// An id in place of a name: a value up to 0xFFFF.
inline bool IS_INTRESOURCE(const void* p) { return (reinterpret_cast<uintptr_t>(p) >> 16) == 0; }
inline LPWSTR MAKEINTRESOURCEW(WORD id) { return reinterpret_cast<LPWSTR>(static_cast<uintptr_t>(id)); }

inline LPCWSTR const RT_BITMAP = MAKEINTRESOURCEW(2);
inline LPCWSTR const RT_STRING = MAKEINTRESOURCEW(6);
inline LPCWSTR const RT_RCDATA = MAKEINTRESOURCEW(10);

// Types and names are ids or texts; a text "#123" is the id 123, and texts compare without
// regard to ASCII case. Failures give null with ERROR_RESOURCE_DATA_NOT_FOUND (the module has
// no resources), ERROR_RESOURCE_TYPE_NOT_FOUND or ERROR_RESOURCE_NAME_NOT_FOUND.
HRSRC FindResourceW(HMODULE hModule, LPCWSTR lpName, LPCWSTR lpType);
// The resource's bytes, which live as long as the module. A handle that no loaded module
// gave out gives null (ERROR_RESOURCE_DATA_NOT_FOUND) and size 0.
HGLOBAL LoadResource(HMODULE hModule, HRSRC hResInfo);
LPVOID LockResource(HGLOBAL hResData);
DWORD SizeofResource(HMODULE hModule, HRSRC hResInfo);

// Copies at most cchBufferMax - 1 characters and a terminator and returns the count copied;
// cchBufferMax 0 stores a read-only pointer to the text (not terminated) in *lpBuffer and
// returns its length. A missing string gives 0 and, when there is room, an empty text.
int LoadStringW(HINSTANCE hInstance, UINT uID, LPWSTR lpBuffer, int cchBufferMax);

namespace compat {

struct ModuleResource {
  LPCWSTR type;  // MAKEINTRESOURCEW(id) or a text
  LPCWSTR name;
  const void* data;
  DWORD size;
};

struct ModuleString {
  UINT id;
  std::u16string_view text;
};

struct ModuleResourceTable {
  std::span<const ModuleResource> resources;
  std::span<const ModuleString> strings;
};

// Makes `table`, an object of static storage in the module, that module's resources for as
// long as the registration lives.
class ModuleResourceRegistration {
 public:
  explicit ModuleResourceRegistration(const ModuleResourceTable& table);
  ~ModuleResourceRegistration();
  ModuleResourceRegistration(const ModuleResourceRegistration&) = delete;
  ModuleResourceRegistration& operator=(const ModuleResourceRegistration&) = delete;

  // The module the table belongs to; null when the table is not inside a loaded module.
  HMODULE Module() const { return module_; }

 private:
  const ModuleResourceTable* table_;
  HMODULE module_;
};

}  // namespace compat
