/*
 * Creates a uniquely named folder, writes test files into it and deletes the whole tree at the
 * end. The same location is kept as a path and as text, for callers that need either form.
 */
#include "tests/support/TempFolder.h"

#include <stdlib.h>

#include <fstream>
#include <stdexcept>

#include "compat/base/utf.h"

namespace haulserv::test {

TempFolder::TempFolder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "haulserv-test-XXXXXX").string();
  // mkdtemp replaces the X characters in place, so pattern holds the real folder name afterwards.
  if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed for " + pattern);
  text_ = pattern;
  path_ = pattern;
}

TempFolder::~TempFolder() {
  // A test may have taken the owner's rights away to provoke an error.
  std::error_code ec;
  std::filesystem::permissions(path_, std::filesystem::perms::owner_all, ec);
  // With ec, a failed removal is ignored instead of throwing from the destructor.
  std::filesystem::remove_all(path_, ec);
}

std::u16string TempFolder::Wide(const std::string& name) const {
  return compat::Utf8ToUtf16Strict(name.empty() ? text_ : text_ + "/" + name).value();
}

std::filesystem::path TempFolder::Write(const std::string& name, std::string_view bytes) const {
  const std::filesystem::path p = path_ / name;
  // A name such as "a/b.txt" needs folder a first, since ofstream does not create folders.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  return p;
}

std::filesystem::path TempFolder::Write(const std::string& name, const std::vector<uint8_t>& bytes) const {
  return Write(name, std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

}  // namespace haulserv::test
