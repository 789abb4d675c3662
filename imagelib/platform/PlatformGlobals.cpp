/*
 * Builds the shared globals on the first call; concurrent first calls are serialised.
 */
#include "imagelib/platform/PlatformGlobals.h"

PlatformGlobals& GetPlatformGlobals() {
  static PlatformGlobals globals;
  return globals;
}
