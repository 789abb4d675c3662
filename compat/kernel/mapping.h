// Read-only file mappings. A view is read into memory when it is mapped, so a file that
// shrinks later can never fault the process; a view that reaches past the file's current
// end fails with ERROR_HANDLE_EOF instead. The bytes of a view do not follow later
// writes to the file. Writable, page-file-backed and named mappings are not provided
// (ERROR_NOT_SUPPORTED).
#pragma once

#include "compat/base/types.h"
#include "compat/kernel/handles.h"

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;

inline constexpr DWORD FILE_MAP_COPY = 0x1;
inline constexpr DWORD FILE_MAP_WRITE = 0x2;
inline constexpr DWORD FILE_MAP_READ = 0x4;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0xF001F;

// The file handle needs GENERIC_READ. A maximum size of 0 takes the file's size (an empty
// file cannot be mapped: ERROR_FILE_INVALID); a read-only mapping cannot be larger than
// its file. The mapping keeps the file open after its handle is closed.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);

// The offset must be a multiple of the allocation granularity (ERROR_MAPPED_ALIGNMENT);
// 0 bytes maps the rest of the mapping. The view is readable only.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
// Any address inside a view unmaps that view.
BOOL UnmapViewOfFile(LPCVOID address);
