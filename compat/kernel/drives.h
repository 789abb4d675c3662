// Drives. This system has no drive letters: its one drive is the root "/", on which every
// path lies. GetDriveTypeW calls "/" a fixed drive and anything else a path without a root
// directory; removable, remote, CD-ROM and RAM drives are never reported. The space
// functions ask the file system that holds the given folder.
#pragma once

#include "compat/base/types.h"

inline constexpr UINT DRIVE_UNKNOWN = 0;
inline constexpr UINT DRIVE_NO_ROOT_DIR = 1;
inline constexpr UINT DRIVE_REMOVABLE = 2;
inline constexpr UINT DRIVE_FIXED = 3;
inline constexpr UINT DRIVE_REMOTE = 4;
inline constexpr UINT DRIVE_CDROM = 5;
inline constexpr UINT DRIVE_RAMDISK = 6;

// A null root is the current folder's drive, which is "/".
UINT GetDriveTypeW(LPCWSTR rootPathName);

// A null folder is "/". The folder must exist (ERROR_DIRECTORY for a file). Counts that do
// not fit 32 bits are given as 0xFFFFFFFF.
BOOL GetDiskFreeSpaceW(LPCWSTR rootPathName, LPDWORD sectorsPerCluster, LPDWORD bytesPerSector,
                       LPDWORD numberOfFreeClusters, LPDWORD totalNumberOfClusters);
BOOL GetDiskFreeSpaceExW(LPCWSTR directoryName, ULARGE_INTEGER* freeBytesAvailableToCaller,
                         ULARGE_INTEGER* totalNumberOfBytes, ULARGE_INTEGER* totalNumberOfFreeBytes);

inline constexpr UINT SEM_FAILCRITICALERRORS = 0x0001;
inline constexpr UINT SEM_NOGPFAULTERRORBOX = 0x0002;
inline constexpr UINT SEM_NOALIGNMENTFAULTEXCEPT = 0x0004;
inline constexpr UINT SEM_NOOPENFILEERRORBOX = 0x8000;

// The process's error mode is kept and given back, and nothing acts on it: the system shows
// no error boxes for missing media, so every mode behaves like SEM_FAILCRITICALERRORS.
UINT SetErrorMode(UINT mode);
UINT GetErrorMode();
