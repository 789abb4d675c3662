// Thread-local storage slots.
#pragma once

#include "compat/base/types.h"

inline constexpr DWORD TLS_OUT_OF_INDEXES = 0xFFFFFFFFu;

DWORD TlsAlloc();
// A valid index sets the last error to ERROR_SUCCESS, so that a null value can be told
// from a failure.
LPVOID TlsGetValue(DWORD index);
BOOL TlsSetValue(DWORD index, LPVOID value);
BOOL TlsFree(DWORD index);
