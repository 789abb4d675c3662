// Fixed-width stand-ins for the platform's base types. `long` is 64-bit here, so it is
// never used for a 32-bit platform type.
#pragma once

#include <cstddef>
#include <cstdint>

using BYTE = uint8_t;
using BOOLEAN = uint8_t;
using CHAR = char;
using WCHAR = char16_t;
using OLECHAR = char16_t;
using SHORT = int16_t;
using USHORT = uint16_t;
using WORD = uint16_t;
using INT = int32_t;
using UINT = uint32_t;
using LONG = int32_t;
using ULONG = uint32_t;
using DWORD = uint32_t;
using BOOL = int32_t;
using HRESULT = int32_t;
using LONGLONG = int64_t;
using ULONGLONG = uint64_t;
using DWORDLONG = uint64_t;
using INT_PTR = intptr_t;
using UINT_PTR = uintptr_t;
using LONG_PTR = intptr_t;
using ULONG_PTR = uintptr_t;
using DWORD_PTR = uintptr_t;
using SIZE_T = size_t;
using SSIZE_T = ptrdiff_t;
using LCID = uint32_t;
using LANGID = uint16_t;
using VARIANT_BOOL = int16_t;
using VARTYPE = uint16_t;
using SCODE = int32_t;
using DATE = double;

using LPVOID = void*;
using LPCVOID = const void*;
using LPBYTE = BYTE*;
using LPSTR = char*;
using LPCSTR = const char*;
using LPWSTR = char16_t*;
using LPCWSTR = const char16_t*;
using LPOLESTR = char16_t*;
using LPCOLESTR = const char16_t*;
using BSTR = char16_t*;
using LPDWORD = DWORD*;
using LPLONG = LONG*;

using HANDLE = void*;
using HMODULE = void*;
using HINSTANCE = void*;
using HWND = void*;

inline constexpr BOOL TRUE = 1;
inline constexpr BOOL FALSE = 0;
// All bits are set, so it is not equal to TRUE. Convert between the two kinds by testing against
// zero, not by assigning or comparing.
inline constexpr VARIANT_BOOL VARIANT_TRUE = -1;
inline constexpr VARIANT_BOOL VARIANT_FALSE = 0;
// Not constexpr, because a reinterpret_cast is not allowed in a constant expression. It differs
// from null, so a null test does not detect it.
inline const HANDLE INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));
// Has the same bits as WAIT_FAILED, but this one is a timeout passed in and that one a result.
inline constexpr DWORD INFINITE = 0xFFFFFFFFu;
// The platform's path buffer size in characters, terminator included.
inline constexpr DWORD MAX_PATH = 260;
inline constexpr UINT CP_ACP = 0;
inline constexpr UINT CP_UTF8 = 65001;
// Locale ids: the two defaults stand for whatever the system's and the user's locales are.
inline constexpr LCID LOCALE_SYSTEM_DEFAULT = 0x0800;
inline constexpr LCID LOCALE_USER_DEFAULT = 0x0400;
inline constexpr LCID LOCALE_NEUTRAL = 0x0000;
inline constexpr LCID LOCALE_INVARIANT = 0x007F;

// Lets 64 bits be handled whole or as halves. The low half comes first, which matches QuadPart on
// a little-endian machine; the sign is in HighPart.
union LARGE_INTEGER {
  struct {
    DWORD LowPart;
    LONG HighPart;
  } u;
  LONGLONG QuadPart;
};

union ULARGE_INTEGER {
  struct {
    DWORD LowPart;
    DWORD HighPart;
  } u;
  ULONGLONG QuadPart;
};

// 100-nanosecond intervals since 1601-01-01 UTC.
struct FILETIME {
  // The full count is (high << 32) | low. The struct is aligned only for 32 bits, so combine the
  // halves rather than casting its address to a 64-bit pointer.
  DWORD dwLowDateTime;
  DWORD dwHighDateTime;
};

// Months count from 1, and days of the week from 0 for Sunday.
struct SYSTEMTIME {
  WORD wYear;
  WORD wMonth;
  WORD wDayOfWeek;
  WORD wDay;
  WORD wHour;
  WORD wMinute;
  WORD wSecond;
  WORD wMilliseconds;
};

struct POINT {
  LONG x;
  LONG y;
};

struct SIZE {
  LONG cx;
  LONG cy;
};

// By platform convention right and bottom lie just outside, so the width is right - left.
struct RECT {
  LONG left;
  LONG top;
  LONG right;
  LONG bottom;
};

static_assert(sizeof(LARGE_INTEGER) == 8 && sizeof(FILETIME) == 8 && sizeof(SYSTEMTIME) == 16);
