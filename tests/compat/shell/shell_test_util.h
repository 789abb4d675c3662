// Helpers for the shell tests: a private folder that stands in for the user's home.
#pragma once

#include <filesystem>
#include <string>

#include "compat/base/utf.h"
#include "tests/compat/kernel/kernel_test_util.h"

namespace shell_test {

using kernel_test::ReadText;
using kernel_test::ScopedEnv;
using kernel_test::TempFolder;
using kernel_test::W;

inline std::string N(const std::u16string& s) { return compat::Utf16ToUtf8Lossy(s); }

// Writes the file, making the folders above it first.
inline void WriteFile(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  kernel_test::WriteText(path, text);
}

// A home folder of its own, with its desktop, its user folders file, and the data folder.
class FakeHome {
 public:
  FakeHome()
      : home_(root_ / "home"),
        home_env_("HOME", home_.c_str()),
        config_env_("XDG_CONFIG_HOME", nullptr),
        data_env_("XDG_DATA_HOME", nullptr) {
    std::filesystem::create_directories(home_ + "/Desktop");
    std::filesystem::create_directories(home_ + "/.config");
  }
  const std::string& home() const { return home_; }
  std::string desktop() const { return home_ + "/Desktop"; }
  std::string root() const { return root_.str(); }
  void SetUserDirs(const std::string& text) const { WriteFile(home_ + "/.config/user-dirs.dirs", text); }

 private:
  TempFolder root_;
  std::string home_;
  ScopedEnv home_env_, config_env_, data_env_;
};

}  // namespace shell_test
