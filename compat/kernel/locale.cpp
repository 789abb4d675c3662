/*
 * Keeps one locale id per thread, starting at the default; the two symbolic ids are resolved
 * before storing, so GetThreadLocale hands back a concrete id.
 */
#include "compat/kernel/locale.h"

namespace {

thread_local LCID t_threadLocale = kDefaultLocaleId;

}  // namespace

LCID GetSystemDefaultLCID() { return kDefaultLocaleId; }

LCID GetUserDefaultLCID() { return kDefaultLocaleId; }

LCID GetThreadLocale() { return t_threadLocale; }

BOOL SetThreadLocale(LCID locale) {
  if (locale == LOCALE_SYSTEM_DEFAULT)
    locale = GetSystemDefaultLCID();
  else if (locale == LOCALE_USER_DEFAULT)
    locale = GetUserDefaultLCID();
  t_threadLocale = locale;
  return TRUE;
}
