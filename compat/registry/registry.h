// The registry: a file-backed tree of keys and typed values behind the platform's calls.
//
// The store is one text file (format in registry_format.h) in the folder named by the
// environment variable HAULSERV_REGISTRY, else $XDG_CONFIG_HOME/haulserv, else
// ~/.config/haulserv. Every change is written at once, atomically (temporary file and rename)
// under an exclusive lock on a lock file, and a process re-reads the file whenever another
// process replaced it, so a host sees what a library's registration wrote. A malformed store
// makes every call fail with ERROR_BADDB and is never overwritten.
//
// Key and value names are compared without regard to case (letters of the Latin, Greek,
// Cyrillic and Armenian alphabets and full-width Latin) and keep the case they were created
// with. Sub-keys enumerate in that case-folded order, values in the order they were created.
//
// Never produced here: class names of keys (always empty), last-write times (always zero),
// security descriptors, volatile keys (REG_OPTION_VOLATILE keys are kept like the others),
// symbolic links, the per-user merged view of HKEY_CLASSES_ROOT (each predefined key is a
// tree of its own) and the 32/64-bit views (KEY_WOW64_* are ignored).
//
// Handles are checked: a closed or made-up handle gives ERROR_INVALID_HANDLE, a handle whose
// key was deleted gives ERROR_KEY_DELETED. A handle names its key by path, so a key deleted
// and created again under the same name is reached again. Access rights of a handle are
// honoured: reading values needs KEY_QUERY_VALUE, writing them KEY_SET_VALUE, listing
// sub-keys KEY_ENUMERATE_SUB_KEYS and making one KEY_CREATE_SUB_KEY. All calls are
// thread-safe.
#pragma once

#include <functional>
#include <string>

#include "compat/base/hresult.h"
#include "compat/base/types.h"

struct HKEY__;
using HKEY = HKEY__*;
using PHKEY = HKEY*;
using REGSAM = DWORD;
using LSTATUS = LONG;

// Declared by the kernel module; only a pointer is taken here.
struct SECURITY_ATTRIBUTES;
using LPSECURITY_ATTRIBUTES = SECURITY_ATTRIBUTES*;

// The predefined keys, with the platform's values.
inline HKEY const HKEY_CLASSES_ROOT = reinterpret_cast<HKEY>(static_cast<intptr_t>(int32_t(0x80000000u)));
inline HKEY const HKEY_CURRENT_USER = reinterpret_cast<HKEY>(static_cast<intptr_t>(int32_t(0x80000001u)));
inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<intptr_t>(int32_t(0x80000002u)));
inline HKEY const HKEY_USERS = reinterpret_cast<HKEY>(static_cast<intptr_t>(int32_t(0x80000003u)));

// Value types.
inline constexpr DWORD REG_NONE = 0;
inline constexpr DWORD REG_SZ = 1;
inline constexpr DWORD REG_EXPAND_SZ = 2;
inline constexpr DWORD REG_BINARY = 3;
inline constexpr DWORD REG_DWORD = 4;
inline constexpr DWORD REG_DWORD_LITTLE_ENDIAN = 4;
inline constexpr DWORD REG_DWORD_BIG_ENDIAN = 5;
inline constexpr DWORD REG_LINK = 6;
inline constexpr DWORD REG_MULTI_SZ = 7;
inline constexpr DWORD REG_QWORD = 11;
inline constexpr DWORD REG_QWORD_LITTLE_ENDIAN = 11;

// Access rights.
inline constexpr REGSAM KEY_QUERY_VALUE = 0x0001;
inline constexpr REGSAM KEY_SET_VALUE = 0x0002;
inline constexpr REGSAM KEY_CREATE_SUB_KEY = 0x0004;
inline constexpr REGSAM KEY_ENUMERATE_SUB_KEYS = 0x0008;
inline constexpr REGSAM KEY_NOTIFY = 0x0010;
inline constexpr REGSAM KEY_CREATE_LINK = 0x0020;
inline constexpr REGSAM KEY_WOW64_64KEY = 0x0100;
inline constexpr REGSAM KEY_WOW64_32KEY = 0x0200;
inline constexpr REGSAM KEY_READ = 0x20019;
inline constexpr REGSAM KEY_WRITE = 0x20006;
inline constexpr REGSAM KEY_EXECUTE = 0x20019;
inline constexpr REGSAM KEY_ALL_ACCESS = 0xF003F;

// Options and dispositions of RegCreateKeyExW.
inline constexpr DWORD REG_OPTION_RESERVED = 0;
inline constexpr DWORD REG_OPTION_NON_VOLATILE = 0;
inline constexpr DWORD REG_OPTION_VOLATILE = 1;
inline constexpr DWORD REG_OPTION_CREATE_LINK = 2;
inline constexpr DWORD REG_OPTION_BACKUP_RESTORE = 4;
inline constexpr DWORD REG_OPTION_OPEN_LINK = 8;
inline constexpr DWORD REG_CREATED_NEW_KEY = 1;
inline constexpr DWORD REG_OPENED_EXISTING_KEY = 2;

// Limits of the platform: characters of one key name, of a value name, levels of keys.
inline constexpr size_t kRegMaxKeyNameChars = 255;
inline constexpr size_t kRegMaxValueNameChars = 16383;
inline constexpr size_t kRegMaxKeyDepth = 512;
// Our own bound on one value's data, which keeps the store file small enough to re-read.
inline constexpr size_t kRegMaxValueBytes = 1u << 20;

LSTATUS RegOpenKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD ulOptions, REGSAM samDesired, PHKEY phkResult);
LSTATUS RegCreateKeyExW(HKEY hKey, LPCWSTR lpSubKey, DWORD Reserved, LPWSTR lpClass, DWORD dwOptions,
                        REGSAM samDesired, LPSECURITY_ATTRIBUTES lpSecurityAttributes, PHKEY phkResult,
                        LPDWORD lpdwDisposition);
LSTATUS RegCloseKey(HKEY hKey);

// A null lpData with a non-null lpcbData asks the size. A buffer that is too small gives
// ERROR_MORE_DATA with the needed size in *lpcbData. Data come back exactly as stored: a REG_SZ
// set with its terminator (the usual (length + 1) * 2 bytes) returns it, counted in the size.
LSTATUS RegQueryValueExW(HKEY hKey, LPCWSTR lpValueName, LPDWORD lpReserved, LPDWORD lpType, LPBYTE lpData,
                         LPDWORD lpcbData);
LSTATUS RegSetValueExW(HKEY hKey, LPCWSTR lpValueName, DWORD Reserved, DWORD dwType, const BYTE* lpData,
                       DWORD cbData);
LSTATUS RegDeleteValueW(HKEY hKey, LPCWSTR lpValueName);

// Fails with ERROR_ACCESS_DENIED on a key that has sub-keys, as the platform does.
LSTATUS RegDeleteKeyW(HKEY hKey, LPCWSTR lpSubKey);

// *lpcchName: in, the buffer's size in characters with room for the terminator; out, the
// name's length without it. A name that does not fit gives ERROR_MORE_DATA and leaves the
// buffer and the count alone. Past the last entry: ERROR_NO_MORE_ITEMS.
LSTATUS RegEnumKeyExW(HKEY hKey, DWORD dwIndex, LPWSTR lpName, LPDWORD lpcchName, LPDWORD lpReserved,
                      LPWSTR lpClass, LPDWORD lpcchClass, FILETIME* lpftLastWriteTime);
// As RegEnumKeyExW for the name; the data follow the RegQueryValueExW rules, so a name that
// fits with data that do not gives the name, the needed size and ERROR_MORE_DATA.
LSTATUS RegEnumValueW(HKEY hKey, DWORD dwIndex, LPWSTR lpValueName, LPDWORD lpcchValueName, LPDWORD lpReserved,
                      LPDWORD lpType, LPBYTE lpData, LPDWORD lpcbData);

// The longest names are counted in characters without the terminator, the longest data in
// bytes.
LSTATUS RegQueryInfoKeyW(HKEY hKey, LPWSTR lpClass, LPDWORD lpcchClass, LPDWORD lpReserved, LPDWORD lpcSubKeys,
                         LPDWORD lpcbMaxSubKeyLen, LPDWORD lpcbMaxClassLen, LPDWORD lpcValues,
                         LPDWORD lpcbMaxValueNameLen, LPDWORD lpcbMaxValueLen, LPDWORD lpcbSecurityDescriptor,
                         FILETIME* lpftLastWriteTime);

namespace compat {

// The store file the calls use now (UTF-8 path), from the environment at the time of the call.
std::string RegistryStoreFile();

// Runs work as one change of the store: the cross-process lock is held throughout, every
// registry call work makes on this thread sees and changes one copy of the store, and that
// copy is written once at the end when work succeeded; when it failed (or threw), nothing
// it changed is kept. Other threads' calls wait until the end. A transaction begun inside
// work joins the one running. A store that cannot be locked or read gives its error as an
// HRESULT and work is not run; a failed final write gives that error.
HRESULT RegistryTransaction(const std::function<HRESULT()>& work);

}  // namespace compat
