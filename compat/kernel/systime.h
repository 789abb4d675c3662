// Clocks and calendar conversions. FILETIME counts 100-nanosecond intervals since
// 1601-01-01 UTC.
#pragma once

#include "compat/base/types.h"

using LPSYSTEMTIME = SYSTEMTIME*;
using LPFILETIME = FILETIME*;

void GetLocalTime(LPSYSTEMTIME time);
void GetSystemTime(LPSYSTEMTIME time);
void GetSystemTimeAsFileTime(LPFILETIME time);
BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime);
// The day of the week is ignored; out-of-range fields fail with ERROR_INVALID_PARAMETER.
BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime);
// Uses the local offset in force at that instant (daylight saving included), which is
// what a time stamp of that moment means.
BOOL FileTimeToLocalFileTime(const FILETIME* fileTime, LPFILETIME localFileTime);

// Milliseconds since the system started.
DWORD GetTickCount();
ULONGLONG GetTickCount64();
void Sleep(DWORD milliseconds);
