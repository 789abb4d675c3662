// Thread error state, interlocked operations and small arithmetic the platform offers.
#pragma once

#include <string>

#include "compat/base/types.h"

DWORD GetLastError();
void SetLastError(DWORD error);

LONG InterlockedIncrement(LONG volatile* p);
LONG InterlockedDecrement(LONG volatile* p);
LONG InterlockedExchange(LONG volatile* p, LONG v);
LONG InterlockedCompareExchange(LONG volatile* p, LONG exchange, LONG comparand);
LONG InterlockedExchangeAdd(LONG volatile* p, LONG v);
void* InterlockedExchangePointer(void* volatile* p, void* v);
void* InterlockedCompareExchangePointer(void* volatile* p, void* exchange, void* comparand);

// a * b / c in 64 bits, rounded half away from zero; -1 when c is 0 or the result
// does not fit 32 bits.
int MulDiv(int a, int b, int c);

namespace compat {

// The platform's message text for an HRESULT or a Win32 error code (which is taken as
// HRESULT_FROM_WIN32). Empty when the code is not known.
std::u16string SystemMessageText(HRESULT hr);

}  // namespace compat
