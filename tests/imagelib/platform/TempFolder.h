// A unique temporary folder per test, removed at the end; tests run in parallel.
#pragma once

#include <filesystem>
#include <random>
#include <string>

class TempFolder {
 public:
  TempFolder() {
    std::random_device rd;
    m_path = std::filesystem::temp_directory_path() /
             ("haulserv-imgplat-" + std::to_string(rd()) + "-" + std::to_string(rd()));
    std::filesystem::create_directories(m_path);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::permissions(m_path, std::filesystem::perms::owner_all, ec);
    std::filesystem::remove_all(m_path, ec);
  }
  const std::filesystem::path& path() const { return m_path; }
  std::u16string File(const char* name) const { return (m_path / name).u16string(); }

 private:
  std::filesystem::path m_path;
};
