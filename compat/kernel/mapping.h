// File mappings. A read-only mapping's views share the file's pages, so only the pages that
// are read become resident. A file cut short under such a view cannot fault the process: a
// page that is no longer there reads as zeros, and IsViewOfFileCut then tells the reader
// that its bytes are not the file's. A view that reaches past the file's current end when
// it is mapped fails with ERROR_HANDLE_EOF. A read-write mapping (PAGE_READWRITE) shares
// its pages with the file, or, without a file, with an anonymous memory object: writes
// through a view reach the file and every other view of the mapping; such a view faults, as
// any shared mapping does, when someone else cuts the file short under it. Named mappings
// are not provided (ERROR_NOT_SUPPORTED), nor copy-on-write views.
#pragma once

#include "compat/base/types.h"
#include "compat/kernel/handles.h"

inline constexpr DWORD PAGE_READONLY = 0x02;
inline constexpr DWORD PAGE_READWRITE = 0x04;

inline constexpr DWORD FILE_MAP_COPY = 0x1;
inline constexpr DWORD FILE_MAP_WRITE = 0x2;
inline constexpr DWORD FILE_MAP_READ = 0x4;
inline constexpr DWORD FILE_MAP_ALL_ACCESS = 0xF001F;

// The file handle needs GENERIC_READ, and GENERIC_WRITE as well for PAGE_READWRITE. A
// maximum size of 0 takes the file's size (an empty file cannot be mapped:
// ERROR_FILE_INVALID); a read-only mapping cannot be larger than its file, while a
// read-write one grows the file to its size. INVALID_HANDLE_VALUE with PAGE_READWRITE and a
// size above 0 makes a mapping backed by memory alone, zero-filled. The mapping keeps the
// file open after its handle is closed.
HANDLE CreateFileMappingW(HANDLE file, LPSECURITY_ATTRIBUTES security, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCWSTR name);

// The offset must be a multiple of the allocation granularity (ERROR_MAPPED_ALIGNMENT);
// 0 bytes maps the rest of the mapping. FILE_MAP_READ gives a readable view; FILE_MAP_WRITE
// and FILE_MAP_ALL_ACCESS a writable one, of a read-write mapping only.
LPVOID MapViewOfFile(HANDLE mapping, DWORD desiredAccess, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes);
// Any address inside a view unmaps that view.
BOOL UnmapViewOfFile(LPCVOID address);

// Not of the platform: TRUE when the read-only view holding `address` has lost bytes because
// its file was cut short under it (pages that went read as zeros), or its file is now
// shorter than the view. A reader checks it once it is done, so that a cut view fails the
// read. FALSE for an intact view; FALSE with ERROR_INVALID_ADDRESS outside every view.
BOOL IsViewOfFileCut(LPCVOID address);
