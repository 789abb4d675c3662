#include "host/program/LibraryLocation.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "compat/base/utf.h"
#include "compat/kernel/files.h"
#include "compat/kernel/modules.h"
#include "tests/support/TempFolder.h"

namespace haulhost {
namespace {

std::u16string W(const std::string& text) { return compat::Utf8ToUtf16Lossy(text); }

// The first folder that holds the name, in the order given; else the name alone, for the
// loader's own search.
TEST(LibraryLocationTest, TheFirstFolderHoldingTheNameElseTheNameAlone) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;  // "" for one that could not be told
    std::string found;                 // "" for the name alone
  } const cases[] = {
      {"the first of two", {"bin/libx.so.1", "lib/libx.so.1"}, {"bin/", "lib/"}, "bin/libx.so.1"},
      {"the second", {"lib/libx.so.1"}, {"bin/", "lib/"}, "lib/libx.so.1"},
      {"through a folder relative to another", {"bin/host", "lib/libx.so.1"}, {"bin/", "bin/../lib/"}, "bin/../lib/libx.so.1"},
      {"after one that could not be told", {"lib/libx.so.1"}, {"", "lib/"}, "lib/libx.so.1"},
      {"only other versions", {"lib/libx.so.2", "lib/libx.so"}, {"lib/"}, ""},
      {"nowhere", {}, {"bin/", "lib/"}, ""},
  };
  for (const Case& c : cases) {
    haulserv::test::TempFolder place;
    for (const std::string& f : c.files) place.Write(f, "library");
    std::vector<std::u16string> folders;
    for (const std::string& f : c.folders) folders.push_back(f.empty() ? u"" : W(place.str() + "/" + f));
    const std::u16string expected = c.found.empty() ? u"libx.so.1" : W(place / c.found);
    EXPECT_EQ(FindLibrary(u"libx.so.1", folders), expected) << c.name;
  }
  EXPECT_EQ(FindLibrary(u"libx.so.1", {}), u"libx.so.1");
}

// In a build the library sits beside the test programs and the platform libraries.
TEST(LibraryLocationTest, ABuildsProgramFindsTheLibraryItsBuildMade) {
  const std::u16string found = DefaultLibrary();
  ASSERT_NE(found.find(u'/'), std::u16string::npos) << compat::Utf16ToUtf8Lossy(found);
  EXPECT_NE(GetFileAttributesW(found.c_str()), INVALID_FILE_ATTRIBUTES);
}

}  // namespace
}  // namespace haulhost
