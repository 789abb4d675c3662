// What the three factories share: per-thread debug logs are CLog, error logs CErrorLog.
#pragma once

#include <new>

#include "logging/ErrorLog.h"
#include "logging/Interfaces.h"
#include "logging/Log.h"
#include "logging/Reference.h"

namespace vnLogSys {
namespace Common {

class CFactoryBase : public CReference<IOutputLogSystemFactory> {
 public:
  ILog* CreateLog(DWORD threadId, ILogIO* sink) override { return new (std::nothrow) CLog(threadId, sink); }
  ILog* CreateErrorLog(ILogIO* sink) override { return new (std::nothrow) CErrorLog(sink); }
};

}  // namespace Common
}  // namespace vnLogSys
