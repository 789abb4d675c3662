// The process's Global Interface Table, reached through CoCreateInstance of
// CLSID_StdGlobalInterfaceTable.
#pragma once

#include "compat/com/marshal.h"

namespace compat::detail {

IGlobalInterfaceTable* TheGlobalInterfaceTable();
// The built-in class object of CLSID_StdGlobalInterfaceTable.
IClassFactory* GlobalInterfaceTableFactory();

}  // namespace compat::detail
