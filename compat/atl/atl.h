// The COM class library: smart pointers and value wrappers, the object root and interface maps,
// the object and creator templates, MakeComObject, class factories, the module object with its
// object map, the registrar, enumerators and CAtlException.
#pragma once

#include "compat/atl/atl_exception.h"
#include "compat/atl/class_factory.h"
#include "compat/atl/com_bstr.h"
#include "compat/atl/com_enum.h"
#include "compat/atl/com_object.h"
#include "compat/atl/com_ptr.h"
#include "compat/atl/com_variant.h"
#include "compat/atl/make_com_object.h"
#include "compat/atl/module.h"
#include "compat/atl/object_root.h"
#include "compat/atl/registrar.h"
#include "compat/atl/safe_array.h"
#include "compat/atl/thread_model.h"
#include "compat/com/com.h"
