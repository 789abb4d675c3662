#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "imagelib/platform/TFileMapping.h"
#include "tests/support/TempFolder.h"

namespace {

namespace fs = std::filesystem;
using haulserv::test::TempFolder;

void WriteFile(const fs::path& path, size_t size) {
  std::ofstream out(path, std::ios::binary);
  for (size_t i = 0; i < size; ++i) out.put(char(i % 251));
}

class FileMapping : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = m_folder.path() / "data.bin";
    WriteFile(m_path, 1000000);
  }
  std::u16string Path() const { return m_path.u16string(); }

  TempFolder m_folder;
  fs::path m_path;
};

TEST_F(FileMapping, GranularityIs64K) { EXPECT_EQ(TFileMapping::GetGranularity(), 65536u); }

TEST_F(FileMapping, ViewTable) {
  struct Case {
    ULONGLONG offset;
    DWORD length;
    DWORD available;  // bytes readable from the returned pointer
    bool mapped;
  } cases[] = {
      {70000, 100, 61072, true},  // view 65,536 + 65,536
      {70000, 0, 930000, true},   // view from 65,536 to the end
      {0, 0, 1000000, true},      // the whole file
      {0, 10, 65536, true},      {999999, 1, 1, true},
      {1000000, 0, 0, true},                              // at the very end: nothing to read, but a pointer
      {1000000, 5, 0, true},     {1000001, 0, 0, false},  // past the end
      {1ull << 40, 4, 0, false}, {65536, 0xFFFFFFFF, 934464, true},  // clipped to the file
  };
  for (const Case& c : cases) {
    TFileMapping m;
    ASSERT_TRUE(m.Open(Path().c_str(), 1, 0));
    EXPECT_EQ(m.GetFileSize(), 1000000u);
    const BYTE* p = m.MapView(c.offset, c.length);
    EXPECT_EQ(p != nullptr, c.mapped) << c.offset << "+" << c.length;
    if (p == nullptr) {
      EXPECT_EQ(m.GetAvailable(), 0u);
      continue;
    }
    EXPECT_EQ(m.GetAvailable(), c.available) << c.offset << "+" << c.length;
    EXPECT_EQ(m.GetPosition(), c.offset);
    if (c.available > 0) {
      EXPECT_EQ(p[0], BYTE(c.offset % 251));
      EXPECT_EQ(p[c.available - 1], BYTE((c.offset + c.available - 1) % 251));
    }
  }
}

TEST_F(FileMapping, SameRangeReusesTheView) {
  TFileMapping m;
  ASSERT_TRUE(m.Open(Path().c_str(), 1, 0));
  const BYTE* first = m.MapView(70000, 100);
  ASSERT_NE(first, nullptr);
  BYTE before = first[0];
  // Views show the file as it is now, the kept one as well as a new one.
  {
    std::fstream f(m_path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(70000);
    f.put(char(before + 1));
  }
  const BYTE* second = m.MapView(70000, 100);
  EXPECT_EQ(second, first);
  EXPECT_EQ(second[0], BYTE(before + 1));
  // Another offset in the same view start and length reuses it too.
  EXPECT_EQ(m.MapView(70001, 99), first + 1);
  // A different range maps anew.
  const BYTE* other = m.MapView(70000, 70000);
  ASSERT_NE(other, nullptr);
  EXPECT_EQ(other[0], BYTE(before + 1));
}

TEST_F(FileMapping, UnmapAndClose) {
  TFileMapping m;
  ASSERT_TRUE(m.Open(Path().c_str(), 1, 0));
  ASSERT_NE(m.MapView(70000, 100), nullptr);
  m.UnmapView();
  EXPECT_EQ(m.GetAvailable(), 0u);
  EXPECT_EQ(m.GetPosition(), 0u);
  EXPECT_TRUE(m.IsOpen());
  EXPECT_NE(m.MapView(70000, 100), nullptr);  // the recorded range alone is not a view
  EXPECT_EQ(m.GetFileName(), Path().c_str());
  m.Close();
  EXPECT_FALSE(m.IsOpen());
  EXPECT_EQ(m.GetFileSize(), 0u);
  EXPECT_EQ(m.GetFileName().GetLength(), 0);
  EXPECT_EQ(m.MapView(0, 10), nullptr);
}

TEST_F(FileMapping, ReadOnlyComesFromTheFileOrARequestOfExactlyOne) {
  fs::path ro = m_folder.path() / "ro.bin";
  WriteFile(ro, 100);
  fs::permissions(ro, fs::perms::owner_read);
  TFileMapping m;
  ASSERT_TRUE(m.Open(ro.u16string().c_str(), 0, 0));
  EXPECT_TRUE(m.IsReadOnly());
  ASSERT_NE(m.MapView(0, 0), nullptr);
  EXPECT_EQ(m.GetAvailable(), 100u);

  ASSERT_TRUE(m.Open(Path().c_str(), 1, 0));
  EXPECT_TRUE(m.IsReadOnly());
  // A request of 2 is not a read-only request: the writable file is mapped read-write.
  ASSERT_TRUE(m.Open(Path().c_str(), 2, 0));
  EXPECT_FALSE(m.IsReadOnly());
  EXPECT_EQ(m.GetFileSize(), 1000000u);
}

TEST_F(FileMapping, WritableViewsReachTheFile) {
  {
    TFileMapping m;
    ASSERT_TRUE(m.Open(Path().c_str(), 0, 0));
    BYTE* p = m.MapView(70000, 100);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(p[0], BYTE(70000 % 251));
    p[0] = 0xEE;
    BYTE* whole = m.MapView(0, 0);  // another view shows the write at once
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(whole[70000], 0xEE);
  }
  std::ifstream in(m_path, std::ios::binary);
  in.seekg(70000);
  EXPECT_EQ(BYTE(in.get()), 0xEE);

  // A size above the file's grows the file, and the new bytes are there to write.
  fs::path small = m_folder.path() / "small.bin";
  WriteFile(small, 10);
  TFileMapping grown;
  ASSERT_TRUE(grown.Open(small.u16string().c_str(), 0, 200000));
  EXPECT_EQ(fs::file_size(small), 200000u);
  EXPECT_EQ(grown.GetFileSize(), 200000u);
  BYTE* end = grown.MapView(199999, 1);
  ASSERT_NE(end, nullptr);
  EXPECT_EQ(end[0], 0);
  end[0] = 1;
  BYTE* start = grown.MapView(0, 10);
  ASSERT_NE(start, nullptr);
  EXPECT_EQ(start[9], BYTE(9));
}

TEST_F(FileMapping, ReadOnlyViewsSurviveAFileCutShort) {
  TFileMapping m;
  ASSERT_TRUE(m.Open(Path().c_str(), 1, 0));
  const BYTE* p = m.MapView(0, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[500000], BYTE(500000 % 251));
  EXPECT_FALSE(m.IsViewCut());
  fs::resize_file(m_path, 1000);
  // What went reads as zeros, without a fault, and the view says it was cut.
  EXPECT_EQ(p[999], BYTE(999 % 251));
  EXPECT_EQ(p[500000], 0);
  EXPECT_EQ(p[999999], 0);
  EXPECT_TRUE(m.IsViewCut());
  EXPECT_EQ(m.MapView(70000, 100), nullptr);  // a new view past the cut is refused
  EXPECT_FALSE(m.IsViewCut());                // nor is there a view to be cut
  // Opened again, the file as it is now maps whole.
  ASSERT_TRUE(m.Open(Path().c_str(), 1, 0));
  const BYTE* head = m.MapView(0, 0);
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(head[999], BYTE(999 % 251));
  EXPECT_FALSE(m.IsViewCut());
}

TEST_F(FileMapping, TemporaryFileGoesWithTheMapping) {
  fs::path temp = m_folder.path() / "temp.bin";
  TFileMapping m;
  ASSERT_TRUE(m.Open(temp.u16string().c_str(), 0, 100000));
  EXPECT_TRUE(fs::exists(temp));
  EXPECT_FALSE(m.IsReadOnly());
  EXPECT_EQ(m.GetFileSize(), 100000u);
  EXPECT_EQ(m.GetFileName(), temp.u16string().c_str());
  BYTE* p = m.MapView(0, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(m.GetAvailable(), 100000u);
  p[99999] = 5;
  EXPECT_EQ(m.MapView(65536, 0)[99999 - 65536], 5);
  m.Close();
  EXPECT_FALSE(fs::exists(temp));

  // Even a read-only request makes the new file read-write: it is new and empty.
  ASSERT_TRUE(m.Open(temp.u16string().c_str(), 1, 4096));
  EXPECT_FALSE(m.IsReadOnly());
  m.Close();
  EXPECT_FALSE(fs::exists(temp));
}

TEST_F(FileMapping, AnonymousMappings) {
  TFileMapping m;
  ASSERT_TRUE(m.CreateAnonymous(200000, nullptr));
  EXPECT_TRUE(m.IsOpen());
  EXPECT_FALSE(m.IsReadOnly());
  EXPECT_EQ(m.GetFileSize(), 200000u);
  BYTE* p = m.MapView(70000, 100);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(m.GetAvailable(), 61072u);
  EXPECT_EQ(p[0], 0);
  p[0] = 9;
  EXPECT_EQ(m.MapView(0, 0)[70000], 9);
  EXPECT_EQ(m.MapView(200001, 0), nullptr);

  TFileMapping other;
  ASSERT_TRUE(other.CreateAnonymous(4096, nullptr));  // unnamed ones are separate
  EXPECT_EQ(other.MapView(0, 0)[0], 0);
  // Names would have to be shared between processes, which this platform does not offer.
  EXPECT_FALSE(other.CreateAnonymous(4096, u"shared"));
  EXPECT_FALSE(other.IsOpen());
  EXPECT_FALSE(other.CreateAnonymous(0, nullptr));
}

TEST_F(FileMapping, EmptyMissingAndFolderPaths) {
  fs::path empty = m_folder.path() / "empty.bin";
  WriteFile(empty, 0);
  TFileMapping m;
  EXPECT_FALSE(m.Open(empty.u16string().c_str(), 1, 0));
  fs::path missing = m_folder.path() / "missing.bin";
  EXPECT_FALSE(m.Open(missing.u16string().c_str(), 1, 0));
  EXPECT_FALSE(fs::exists(missing));
  EXPECT_FALSE(m.Open(m_folder.path().u16string().c_str(), 1, 0));
  EXPECT_FALSE(m.Open(nullptr, 1, 0));
  EXPECT_FALSE(m.Open(nullptr, 0, 4096));
}

}  // namespace
