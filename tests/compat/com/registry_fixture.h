// A private registry store for one test, and short forms of the registry calls the tests repeat.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "compat/registry/registry.h"
#include "tests/support/TempRegistry.h"

namespace comtest {

class TempRegistry : public ::testing::Test {
 protected:
  // Sets the default (name null) or a named REG_SZ value of HKEY_CLASSES_ROOT\<path>.
  static void SetText(const std::u16string& path, const char16_t* name, const std::u16string& value) {
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                              nullptr),
              ERROR_SUCCESS);
    ASSERT_EQ(RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                             DWORD((value.size() + 1) * sizeof(char16_t))),
              ERROR_SUCCESS);
    RegCloseKey(key);
  }

  static bool KeyExists(const std::u16string& path) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegCloseKey(key);
    return true;
  }

  // The text of a REG_SZ value of HKEY_CLASSES_ROOT\<path>; "<missing>" when there is none.
  static std::u16string Text(const std::u16string& path, const char16_t* name = nullptr) {
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return u"<missing>";
    char16_t buf[1024];
    DWORD type = 0, bytes = sizeof buf;
    LSTATUS st = RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &bytes);
    RegCloseKey(key);
    if (st != ERROR_SUCCESS || type != REG_SZ) return u"<missing>";
    std::u16string s(buf, bytes / 2);
    while (!s.empty() && s.back() == u'\0') s.pop_back();
    return s;
  }

  haulserv::test::TempRegistry registry_;
  const std::string dir_ = registry_.path();
};

}  // namespace comtest
