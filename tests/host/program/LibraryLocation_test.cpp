#include "host/program/LibraryLocation.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "compat/base/utf.h"
#include "compat/kernel/files.h"
#include "compat/kernel/modules.h"
#include "tests/support/TempFolder.h"

namespace haulhost {
namespace {

std::u16string W(const std::string& text) { return compat::Utf8ToUtf16Lossy(text); }

// The first folder that holds the name, in the order given, named by its resolved absolute
// path; a relative folder would mean the current one and is passed over.
TEST(LibraryLocationTest, TheFirstAbsoluteFolderHoldingTheNameResolved) {
  struct Case {
    const char* name;
    std::vector<std::string> files;
    std::vector<std::string> folders;  // "" for one that could not be told, "=x/" for "x/" as it stands
    std::string found;                 // "" for none
  } const cases[] = {
      {"the first of two", {"bin/libx.so.1", "lib/libx.so.1"}, {"bin/", "lib/"}, "bin/libx.so.1"},
      {"the second", {"lib/libx.so.1"}, {"bin/", "lib/"}, "lib/libx.so.1"},
      {"through a folder relative to another", {"bin/host", "lib/libx.so.1"}, {"bin/", "bin/../lib/"}, "lib/libx.so.1"},
      {"after one that could not be told", {"lib/libx.so.1"}, {"", "lib/"}, "lib/libx.so.1"},
      {"never through a relative folder", {"lib/libx.so.1"}, {"=lib/", "=./lib/"}, ""},
      {"only other versions", {"lib/libx.so.2", "lib/libx.so"}, {"lib/"}, ""},
      {"nowhere", {}, {"bin/", "lib/"}, ""},
  };
  for (const Case& c : cases) {
    haulserv::test::TempFolder place;
    for (const std::string& f : c.files) place.Write(f, "library");
    std::vector<std::u16string> folders;
    for (const std::string& f : c.folders)
      folders.push_back(f.empty() ? u"" : f[0] == '=' ? W(f.substr(1)) : W(place.str() + "/" + f));
    std::string found = c.found;
    const std::u16string expected =
        found.empty() ? u"" : W(std::filesystem::canonical(place.File(found)).string());
    EXPECT_EQ(FindLibrary(u"libx.so.1", folders), expected) << c.name;
  }
  EXPECT_EQ(FindLibrary(u"libx.so.1", {}), u"");
}

// What the registry is given names the file itself: a link (a soname beside its versioned
// file, a folder linked elsewhere) is followed to the end.
TEST(LibraryLocationTest, APathIsResolvedThroughItsLinks) {
  haulserv::test::TempFolder place;
  place.Write("real/libx.so.1.0.0", "library");
  std::filesystem::create_symlink("libx.so.1.0.0", place.File("real/libx.so.1"));
  std::filesystem::create_directory_symlink(place.File("real"), place.File("linked"));
  const std::u16string real = W(std::filesystem::canonical(place.File("real/libx.so.1.0.0")).string());
  EXPECT_EQ(ResolveLibrary(W(place / "linked/libx.so.1")), real);
  EXPECT_EQ(ResolveLibrary(W(place / "real/../real/libx.so.1")), real);
  EXPECT_EQ(FindLibrary(u"libx.so.1", {W(place / "linked/")}), real);
  EXPECT_EQ(ResolveLibrary(W(place / "missing.so")), u"");
  EXPECT_EQ(ResolveLibrary(W(place / "real")), u"") << "a folder is not a library";
  EXPECT_EQ(ResolveLibrary(u""), u"");
}

// In a build the library sits beside the test programs and the platform libraries.
TEST(LibraryLocationTest, ABuildsProgramFindsTheLibraryItsBuildMade) {
  const std::u16string found = DefaultLibrary();
  ASSERT_FALSE(found.empty());
  EXPECT_EQ(found.front(), u'/') << compat::Utf16ToUtf8Lossy(found);
  EXPECT_NE(GetFileAttributesW(found.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(ResolveLibrary(found), found) << "already resolved";
}

}  // namespace
}  // namespace haulhost
