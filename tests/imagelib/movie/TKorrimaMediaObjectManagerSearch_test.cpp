// Where the manager looks for the media-object library: the host program's folder, then
// the absolute entries of LD_LIBRARY_PATH, then the system folders; never the current
// folder. The manager searches once per process, and other cases of this program have
// made it already, so each case searches in a fresh process of its own.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "compat/base/utf.h"
#include "imagelib/movie/TKorrimaMediaObjectManager.h"
#include "tests/imagelib/movie/KrmTestSupport.h"

namespace {

std::u16string Wide(const std::string& s) { return *compat::Utf8ToUtf16Strict(s); }

struct Found {
  int32_t major;
  uint32_t minor;
  std::u16string path;
};

// Runs `prepare` and the manager's first search in a new process of this program (not a
// fork, which would inherit this process's manager), and compares what it found.
template <typename Prepare>
void SearchInOwnProcess(Prepare prepare, const Found& want) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        prepare();
        TKorrimaMediaObjectManager& manager = TKorrimaMediaObjectManager::Instance();
        const int32_t major = manager.GetVersion();
        const uint32_t minor = manager.GetMinorVersion();
        const std::u16string path = manager.GetLibraryPath().c_str();
        const bool same = major == want.major && minor == want.minor && path == want.path;
        if (!same) {
          std::fprintf(stderr, "found %d.%u at %s\n", major, minor, compat::Utf16ToUtf8Lossy(path).c_str());
        }
        std::fflush(stderr);
        std::_Exit(same ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST(KorrimaLibrarySearch, HostProgramFolderComesFirst) {
  SearchInOwnProcess(
      [] {
        compat::SetHostProgramPathForTesting(Wide(FakeBuildFolder("5_5") + "/host-program"));
        setenv("LD_LIBRARY_PATH", FakeBuildFolder("10_5").c_str(), 1);
      },
      {5, 5, Wide(FakeBuildFolder("5_5") + "/KRMMediaObject.dll")});
}

TEST(KorrimaLibrarySearch, LibraryPathIsSearched) {
  SearchInOwnProcess([] { setenv("LD_LIBRARY_PATH", ("/nonexistent:" + FakeBuildFolder("9_6")).c_str(), 1); },
                     {9, 6, Wide(FakeBuildFolder("9_6") + "/KRMMediaObject.dll")});
}

TEST(KorrimaLibrarySearch, CurrentFolderIsNeverSearched) {
  SearchInOwnProcess(
      [] {
        std::filesystem::current_path(FakeBuildFolder("10_5"));
        // A relative entry would name the current folder too.
        setenv("LD_LIBRARY_PATH", ".:", 1);
      },
      {0, 0, u""});
}

}  // namespace
