// File versions. A module carries its version resource (the platform's layout, see
// version_blob.h) in an ELF section named ".haulserv_version", which
// cmake/HaulservVersion.cmake puts there. The calls below read that section straight from
// the file, without loading it; a file without the section has no version.
#pragma once

#include "compat/base/types.h"

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
static_assert(sizeof(VS_FIXEDFILEINFO) == 52);

inline constexpr DWORD VS_FFI_SIGNATURE = 0xFEEF04BDu;
inline constexpr DWORD VS_FFI_STRUCVERSION = 0x00010000u;
inline constexpr DWORD VS_FFI_FILEFLAGSMASK = 0x0000003Fu;
inline constexpr DWORD VOS_UNKNOWN = 0;
inline constexpr DWORD VFT_UNKNOWN = 0;
inline constexpr DWORD VFT_APP = 1;
inline constexpr DWORD VFT_DLL = 2;

// The size of the file's version resource, or 0 with the last error: ERROR_FILE_NOT_FOUND
// (or another open error), ERROR_BAD_FORMAT (not a well-formed ELF file),
// ERROR_RESOURCE_TYPE_NOT_FOUND (no version section), ERROR_INVALID_DATA (a version section
// that does not hold a well-formed resource). *lpdwHandle, when given, becomes 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR lptstrFilename, LPDWORD lpdwHandle);
// Copies the resource into lpData. A buffer smaller than the resource fails with
// ERROR_INSUFFICIENT_BUFFER rather than handing out a cut block.
BOOL GetFileVersionInfoW(LPCWSTR lptstrFilename, DWORD dwHandle, DWORD dwLen, LPVOID lpData);
// lpSubBlock: "\" for the VS_FIXEDFILEINFO, "\VarFileInfo\Translation" for the
// language/code-page pairs, "\StringFileInfo\<8 hex digits>\<key>" for a text; keys are
// compared without regard to ASCII case. *puLen is in bytes for binary values and in
// characters, with the terminator, for texts. The block must come from GetFileVersionInfoW.
BOOL VerQueryValueW(LPCVOID pBlock, LPCWSTR lpSubBlock, LPVOID* lplpBuffer, UINT* puLen);
