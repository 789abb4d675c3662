// MakeComObject lives in the class library now (compat/atl/make_com_object.h); this header
// stays for the host files that still include it.
#pragma once

#include "compat/atl/make_com_object.h"
