// The factory whose sinks write to the debugger output (standard error here).
#pragma once

#include <new>

#include "compat/kernel/kernel.h"
#include "logging/FactoryBase.h"

namespace vnLogSys {
namespace Ods {

class COutputLogSystemFactory : public Common::CFactoryBase {
 public:
  class COutputDebugStringIO : public Common::CReference<ILogIO> {
   public:
    LONG Lock() override { return 0; }
    LONG Unlock() override { return 0; }
    LONG WriteLine(const char16_t* text) override {
      OutputDebugStringW(text ? text : u"");
      OutputDebugStringW(u"\n");
      return 0;
    }
    LONG Write(const char16_t* text) override {
      OutputDebugStringW(text ? text : u"");
      return 0;
    }
    LONG Flush() override { return 0; }
  };

  ILogIO* CreateIO(const char16_t*) override { return new (std::nothrow) COutputDebugStringIO; }
};

}  // namespace Ods
}  // namespace vnLogSys
