#include "compat/kernel/mapping.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include "compat/kernel/kernel.h"
#include "tests/compat/kernel/kernel_test_util.h"

namespace {

using kernel_test::TempDir;
using kernel_test::W;
using kernel_test::WriteText;

std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 65536) & 0xFF);
  return s;
}

HANDLE OpenRead(const std::string& path) {
  return CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Mapping, ViewsHoldTheFileBytes) {
  TempDir dir;
  const std::string data = Pattern(200000);
  WriteText(dir / "f", data);
  HANDLE file = OpenRead(dir / "f");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  // The mapping keeps the file open once its handle is gone.
  CloseHandle(file);

  struct Case {
    DWORD offset;
    SIZE_T bytes;
    size_t expectLength;
  } cases[] = {{0, 0, 200000}, {65536, 100, 100}, {131072, 0, 200000 - 131072}, {196608, 3392, 3392}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offset);
    auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, c.offset, c.bytes));
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(std::string(view, c.expectLength), data.substr(c.offset, c.expectLength));
    EXPECT_TRUE(UnmapViewOfFile(view + c.expectLength / 2));  // any address inside the view
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  }
  EXPECT_TRUE(CloseHandle(mapping));
}

TEST(Mapping, RefusedViews) {
  TempDir dir;
  WriteText(dir / "f", Pattern(100000));
  HANDLE file = OpenRead(dir / "f");
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  struct Case {
    DWORD access;
    DWORD offset;
    SIZE_T bytes;
    DWORD error;
  } cases[] = {
      {FILE_MAP_READ, 4096, 10, ERROR_MAPPED_ALIGNMENT},   // not on the 64 KiB grid
      {FILE_MAP_READ, 65536, 40000, ERROR_ACCESS_DENIED},  // past the end of the mapping
      {FILE_MAP_READ, 131072, 0, ERROR_ACCESS_DENIED},     // starts past the end
      {FILE_MAP_ALL_ACCESS, 0, 0, ERROR_ACCESS_DENIED},    // read-only mapping
      {FILE_MAP_WRITE, 0, 0, ERROR_ACCESS_DENIED},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.access << " " << c.offset << " " << c.bytes);
    EXPECT_EQ(MapViewOfFile(mapping, c.access, 0, c.offset, c.bytes), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
  EXPECT_EQ(MapViewOfFile(file, FILE_MAP_READ, 0, 0, 0), nullptr);  // a file is not a mapping
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  CloseHandle(mapping);
  CloseHandle(file);
}

TEST(Mapping, RefusedMappings) {
  TempDir dir;
  WriteText(dir / "empty", "");
  WriteText(dir / "f", "abc");
  HANDLE empty = OpenRead(dir / "empty");
  EXPECT_EQ(CreateFileMappingW(empty, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  CloseHandle(empty);

  HANDLE f = OpenRead(dir / "f");
  EXPECT_EQ(CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 4, nullptr), nullptr);  // larger than the file
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMappingW(f, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, u"named"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(f);

  HANDLE writer = CreateFileW(W(dir / "f").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(CreateFileMappingW(writer, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(writer);
}

TEST(Mapping, FileCutShortUnderTheMappingGivesAnErrorNotASignal) {
  TempDir dir;
  const std::string data = Pattern(300000);
  WriteText(dir / "f", data);
  HANDLE file = OpenRead(dir / "f");
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);
  ASSERT_NE(mapping, nullptr);
  auto* before = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(before, nullptr);

  ASSERT_EQ(truncate((dir / "f").c_str(), 70000), 0);

  // A view mapped before the cut reads whole: every byte, no fault.
  EXPECT_EQ(std::string(before, data.size()), data);
  UnmapViewOfFile(before);
  // After the cut: inside the rest, fine; reaching into what is gone, an error.
  auto* head = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 70000));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(std::string(head, 70000), data.substr(0, 70000));
  UnmapViewOfFile(head);
  struct Case {
    DWORD offset;
    SIZE_T bytes;
  } missing[] = {{0, 0}, {65536, 10000}, {131072, 0}, {262144, 100}};
  for (const auto& c : missing) {
    EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_READ, 0, c.offset, c.bytes), nullptr) << c.offset;
    EXPECT_EQ(GetLastError(), ERROR_HANDLE_EOF) << c.offset;
  }
  CloseHandle(mapping);
}

TEST(Mapping, ViewsAreReadOnlyMemoryAndGoAwayWhenUnmapped) {
  TempDir dir;
  WriteText(dir / "f", Pattern(5000));
  HANDLE file = OpenRead(dir / "f");
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_DEATH(view[10] = 1, "");
  EXPECT_FALSE(IsBadReadPtr(view, 5000));
  UnmapViewOfFile(view);
  EXPECT_TRUE(IsBadReadPtr(view, 1));
  CloseHandle(mapping);
}

TEST(Mapping, DeleteOnCloseWaitsForTheMapping) {
  TempDir dir;
  HANDLE file = CreateFileW(W(dir / "tmp").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD n;
  WriteFile(file, "0123456789", 10, &n, nullptr);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  CloseHandle(file);
  EXPECT_TRUE(std::filesystem::exists(dir / "tmp"));
  CloseHandle(mapping);
  EXPECT_FALSE(std::filesystem::exists(dir / "tmp"));
}

TEST(Mapping, SystemInfoGivesTheViewGrid) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
  EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
}

}  // namespace
