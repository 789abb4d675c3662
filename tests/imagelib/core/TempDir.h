// The core tests' name for the shared temporary folder: Write gives the path as the library
// takes it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "compat/base/utf.h"
#include "tests/support/TempFolder.h"

class TempDir : public haulserv::test::TempFolder {
 public:
  std::filesystem::path Path(const std::string& name) const { return File(name); }
  std::u16string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    TempFolder::Write(name, bytes);
    return Wide(name);
  }
};
