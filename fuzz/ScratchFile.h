// One file in a private folder of the fuzz process, rewritten for every input, for the
// readers that only take a path. The folder goes when the process ends normally.
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "compat/base/utf.h"

namespace fuzz {

class ScratchFile {
 public:
  explicit ScratchFile(const char* name) {
    char folder[] = "/tmp/haulserv-fuzz-XXXXXX";
    if (!mkdtemp(folder)) std::abort();
    folder_ = folder;
    path_ = folder_ / name;
    wide_ = compat::Utf8ToUtf16Lossy(path_.string());
  }
  ~ScratchFile() {
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }
  ScratchFile(const ScratchFile&) = delete;
  ScratchFile& operator=(const ScratchFile&) = delete;

  void Write(std::string_view bytes) const {
    std::ofstream out(path_, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    if (!out) std::abort();
  }
  const char16_t* Path() const { return wide_.c_str(); }

 private:
  std::filesystem::path folder_;
  std::filesystem::path path_;
  std::u16string wide_;
};

}  // namespace fuzz
