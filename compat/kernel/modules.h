// Loaded modules: the host program and the shared libraries of the process. A module
// handle is the address at which the module is loaded, as on the original platform.
//
// The library search (SearchPathW without a path, LoadLibraryW of a bare name) looks in
// the host program's folder, then the absolute entries of LD_LIBRARY_PATH, then
// /usr/local/lib, /usr/lib/x86_64-linux-gnu and /usr/lib; never in the current folder.
#pragma once

#include <string_view>

#include "compat/base/types.h"

// Callers cast it to the export's real type; void (*)() is the type that casts to any
// other function pointer without a warning.
using FARPROC = void (*)();

inline constexpr DWORD LOAD_WITH_ALTERED_SEARCH_PATH = 0x8;

inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_PIN = 0x1;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT = 0x2;
inline constexpr DWORD GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS = 0x4;

// A null module is the host program. Returns the length written without the terminating
// zero; a buffer that is too small gets the truncated path, its size is returned and the
// last error is ERROR_INSUFFICIENT_BUFFER.
DWORD GetModuleFileNameW(HMODULE module, LPWSTR fileName, DWORD size);
// A null name gives the host program; a name gives an already loaded library of that
// file name or path (no load, no reference taken).
HMODULE GetModuleHandleW(LPCWSTR moduleName);
// With GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS the "name" is an address inside the module.
// Without GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT a reference is taken, which
// FreeLibrary gives back.
BOOL GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);

// A bare name is looked for on the library search; a path is loaded as it stands. The
// library's own dependencies are found by the system loader (its run path first), which
// is the nearest equivalent of LOAD_WITH_ALTERED_SEARCH_PATH.
HMODULE LoadLibraryW(LPCWSTR fileName);
HMODULE LoadLibraryExW(LPCWSTR fileName, HANDLE reserved, DWORD flags);
// Only symbols defined by the module itself are found, not those of its dependencies.
FARPROC GetProcAddress(HMODULE module, LPCSTR procName);
BOOL FreeLibrary(HMODULE module);

// path: null for the library search, else folders separated by ';'. The extension is
// appended when the name has none. Returns the length of the full path without its
// terminating zero, or, when the buffer is too small, the size needed with it.
DWORD SearchPathW(LPCWSTR path, LPCWSTR fileName, LPCWSTR extension, DWORD bufferLength, LPWSTR buffer,
                  LPWSTR* filePart);

namespace compat {

// Makes GetModuleFileNameW(nullptr) (and so the host program's folder) report this path;
// an empty path restores the real one. For tests.
void SetHostProgramPathForTesting(std::u16string_view path);

}  // namespace compat
