// The per-thread stack of modules from which the library loads its string and image
// resources. Nothing in the library pushes a module, so the stack normally stays empty and
// resources come from the host program's own module.
#pragma once

#include "compat/base/types.h"

// The module on top of the calling thread's stack, else the host program's module.
HINSTANCE GetResourceInstance();
void PushResourceInstance(HINSTANCE module);
// Removes the top module; does nothing on an empty stack.
void PopResourceInstance();
