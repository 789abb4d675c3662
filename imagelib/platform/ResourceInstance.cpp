/*
 * Chooses the module that resources are loaded from and maintains the stack behind that choice.
 * The functions take the shared lock and then use the calling thread's own stack, so a push on one
 * thread leaves the others' choice alone.
 */
#include "imagelib/platform/ResourceInstance.h"

#include <vector>

#include "compat/kernel/kernel.h"
#include "imagelib/platform/PlatformGlobals.h"
#include "imagelib/platform/TSingleLock.h"

HINSTANCE GetResourceInstance() {
  PlatformGlobals& g = GetPlatformGlobals();
  TSingleLock lock(g.resourceInstanceLock);
  ResourceInstanceStack* stack = g.resourceInstanceStack.Get();
  if (stack != nullptr && !stack->empty()) return stack->back();
  // This handle carries no reference of its own, so the caller must not free it.
  return GetModuleHandleW(nullptr);
}

void PushResourceInstance(HINSTANCE module) {
  PlatformGlobals& g = GetPlatformGlobals();
  TSingleLock lock(g.resourceInstanceLock);
  // If the thread's stack cannot be had, the push is dropped without notice.
  if (ResourceInstanceStack* stack = g.resourceInstanceStack.Get()) stack->push_back(module);
}

void PopResourceInstance() {
  PlatformGlobals& g = GetPlatformGlobals();
  TSingleLock lock(g.resourceInstanceLock);
  ResourceInstanceStack* stack = g.resourceInstanceStack.Get();
  if (stack != nullptr && !stack->empty()) stack->pop_back();
}
