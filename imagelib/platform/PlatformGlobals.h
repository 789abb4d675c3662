// The resource-instance stack and its lock, made on first use rather than in the linker's
// order of static initialisers.
#pragma once

#include <vector>

#include "compat/base/types.h"
#include "imagelib/platform/TCriticalSection.h"
#include "imagelib/platform/TTLS.h"

using ResourceInstanceStack = std::vector<HINSTANCE>;

struct PlatformGlobals {
  // Declared in construction order; they are destroyed the other way round.
  TTLS<ResourceInstanceStack> resourceInstanceStack{0};
  TCriticalSection resourceInstanceLock;
};

PlatformGlobals& GetPlatformGlobals();
