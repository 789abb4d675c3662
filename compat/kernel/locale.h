// The thread locale. Nothing on this system formats, parses or compares by locale (every
// conversion is locale-free), so a locale is only an id that each thread keeps and hands
// back; callers that set one for a span of work and restore it see exactly that.
#pragma once

#include "compat/base/types.h"

// The id of the system's and the user's locale (English, United States): the id every
// thread starts with.
inline constexpr LCID kDefaultLocaleId = 0x0409;

LCID GetSystemDefaultLCID();
LCID GetUserDefaultLCID();
LCID GetThreadLocale();
// LOCALE_SYSTEM_DEFAULT and LOCALE_USER_DEFAULT become the default id; any other id is kept
// as given. Affects the calling thread only.
BOOL SetThreadLocale(LCID locale);
