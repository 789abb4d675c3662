// Debugger output and pointer probing.
#pragma once

#include "compat/base/types.h"

// There is no debugger channel: the text goes to standard error as UTF-8, unchanged
// (no line break is added).
void OutputDebugStringW(LPCWSTR text);
void OutputDebugStringA(LPCSTR text);

// TRUE when any of the size bytes at the address cannot be read. Probes through the
// system, so an unreadable byte never raises a signal.
BOOL IsBadReadPtr(const void* address, UINT_PTR size);
