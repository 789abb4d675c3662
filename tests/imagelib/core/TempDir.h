// A private temporary folder per test, removed afterwards.
#pragma once

#include <atomic>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "compat/base/utf.h"

class TempDir {
 public:
  TempDir() {
    std::random_device rd;
    for (;;) {
      path_ = std::filesystem::temp_directory_path() /
              ("haulimage-core-" + std::to_string(rd()) + "-" + std::to_string(rd()));
      if (std::filesystem::create_directory(path_)) break;
    }
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }

  std::filesystem::path Path(const std::string& name) const { return path_ / name; }

  // The path as the library takes it.
  std::u16string Wide(const std::string& name) const {
    return *compat::Utf8ToUtf16Strict(Path(name).string());
  }

  std::u16string Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
    std::ofstream out(Path(name), std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return Wide(name);
  }

 private:
  std::filesystem::path path_;
};
