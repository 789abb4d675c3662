// Fixtures for the host tests: the shared temporary folder, and the WAV files of WavFixture.h.
#pragma once

#include <string>

#include "compat/base/utf.h"
#include "tests/support/TempFolder.h"
#include "tests/support/TempRegistry.h"
#include "tests/support/WavFixture.h"

namespace haulhost::test {

// The shared temporary folder, its path as text.
class TempFolder : public haulserv::test::TempFolder {
 public:
  const std::string& path() const { return str(); }
  std::u16string Wide(const std::string& name = "") const {
    return compat::Utf8ToUtf16Lossy(name.empty() ? str() : *this / name);
  }
  std::string Write(const std::string& name, const std::string& bytes) const {
    return haulserv::test::TempFolder::Write(name, bytes).string();
  }
};

}  // namespace haulhost::test
