// A private temporary folder, removed with everything in it when the object goes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace haulserv::test {

class TempFolder {
 public:
  // Made with mkdtemp under the temporary directory, so parallel tests never share one.
  TempFolder();
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  const std::string& str() const { return text_; }
  std::string operator/(const std::string& name) const { return text_ + "/" + name; }
  std::filesystem::path File(const std::string& name) const { return path_ / name; }
  // The path as the library takes it (strict conversion; the folder names are ASCII).
  std::u16string Wide(const std::string& name = "") const;

  // Writes the bytes, creating the folders on the way.
  std::filesystem::path Write(const std::string& name, std::string_view bytes) const;
  std::filesystem::path Write(const std::string& name, const std::vector<uint8_t>& bytes) const;

 private:
  std::filesystem::path path_;
  std::string text_;
};

}  // namespace haulserv::test
