// The library's entry points and its start-up sequence.
//
// The statics of the library are made in one explicit order when it is loaded, in place of
// the linker's order of static initialisers: one prototype of each image format class (BMP,
// JPEG, TIFF, PNG, GIF, movie frames; the movie frames' prototype makes the media-object
// manager), the module object, the module logger, then the image library's
// resource-instance stack with its lock. Each is a function-local static, so unloading
// destroys them in the reverse order: the format prototypes go last.
//
// The process-attach step of the original entry notification becomes the library's
// constructor. A start-up that fails does not fail the load: it makes every
// DllGetClassObject fail instead.
#include "compat/registry/registry.h"
#include "imagelib/platform/PlatformGlobals.h"
#include "logging/Logger.h"
#include "server/HaulservModule.h"
#include "server/ImageFormatRegistrar.h"

namespace {

CHaulservModule& Module() {
  static CHaulservModule module;
  return module;
}

struct ModuleLoggerLifetime {
  ModuleLoggerLifetime() { InitModuleLogger(); }
  ~ModuleLoggerLifetime() { DestroyModuleLogger(); }
};

void StartModule() {
  static CImageFormatRegistrar g_imageFormatRegistrar;
  Module();
  static ModuleLoggerLifetime logger;
  GetPlatformGlobals();
}

[[gnu::constructor]] void OnLoad() {
  try {
    StartModule();
  } catch (...) {
    Module().SetStartupFailed();
  }
}

}  // namespace

#define HAULSERV_EXPORT extern "C" __attribute__((visibility("default")))

HAULSERV_EXPORT HRESULT DllCanUnloadNow() { return Module().DllCanUnloadNow(); }

HAULSERV_EXPORT HRESULT DllGetClassObject(REFCLSID rclsid, REFIID riid, LPVOID* ppv) {
  return Module().DllGetClassObject(rclsid, riid, ppv);
}

// Each is one change of the registry: every script and the proxy/stub step under one hold
// of the store, written once. Two processes registering at once then never see each other's
// half-written keys, and a failure leaves the registry as it was.
HAULSERV_EXPORT HRESULT DllRegisterServer() {
  return compat::RegistryTransaction([] { return Module().DllRegisterServer(); });
}

HAULSERV_EXPORT HRESULT DllUnregisterServer() {
  return compat::RegistryTransaction([] { return Module().DllUnregisterServer(); });
}
