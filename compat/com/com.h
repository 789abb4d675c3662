// The COM runtime, OLE Automation and the COM support classes, in-process only.
#pragma once

#include "compat/com/bstr.h"
#include "compat/com/bstr_t.h"
#include "compat/com/com_error.h"
#include "compat/com/dispatch.h"
#include "compat/com/error_info.h"
#include "compat/com/marshal.h"
#include "compat/com/persist.h"
#include "compat/com/runtime.h"
#include "compat/com/safearray.h"
#include "compat/com/stream.h"
#include "compat/com/unknown.h"
#include "compat/com/variant.h"
#include "compat/com/variant_t.h"
