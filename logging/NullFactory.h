// The factory whose sinks write nothing.
#pragma once

#include <new>

#include "logging/FactoryBase.h"

namespace vnLogSys {
namespace Null {

// Hands out a new sink per request whose calls all return 0, so logging code runs its usual path
// without output. CreateIO ignores the name and returns null when allocation fails.
class COutputLogSystemFactory : public Common::CFactoryBase {
 public:
  class CNullIO : public Common::CReference<ILogIO> {
   public:
    LONG Lock() override { return 0; }
    LONG Unlock() override { return 0; }
    LONG WriteLine(const char16_t*) override { return 0; }
    LONG Write(const char16_t*) override { return 0; }
    LONG Flush() override { return 0; }
  };

  ILogIO* CreateIO(const char16_t*) override { return new (std::nothrow) CNullIO; }
};

}  // namespace Null
}  // namespace vnLogSys
