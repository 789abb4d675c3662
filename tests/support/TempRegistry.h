// Points the registry store (HAULSERV_REGISTRY) at a private temporary folder for the life of
// the object, so tests never touch the user's store nor each other's.
#pragma once

#include <string>

#include "tests/support/ScopedEnv.h"
#include "tests/support/TempFolder.h"

namespace haulserv::test {

class TempRegistry {
 public:
  TempRegistry() : env_("HAULSERV_REGISTRY", folder_.str().c_str()) {}

  const TempFolder& folder() const { return folder_; }
  const std::string& path() const { return folder_.str(); }
  std::string StorePath() const { return folder_ / "registry.txt"; }
  // Moves the store elsewhere (a test of where it may live); restored with the object.
  void PointAt(const std::string& location) const { env_.Set(location.c_str()); }

 private:
  TempFolder folder_;
  ScopedEnv env_;
};

}  // namespace haulserv::test
