// The shared temporary folder; File gives a path as the library takes it.
#pragma once

#include <string>

#include "tests/support/TempFolder.h"

class TempFolder : public haulserv::test::TempFolder {
 public:
  std::u16string File(const char* name) const { return Wide(name); }
};
