// The decimal writer shared by the header values and the picture attributes.
#pragma once

#include <cstdint>
#include <string>

#include "compat/base/text.h"

// The signed decimal digits of a 64-bit value, locale-free: sizes of 2 GiB and more too.
inline std::u16string Int64ToString(int64_t value) { return compat::ToWide(value); }
