// Helpers for the shell tests: a private folder that stands in for the user's home, and
// environment settings for a test's length.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "compat/base/utf.h"

namespace shell_test {

// Sets an environment variable for the object's life.
class Env {
 public:
  Env(const char* name, const char* value) : name_(name) {
    if (const char* old = getenv(name)) old_ = old, had_ = true;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~Env() { had_ ? setenv(name_, old_.c_str(), 1) : unsetenv(name_); }
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;

 private:
  const char* name_;
  std::string old_;
  bool had_ = false;
};

// A temporary folder, removed with everything in it.
class TempFolder {
 public:
  TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "haulserv-shell-XXXXXX").string();
    if (mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TempFolder() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;

  const std::string& path() const { return path_; }
  std::string operator/(const std::string& relative) const { return path_ + "/" + relative; }

 private:
  std::string path_;
};

inline std::u16string W(const std::string& s) { return compat::Utf8ToUtf16Lossy(s); }
inline std::string N(const std::u16string& s) { return compat::Utf16ToUtf8Lossy(s); }

inline void WriteText(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

inline std::string ReadText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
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
  std::string root() const { return root_.path(); }
  void SetUserDirs(const std::string& text) const { WriteText(home_ + "/.config/user-dirs.dirs", text); }

 private:
  TempFolder root_;
  std::string home_;
  Env home_env_, config_env_, data_env_;
};

}  // namespace shell_test
