// Where the manager looks for the media-object library: the host program's folder, then
// the absolute entries of LD_LIBRARY_PATH, then the system folders; never the current
// folder. Each case runs in a process of its own, so the manager's one search is its own.
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "imagelib/movie/TKorrimaMediaObjectManager.h"
#include "tests/imagelib/movie/KrmTestSupport.h"

namespace {

std::u16string Wide(const std::string& s) { return *compat::Utf8ToUtf16Strict(s); }

TEST(KorrimaLibrarySearch, HostProgramFolderComesFirst) {
  compat::SetHostProgramPathForTesting(Wide(FakeBuildFolder("5_5") + "/host-program"));
  setenv("LD_LIBRARY_PATH", FakeBuildFolder("10_5").c_str(), 1);
  TKorrimaMediaObjectManager& manager = TKorrimaMediaObjectManager::Instance();
  EXPECT_EQ(manager.GetVersion(), 5);
  EXPECT_EQ(manager.GetMinorVersion(), 5u);
  EXPECT_EQ(std::u16string(manager.GetLibraryPath().c_str()), Wide(FakeBuildFolder("5_5") + "/KRMMediaObject.dll"));
  compat::SetHostProgramPathForTesting(u"");
}

TEST(KorrimaLibrarySearch, LibraryPathIsSearched) {
  setenv("LD_LIBRARY_PATH", ("/nonexistent:" + FakeBuildFolder("9_6")).c_str(), 1);
  TKorrimaMediaObjectManager& manager = TKorrimaMediaObjectManager::Instance();
  EXPECT_EQ(manager.GetVersion(), 9);
  EXPECT_EQ(manager.GetMinorVersion(), 6u);
}

TEST(KorrimaLibrarySearch, CurrentFolderIsNeverSearched) {
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(FakeBuildFolder("10_5"));
  // A relative entry would name the current folder too.
  setenv("LD_LIBRARY_PATH", ".:", 1);
  TKorrimaMediaObjectManager& manager = TKorrimaMediaObjectManager::Instance();
  EXPECT_EQ(manager.GetVersion(), 0);
  EXPECT_EQ(manager.GetLibraryPath().GetLength(), 0);
  std::filesystem::current_path(before);
}

}  // namespace
