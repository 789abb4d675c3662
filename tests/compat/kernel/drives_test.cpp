/*
 * Checks the drive calls against the host: only the root path counts as a drive, and disk space is
 * compared with what statvfs reports for the same folder. Refusals go through both space calls,
 * which must leave the same error for the same path. The last test changes the error mode and puts
 * the first value back, so that it does not leak into tests that run later.
 */
#include <gtest/gtest.h>
#include <sys/statvfs.h>

#include <fstream>

#include "compat/kernel/kernel.h"
#include "tests/compat/kernel/kernel_test_util.h"

namespace {

using kernel_test::TempFolder;

// Being an existing folder is not enough: the temporary folder gives DRIVE_NO_ROOT_DIR, as a drive
// letter does. Null stands for the root.
TEST(Drives, TheRootIsTheOneFixedDrive) {
  TempFolder dir;
  std::u16string folder = compat::Utf8ToUtf16Lossy(dir.str());
  struct Case {
    const char16_t* root;
    UINT want;
  } cases[] = {
      {nullptr, DRIVE_FIXED}, {u"/", DRIVE_FIXED},         {u"//", DRIVE_FIXED},
      {u"C:\\", DRIVE_NO_ROOT_DIR}, {u"", DRIVE_NO_ROOT_DIR}, {folder.c_str(), DRIVE_NO_ROOT_DIR},
  };
  for (const auto& c : cases) EXPECT_EQ(GetDriveTypeW(c.root), c.want);
}

TEST(Drives, SpaceOfTheFileSystemThatHoldsTheFolder) {
  TempFolder dir;
  std::u16string folder = compat::Utf8ToUtf16Lossy(dir.str());
  struct statvfs fs;
  ASSERT_EQ(statvfs(dir.str().c_str(), &fs), 0);
  ULARGE_INTEGER available{}, total{}, free{};
  ASSERT_TRUE(GetDiskFreeSpaceExW(folder.c_str(), &available, &total, &free));
  // statvfs counts in units of f_frsize: 1000 blocks of 4096 bytes make 4096000. Free space may
  // change between the two calls, so only its order is checked.
  EXPECT_EQ(total.QuadPart, uint64_t(fs.f_blocks) * fs.f_frsize);
  EXPECT_LE(available.QuadPart, free.QuadPart);
  EXPECT_LE(free.QuadPart, total.QuadPart);
  EXPECT_GT(total.QuadPart, 0u);
  DWORD sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, totalClusters = 0;
  ASSERT_TRUE(GetDiskFreeSpaceW(folder.c_str(), &sectorsPerCluster, &bytesPerSector, &freeClusters, &totalClusters));
  EXPECT_EQ(uint64_t(sectorsPerCluster) * bytesPerSector, fs.f_frsize);
  // The count is a DWORD, so a larger number of blocks is held at 0xFFFFFFFF instead of wrapping.
  EXPECT_EQ(totalClusters, std::min<uint64_t>(fs.f_blocks, 0xFFFFFFFFu));
  // The null folder is the root; out-arguments may be left out.
  EXPECT_TRUE(GetDiskFreeSpaceExW(nullptr, nullptr, &total, nullptr));
  EXPECT_TRUE(GetDiskFreeSpaceW(nullptr, nullptr, nullptr, nullptr, nullptr));
}

TEST(Drives, SpaceRefusals) {
  TempFolder dir;
  std::ofstream(dir / "file") << "x";
  struct Case {
    std::string path;
    DWORD error;
  } cases[] = {
      {dir / "missing", ERROR_PATH_NOT_FOUND},
      {dir / "file", ERROR_DIRECTORY},
      {"relative-missing", ERROR_PATH_NOT_FOUND},
  };
  for (const auto& c : cases) {
    std::u16string path = compat::Utf8ToUtf16Lossy(c.path);
    ULARGE_INTEGER total{};
    SetLastError(0);
    EXPECT_FALSE(GetDiskFreeSpaceExW(path.c_str(), nullptr, &total, nullptr)) << c.path;
    EXPECT_EQ(GetLastError(), c.error) << c.path;
    DWORD clusters = 0;
    EXPECT_FALSE(GetDiskFreeSpaceW(path.c_str(), nullptr, nullptr, nullptr, &clusters));
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(Drives, ErrorModeIsKeptAndGivenBack) {
  UINT first = SetErrorMode(SEM_FAILCRITICALERRORS);
  EXPECT_EQ(GetErrorMode(), SEM_FAILCRITICALERRORS);
  // The return value is the mode being replaced, so it shows what the call before stored.
  EXPECT_EQ(SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX), SEM_FAILCRITICALERRORS);
  EXPECT_EQ(SetErrorMode(first), SEM_FAILCRITICALERRORS | SEM_NOOPENFILEERRORBOX);
}

}  // namespace
