// The factory whose sinks are time-stamped debug-log files.
#pragma once

#include <string>

#include "logging/FactoryBase.h"

namespace vnLogSys {
namespace File {

class COutputLogSystemFactory : public Common::CFactoryBase {
 public:
  COutputLogSystemFactory(bool autoflush, std::u16string location)
      : autoflush_(autoflush), location_(std::move(location)) {}

  ILogIO* CreateIO(const char16_t* name) override;

  bool Autoflush() const { return autoflush_; }
  const std::u16string& Location() const { return location_; }

 private:
  bool autoflush_;
  std::u16string location_;
};

}  // namespace File
}  // namespace vnLogSys
