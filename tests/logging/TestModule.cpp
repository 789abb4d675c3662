// A module that logs, as the library's DLL does: its start-up makes the module logger and
// its unload destroys it. Two copies of it stand for two modules of one process.
#include "logging/CatchChain.h"

namespace {

struct ModuleLifetime {
  ModuleLifetime() { InitModuleLogger(); }
  ~ModuleLifetime() { DestroyModuleLogger(); }
} lifetime;

}  // namespace

extern "C" __attribute__((visibility("default"))) HRESULT TestModuleFail(HRESULT hr) {
  try {
    throw hr;
  }
  LOG_CATCH_RETURN(LOG_SOURCE_FILE, 7)
}
