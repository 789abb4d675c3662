// BSTR: a length-prefixed UTF-16 string. The 32-bit byte count sits just before the first
// character and the text is followed by a zero character, so a BSTR can also be read as a
// zero-terminated string (up to its first embedded zero). A null BSTR is the empty string.
#pragma once

#include "compat/base/types.h"

BSTR SysAllocString(const OLECHAR* psz);
// The first cch characters of psz (or cch zero characters when psz is null).
BSTR SysAllocStringLen(const OLECHAR* psz, UINT cch);
// len bytes of psz (uninitialised when psz is null), then a zero character.
BSTR SysAllocStringByteLen(LPCSTR psz, UINT len);
// Replace *pbstr with a new string; psz may point into *pbstr. FALSE when out of memory, with
// *pbstr unchanged.
INT SysReAllocString(BSTR* pbstr, const OLECHAR* psz);
INT SysReAllocStringLen(BSTR* pbstr, const OLECHAR* psz, UINT len);
void SysFreeString(BSTR bstrString);
UINT SysStringLen(BSTR pbstr);
UINT SysStringByteLen(BSTR bstr);
