// Shared checks of variant types for the variant, array and conversion code.
#pragma once

#include "compat/com/variant.h"

namespace compat::detail {

// A type a VARIANT may hold (by value, by reference or as an array).
bool IsValidVariantType(VARTYPE vt);
// Bytes of one array element of that type; 0 for a type an array cannot hold.
ULONG ArrayElementSize(VARTYPE base);
// A type a SAFEARRAY may hold.
bool IsArrayElementType(VARTYPE base);
// The value a variant holds, seen through one level of VT_BYREF; *view owns nothing.
HRESULT DerefVariant(const VARIANT* src, VARIANT* view);

}  // namespace compat::detail
