// A library for the module tests: one export of its own, and a dependency on the base
// library whose exports must not be reached through it.
#include "compat/base/platform.h"

extern "C" __attribute__((visibility("default"))) int KernelTestModuleAnswer() {
  SetLastError(0);
  return 42;
}
