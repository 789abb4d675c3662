// A private store folder per test, and short forms of the calls the tests repeat.
#pragma once

#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/registry/registry.h"
#include "tests/support/TempRegistry.h"

namespace regtest {

class StoreTest : public ::testing::Test {
 protected:
  std::string StorePath() const { return registry_.StorePath(); }
  // Reads the file anew on each call and in binary, so two results can be compared byte for byte.
  // A file that cannot be opened gives an empty string.
  std::string ReadStore() const {
    std::ifstream in(StorePath(), std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  void WriteStore(const std::string& text) const {
    // Through a rename, as a writer in another process would.
    std::string temp = StorePath() + ".new";
    // The stream is a temporary that is closed at the end of this statement, so the whole text is
    // written out before the rename.
    std::ofstream(temp, std::ios::binary | std::ios::trunc) << text;
    std::filesystem::rename(temp, StorePath());
  }
  haulserv::test::TempRegistry registry_;
  // Has to stay below registry_: members are initialised in the order of their declaration, and
  // this one reads from it.
  const std::string folder_ = registry_.path();
};

// A failure is recorded but does not stop the test. The caller closes the key.
inline HKEY Create(HKEY parent, const char16_t* path, REGSAM sam = KEY_ALL_ACCESS, DWORD* disposition = nullptr) {
  HKEY key = nullptr;
  LSTATUS rc = RegCreateKeyExW(parent, path, 0, nullptr, 0, sam, nullptr, &key, disposition);
  EXPECT_EQ(rc, ERROR_SUCCESS);
  return key;
}

// The view need not end in a null, so it is copied into a string that does. The terminator is part
// of the stored size: "x" is stored as 4 bytes.
inline LSTATUS SetSz(HKEY key, const char16_t* name, std::u16string_view text, DWORD type = REG_SZ) {
  std::u16string s(text);
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(s.c_str()),
                        DWORD((s.size() + 1) * sizeof(char16_t)));
}

inline LSTATUS SetBytes(HKEY key, const char16_t* name, DWORD type, const std::vector<uint8_t>& data) {
  return RegSetValueExW(key, name, 0, type, data.data(), DWORD(data.size()));
}

struct Read {
  LSTATUS rc;
  DWORD type;
  std::vector<uint8_t> data;
};

// Asks twice, first without a buffer to learn the size, then for the data. The last resize cuts
// the data to the size the second call reported.
inline Read Query(HKEY key, const char16_t* name) {
  Read r{ERROR_SUCCESS, 0, {}};
  DWORD size = 0;
  r.rc = RegQueryValueExW(key, name, nullptr, &r.type, nullptr, &size);
  if (r.rc != ERROR_SUCCESS) return r;
  r.data.resize(size);
  r.rc = RegQueryValueExW(key, name, nullptr, &r.type, r.data.data(), &size);
  r.data.resize(size);
  return r;
}

// Removes one terminator at most, so a value stored with two still shows the extra one. An odd
// number of bytes cannot be UTF-16 and gives no string.
inline std::optional<std::u16string> GetSz(HKEY key, const char16_t* name) {
  Read r = Query(key, name);
  if (r.rc != ERROR_SUCCESS || r.data.size() % 2) return std::nullopt;
  std::u16string s(r.data.size() / 2, u'\0');
  std::memcpy(s.data(), r.data.data(), r.data.size());
  if (!s.empty() && s.back() == 0) s.pop_back();
  return s;
}

inline std::vector<std::u16string> SubKeys(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    char16_t buf[256];
    // Set again on each pass, because the call replaces the room in the buffer with the length of
    // the name, terminator not counted.
    DWORD cch = 256;
    LSTATUS rc = RegEnumKeyExW(key, i, buf, &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      break;
    }
    names.emplace_back(buf, cch);
  }
  return names;
}

// Collects the names before the caller acts on them, so that deleting values cannot shift the
// indexes under the loop. An end for any other reason than ERROR_NO_MORE_ITEMS fails the test.
inline std::vector<std::u16string> ValueNames(HKEY key) {
  std::vector<std::u16string> names;
  for (DWORD i = 0;; ++i) {
    std::vector<char16_t> buf(kRegMaxValueNameChars + 1);
    DWORD cch = DWORD(buf.size());
    LSTATUS rc = RegEnumValueW(key, i, buf.data(), &cch, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) {
      EXPECT_EQ(rc, ERROR_NO_MORE_ITEMS);
      break;
    }
    names.emplace_back(buf.data(), cch);
  }
  return names;
}

}  // namespace regtest
