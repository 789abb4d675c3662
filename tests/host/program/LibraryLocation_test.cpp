#include "host/program/LibraryLocation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/base/utf.h"
#include "tests/support/TempFolder.h"

namespace haulhost {
namespace {

std::u16string W(const std::string& text) { return compat::Utf8ToUtf16Lossy(text); }

// Beside the program first (a build's folder), then the install's library folder relative to
// the program's, then the loader's own search by name.
TEST(LibraryLocationTest, BesideTheProgramThenTheInstalledFolderThenTheLoadersSearch) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::string program, fromProgram, found;  // found: "" for the name alone
  } const cases[] = {
      {"a build's folder", {"bin/libx.so.1", "lib/libx.so.1"}, "bin/host", "../lib", "bin/libx.so.1"},
      {"an install", {"lib/libx.so.1"}, "bin/host", "../lib", "bin/../lib/libx.so.1"},
      {"a deeper library folder", {"lib/x86_64/libx.so.1"}, "bin/host", "../lib/x86_64/", "bin/../lib/x86_64/libx.so.1"},
      {"only another version", {"lib/libx.so.2", "bin/libx.so"}, "bin/host", "../lib", ""},
      {"nowhere", {}, "bin/host", "../lib", ""},
      {"a program path without a folder", {"libx.so.1"}, "host", "../lib", ""},
  };
  for (const Case& c : cases) {
    haulserv::test::TempFolder place;
    for (const std::string& f : c.files) place.Write(f, "library");
    place.Write(c.program, "program");
    const std::string program = c.program.find('/') == std::string::npos ? c.program : place / c.program;
    const std::u16string expected = c.found.empty() ? u"libx.so.1" : W(place / c.found);
    EXPECT_EQ(FindLibrary(W(program), u"libx.so.1", W(c.fromProgram)), expected) << c.name;
  }
  EXPECT_EQ(FindLibrary(u"", u"libx.so.1", u"../lib"), u"libx.so.1");
}

}  // namespace
}  // namespace haulhost
