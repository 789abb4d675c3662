/*
 * Exercises file mappings and the views made from them: their bytes, the errors for refused
 * requests, shared writing, and files cut short while mapped. A typical case writes a temporary
 * file, opens it, creates a mapping, closes the file handle at once, then maps views, compares
 * bytes, unmaps and closes. Reading past the end of a shortened file raises SIGBUS, which a guard
 * installed with the first view turns into zeros. That handler belongs to the whole process, so
 * cases that depend on installing their own either run in a child process or put the guard back at
 * the end.
 */
#include "compat/kernel/mapping.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "compat/kernel/kept_memory.h"
#include "compat/kernel/kernel.h"
#include "tests/compat/kernel/kernel_test_util.h"
#include "tests/support/Eventually.h"

namespace {

using kernel_test::TempFolder;
using kernel_test::W;
using kernel_test::WriteText;

// i * 7 alone repeats every 256 bytes, so every 64 KiB step would look the same. Adding i / 65536
// shifts each step by one: byte 0 is 0 and byte 65536 is 1, so a view at the wrong offset shows.
std::string Pattern(size_t size) {
  std::string s(size, '\0');
  for (size_t i = 0; i < size; ++i) s[i] = static_cast<char>((i * 7 + i / 65536) & 0xFF);
  return s;
}

// Failure is INVALID_HANDLE_VALUE, not null, unlike CreateFileMappingW, whose failure is null.
HANDLE OpenRead(const std::string& path) {
  return CreateFileW(W(path).c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(Mapping, ViewsHoldTheFileBytes) {
  TempFolder dir;
  const std::string data = Pattern(200000);
  WriteText(dir / "f", data);
  HANDLE file = OpenRead(dir / "f");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  // The mapping keeps the file open once its handle is gone.
  CloseHandle(file);

  // A byte count of 0 means up to the end of the mapping: from 131072 that is 68928 bytes. The
  // last case ends exactly at the end, 196608 + 3392 = 200000.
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
    // An address in the middle takes down the whole view, so unmapping by its start afterwards
    // must fail.
    EXPECT_TRUE(UnmapViewOfFile(view + c.expectLength / 2));  // any address inside the view
    EXPECT_FALSE(UnmapViewOfFile(view));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);
  }
  EXPECT_TRUE(CloseHandle(mapping));
}

TEST(Mapping, RefusedViews) {
  TempFolder dir;
  WriteText(dir / "f", Pattern(100000));
  HANDLE file = OpenRead(dir / "f");
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  // The file has 100000 bytes: 65536 + 40000 = 105536 runs past its end, and 131072 starts beyond
  // it.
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
  TempFolder dir;
  WriteText(dir / "empty", "");
  WriteText(dir / "f", "abc");
  HANDLE empty = OpenRead(dir / "empty");
  // Size 0 means the size of the file, and a file of no bytes gives nothing to map.
  EXPECT_EQ(CreateFileMappingW(empty, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  CloseHandle(empty);

  HANDLE f = OpenRead(dir / "f");
  // A read-only mapping cannot grow its file, so 4 bytes of a 3-byte file are refused.
  EXPECT_EQ(CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 4, nullptr), nullptr);  // larger than the file
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(CreateFileMappingW(f, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);  // opened for reading only
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileMappingW(f, nullptr, PAGE_READONLY, 0, 0, u"named"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READONLY, 0, 4096, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_NOT_SUPPORTED);
  CloseHandle(f);

  // Opened for writing alone: even a read-only mapping needs a handle that may read.
  HANDLE writer = CreateFileW(W(dir / "f").c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  EXPECT_EQ(CreateFileMappingW(writer, nullptr, PAGE_READONLY, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(writer);
}

TEST(Mapping, FileCutShortUnderTheMappingGivesAnErrorNotASignal) {
  TempFolder dir;
  const std::string data = Pattern(300000);
  WriteText(dir / "f", data);
  WriteText(dir / "other", data);
  HANDLE file = OpenRead(dir / "f");
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);
  ASSERT_NE(mapping, nullptr);
  HANDLE otherFile = OpenRead(dir / "other");
  HANDLE otherMapping = CreateFileMappingW(otherFile, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(otherFile);
  ASSERT_NE(otherMapping, nullptr);
  // One view read before the cut, one only after it, one of another file.
  auto* read = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  // Starts at 131072, wholly beyond the later cut at 70000, so everything it shows afterwards must
  // be zeros.
  auto* unread = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 131072, 0));
  auto* other = static_cast<const char*>(MapViewOfFile(otherMapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(read, nullptr);
  ASSERT_NE(unread, nullptr);
  ASSERT_NE(other, nullptr);
  // Brings this view's pages in before the cut; they must not go on showing the old bytes
  // afterwards.
  EXPECT_EQ(std::string(read, data.size()), data);
  EXPECT_FALSE(IsViewOfFileCut(read));
  EXPECT_FALSE(IsViewOfFileCut(unread + 5));

  // The cut falls inside a page: with 4 KiB pages, 70000 is 368 bytes into the 18th. The rest of
  // that page reads as zeros without a fault, while later pages raise SIGBUS.
  ASSERT_EQ(truncate((dir / "f").c_str(), 70000), 0);

  // Every byte still reads, without a fault: what is left as it was, what went as zeros;
  // and both views of the cut file say so.
  const std::string expected = data.substr(0, 70000) + std::string(data.size() - 70000, '\0');
  EXPECT_EQ(std::string(read, data.size()), expected);
  EXPECT_EQ(std::string(unread, data.size() - 131072), expected.substr(131072));
  EXPECT_TRUE(IsViewOfFileCut(read + 100));
  EXPECT_TRUE(IsViewOfFileCut(unread));
  // A cut must not touch views of other files, neither their bytes nor their mark.
  EXPECT_EQ(std::string(other, data.size()), data);
  EXPECT_FALSE(IsViewOfFileCut(other));
  UnmapViewOfFile(read);
  UnmapViewOfFile(unread);
  UnmapViewOfFile(other);
  CloseHandle(otherMapping);
  // FALSE is also the answer for an address in no view; the last error tells that apart from a
  // view that is whole.
  EXPECT_FALSE(IsViewOfFileCut(read));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_ADDRESS);

  // After the cut: inside the rest, fine; reaching into what is gone, an error.
  auto* head = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 70000));
  ASSERT_NE(head, nullptr);
  EXPECT_EQ(std::string(head, 70000), data.substr(0, 70000));
  EXPECT_FALSE(IsViewOfFileCut(head));
  UnmapViewOfFile(head);
  // All of these lie within the 300000 bytes the mapping was made for but reach past 70000, for
  // example 65536 + 10000 = 75536. Hence ERROR_HANDLE_EOF, and not the ERROR_ACCESS_DENIED given
  // beyond the mapping itself.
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

// Threads mapping, cutting and unmapping their own files at once: each cut is seen by the
// views of its file alone, and a slot given back never carries a cut to the next view.
TEST(Mapping, CutsStayWithTheirOwnViewsAcrossThreads) {
  TempFolder dir;
  const std::string data = Pattern(3 * 65536);
  constexpr int kThreads = 8;
  constexpr int kRounds = 40;
  // Worker threads just count what went wrong; the main thread checks the sum after joining them.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      const std::string path = dir / ("f" + std::to_string(t));
      for (int round = 0; round < kRounds; ++round) {
        // Brings the file back to full length after a cut in the round before. By then that
        // round's view is unmapped, so rewriting the file cannot disturb it.
        WriteText(path, data);
        HANDLE file = OpenRead(path);
        HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
        CloseHandle(file);
        // volatile makes the reads below happen although their sum is not used.
        auto* view = static_cast<const volatile char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
        if (view == nullptr) {
          ++wrong;
          CloseHandle(mapping);
          continue;
        }
        // Odd rounds cut and even ones do not, so a mark left over from a cut would show up in the
        // next round.
        const bool cut = round % 2 == 1;
        if (cut && truncate(path.c_str(), 4096) != 0) ++wrong;
        long sum = 0;
        // One read every 4096 bytes, 48 in all. In a cut round the first is still in the file and
        // the other 47 are past its end.
        for (size_t i = 0; i < data.size(); i += 4096) sum += view[i];
        (void)sum;
        // Wrong both ways: a cut that was missed, and a mark on a view whose file was not cut.
        if ((IsViewOfFileCut(const_cast<const char*>(view)) != FALSE) != cut) ++wrong;
        UnmapViewOfFile(const_cast<const char*>(view));
        CloseHandle(mapping);
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong.load(), 0);
}

// The resident pages of this process, from /proc/self/statm.
size_t ResidentBytes() {
  std::ifstream statm("/proc/self/statm");
  size_t total = 0, resident = 0;
  // The first two fields of statm are the total and the resident size, both in pages, hence the
  // multiplication by the page size.
  statm >> total >> resident;
  return resident * static_cast<size_t>(::sysconf(_SC_PAGESIZE));
}

TEST(Mapping, AReadOnlyViewMakesResidentOnlyWhatIsRead) {
  TempFolder dir;
  constexpr size_t kSize = size_t{256} << 20;
  {
    // The stream closes with this block, so its bytes are written out before the file is extended.
    std::ofstream(dir / "sparse", std::ios::binary) << "head";
  }
  // Extending leaves a hole that reads as zeros, so a 256 MiB file needs next to no disk space.
  ASSERT_EQ(truncate((dir / "sparse").c_str(), static_cast<off_t>(kSize)), 0);
  HANDLE file = OpenRead(dir / "sparse");
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);
  ASSERT_NE(mapping, nullptr);
  const size_t before = ResidentBytes();
  auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(std::string(view, 4), "head");
  EXPECT_EQ(view[kSize / 2], 0);
  EXPECT_EQ(view[kSize - 1], 0);
  const size_t after = ResidentBytes();
  // Three places were read. The 16 MiB allowance covers pages brought in around them, while a view
  // made by copying would add all 256 MiB.
  EXPECT_LT(after, before + (size_t{16} << 20)) << "resident before " << before << ", after " << after;
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

// A SIGBUS outside every view still reaches the handler that was there before.
TEST(MappingDeathTest, FaultsOutsideViewsReachTheEarlierHandler) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");  // a fresh process, where no view was mapped yet
  TempFolder dir;
  WriteText(dir / "f", Pattern(200000));
  auto body = [&] {
    // Installed before the first view, so the guard goes in over it and has this handler to pass
    // foreign faults on to.
    struct sigaction earlier {};
    earlier.sa_flags = SA_SIGINFO;
    // Status 42 is used nowhere else in the body: 1 to 4 mean a step went wrong, and 5 that the
    // last read raised no signal.
    earlier.sa_sigaction = [](int, siginfo_t*, void*) { ::_exit(42); };
    sigaction(SIGBUS, &earlier, nullptr);
    HANDLE file = OpenRead(dir / "f");
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    auto* view = static_cast<const volatile char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
    if (view == nullptr) ::_exit(1);
    // A fault inside the view stays there.
    if (truncate((dir / "f").c_str(), 4096) != 0) ::_exit(2);
    if (view[150000] != 0 || !IsViewOfFileCut(const_cast<const char*>(view))) ::_exit(3);
    // One outside it goes on to the earlier handler.
    int fd = ::open((dir / "f").c_str(), O_RDONLY);
    // Mapped directly, so it is no view. Mapping 200000 bytes of a file with 4096 succeeds; the
    // SIGBUS comes when byte 150000 is read.
    auto* own = static_cast<const volatile char*>(::mmap(nullptr, 200000, PROT_READ, MAP_SHARED, fd, 0));
    if (own == MAP_FAILED) ::_exit(4);
    (void)own[150000];
    ::_exit(5);
  };
  EXPECT_EXIT(body(), testing::ExitedWithCode(42), "");
}

TEST(MappingDeathTest, FaultsOutsideViewsStillEndTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  TempFolder dir;
  WriteText(dir / "f", Pattern(200000));
  // No handler is installed beforehand here, so a fault outside the views must end in the default
  // action for SIGBUS, which kills the process. Getting past the read exits with 0, which does not
  // count as a death.
  auto body = [&] {
    HANDLE file = OpenRead(dir / "f");
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    if (MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0) == nullptr) ::_exit(1);
    if (truncate((dir / "f").c_str(), 4096) != 0) ::_exit(2);
    int fd = ::open((dir / "f").c_str(), O_RDONLY);
    auto* own = static_cast<const volatile char*>(::mmap(nullptr, 200000, PROT_READ, MAP_SHARED, fd, 0));
    if (own == MAP_FAILED) ::_exit(4);
    (void)own[150000];
    ::_exit(0);
  };
  EXPECT_DEATH(body(), "");
}

// With another fault handler in place views are copies; a large copy, unmapped, is kept for
// the next view of its size, and let go of once unused for the idle time.
TEST(Mapping, AKeptCopyServesTheNextViewAndGoesOnceIdle) {
  using namespace std::chrono_literals;
  TempFolder dir;
  constexpr size_t kSize = size_t{5} << 20;
  WriteText(dir / "big", Pattern(kSize));
  // Shorter by 100000 bytes, close enough in size for the kept copy of the big file to serve it.
  WriteText(dir / "small", Pattern(kSize - 100000));
  WriteText(dir / "tiny", "x");
  {
    // Puts the guard in place first, so that the handler below is one installed over it.
    HANDLE file = OpenRead(dir / "tiny");
    HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    ASSERT_NE(mapping, nullptr);
    const void* view = MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0);
    ASSERT_NE(view, nullptr);
    UnmapViewOfFile(view);
    CloseHandle(mapping);
  }
  struct sigaction own {}, guard {};
  own.sa_handler = SIG_DFL;
  sigemptyset(&own.sa_mask);
  // Keeps the guard's own handler so that the last line can put it back. With SIG_DFL on top, the
  // views that follow are copies.
  ASSERT_EQ(sigaction(SIGBUS, &own, &guard), 0);
  // Starts from nothing kept, and the long idle time keeps the first copy there until the second
  // view asks for it.
  compat::GiveBackKeptMemory(UINT64_MAX);
  compat::SetKeptMemoryIdleTime(1h);

  // Gives the view and passes the mapping out through the pointer; the caller unmaps the one and
  // closes the other. A failed mapping gives a null view.
  auto mapView = [&](const char* name, HANDLE* mapping) {
    HANDLE file = OpenRead(dir / name);
    *mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
    CloseHandle(file);
    return *mapping ? static_cast<const char*>(MapViewOfFile(*mapping, FILE_MAP_READ, 0, 0, 0)) : nullptr;
  };
  HANDLE mapping = nullptr;
  const char* first = mapView("big", &mapping);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(std::string(first, kSize), Pattern(kSize));
  UnmapViewOfFile(first);
  CloseHandle(mapping);
  // At least, not exactly: the kept block may be longer than the file.
  EXPECT_GE(compat::KeptMemoryBytes(), kSize);

  const char* second = mapView("small", &mapping);
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(second, first);  // the kept copy, reused
  // The kept copy is now in use as a view, so it no longer counts as kept.
  EXPECT_EQ(compat::KeptMemoryBytes(), 0u);
  EXPECT_EQ(std::string(second, kSize - 100000), Pattern(kSize - 100000));
  // Nothing of the earlier file shows past this one's end.
  EXPECT_EQ(second[kSize - 100000], 0);
  UnmapViewOfFile(second);
  CloseHandle(mapping);
  EXPECT_GE(compat::KeptMemoryBytes(), kSize - 100000);

  // Has to reach the copy already kept, which was put there under the one-hour idle time.
  compat::SetKeptMemoryIdleTime(30ms);
  EXPECT_TRUE(haulserv::test::Eventually([] { return compat::KeptMemoryBytes() == 0; }));
  compat::SetKeptMemoryIdleTime(compat::kDefaultKeptMemoryIdleTime);
  sigaction(SIGBUS, &guard, nullptr);
}

TEST(Mapping, ViewsAreReadOnlyMemoryAndGoAwayWhenUnmapped) {
  TempFolder dir;
  WriteText(dir / "f", Pattern(5000));
  HANDLE file = OpenRead(dir / "f");
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  CloseHandle(file);
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // The write happens in the child process of the death test, so the view is still mapped here for
  // the checks below.
  EXPECT_DEATH(view[10] = 1, "");
  EXPECT_FALSE(IsBadReadPtr(view, 5000));
  UnmapViewOfFile(view);
  EXPECT_TRUE(IsBadReadPtr(view, 1));
  CloseHandle(mapping);
}

TEST(Mapping, AViewOfOneFileNeverShowsAnotherFilesBytes) {
  TempFolder dir;
  // Large views, one after the other, each shorter than the one before, and one not a whole
  // number of pages: the bytes past each file's end read as zero.
  const std::string bigger = Pattern(6u << 20);
  std::string smaller(5u << 20, '\0');
  // Values run from 0xA0 to 0xAC and are never zero, so a byte of this file left behind cannot
  // pass for the zeros expected past an end.
  for (size_t i = 0; i < smaller.size(); ++i) smaller[i] = static_cast<char>(0xA0 + i % 13);
  // 5 MiB less 1234 is 5241646 bytes, which leaves the last page partly filled.
  smaller.resize(smaller.size() - 1234);
  WriteText(dir / "bigger", bigger);
  WriteText(dir / "smaller", smaller);
  const size_t page = static_cast<size_t>(::sysconf(_SC_PAGESIZE));
  // Repeating the pair lets each file's view also follow one of the other file, the larger after
  // the smaller included.
  for (int round = 0; round < 3; ++round) {
    const std::pair<const char*, const std::string*> files[] = {{"bigger", &bigger}, {"smaller", &smaller}};
    for (const auto& [name, data] : files) {
      SCOPED_TRACE(name);
      HANDLE file = OpenRead(dir / name);
      HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
      CloseHandle(file);
      ASSERT_NE(mapping, nullptr);
      auto* view = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 0, 0));
      ASSERT_NE(view, nullptr);
      // Compared as a plain truth value, so a mismatch does not print megabytes of bytes.
      EXPECT_TRUE(std::string(view, data->size()) == *data);
      // The size rounded up to whole pages: with 4 KiB pages, 5241646 becomes 5242880, so 1234
      // bytes must be zero. The bigger file fills its pages exactly, and nothing past its end is
      // read.
      const size_t pageEnd = (data->size() + page - 1) / page * page;
      EXPECT_EQ(std::string(view + data->size(), pageEnd - data->size()), std::string(pageEnd - data->size(), '\0'));
      EXPECT_DEATH(const_cast<char*>(view)[10] = 1, "");
      EXPECT_TRUE(UnmapViewOfFile(view));
      EXPECT_TRUE(CloseHandle(mapping));
    }
  }
}

TEST(Mapping, DeleteOnCloseWaitsForTheMapping) {
  TempFolder dir;
  HANDLE file = CreateFileW(W(dir / "tmp").c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, nullptr,
                            CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  DWORD n;
  WriteFile(file, "0123456789", 10, &n, nullptr);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READONLY, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  // The mapping still holds the file open, so deletion has to wait until the mapping is closed as
  // well.
  CloseHandle(file);
  EXPECT_TRUE(std::filesystem::exists(dir / "tmp"));
  CloseHandle(mapping);
  EXPECT_FALSE(std::filesystem::exists(dir / "tmp"));
}

TEST(Mapping, SystemInfoGivesTheViewGrid) {
  SYSTEM_INFO info;
  GetSystemInfo(&info);
  // The same 64 KiB grid that view offsets must lie on; an offset of 4096 is refused with
  // ERROR_MAPPED_ALIGNMENT.
  EXPECT_EQ(info.dwAllocationGranularity, 65536u);
  EXPECT_EQ(info.dwPageSize, static_cast<DWORD>(sysconf(_SC_PAGESIZE)));
  EXPECT_GE(info.dwNumberOfProcessors, 1u);
}

// PAGE_READWRITE mappings need a handle opened for both; one from OpenRead is refused with
// ERROR_ACCESS_DENIED.
HANDLE OpenReadWrite(const std::string& path) {
  return CreateFileW(W(path).c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                     OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// Reads through the ordinary file calls, apart from any view. A file that cannot be opened gives
// an empty string, the same as an empty file.
std::string ReadText(const std::string& path) {
  std::string s;
  FILE* f = fopen(path.c_str(), "rb");
  if (!f) return s;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, f)) > 0) s.append(buffer, n);
  fclose(f);
  return s;
}

TEST(Mapping, ReadWriteViewsShareTheFile) {
  TempFolder dir;
  const std::string data = Pattern(100000);
  WriteText(dir / "f", data);
  HANDLE file = OpenReadWrite(dir / "f");
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(mapping, nullptr);
  CloseHandle(file);
  auto* whole = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  // Starts at 65536, so tail[0] and whole[65536] are the same byte of the file seen at two
  // addresses.
  auto* tail = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_WRITE, 0, 65536, 0));
  auto* reader = static_cast<const char*>(MapViewOfFile(mapping, FILE_MAP_READ, 0, 65536, 100));
  ASSERT_NE(whole, nullptr);
  ASSERT_NE(tail, nullptr);
  ASSERT_NE(reader, nullptr);
  EXPECT_EQ(std::string(whole, data.size()), data);
  whole[65536] = 'X';
  tail[1] = 'Y';
  EXPECT_EQ(tail[0], 'X');  // one view sees the other's writes
  EXPECT_EQ(whole[65537], 'Y');
  EXPECT_EQ(reader[0], 'X');
  // Copy-on-write views are refused even where the mapping allows writing.
  EXPECT_EQ(MapViewOfFile(mapping, FILE_MAP_COPY, 0, 0, 0), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(UnmapViewOfFile(whole));
  EXPECT_TRUE(UnmapViewOfFile(tail + 10));
  EXPECT_TRUE(UnmapViewOfFile(reader));
  CloseHandle(mapping);
  std::string expected = data;
  expected[65536] = 'X';
  expected[65537] = 'Y';
  // Read once all views and the mapping are gone: both writes must have reached the file, and no
  // other byte may differ.
  EXPECT_EQ(ReadText(dir / "f"), expected);
}

TEST(Mapping, ReadWriteMappingGrowsItsFile) {
  TempFolder dir;
  WriteText(dir / "f", "abc");
  HANDLE file = OpenReadWrite(dir / "f");
  // The size asked for is larger than the 3-byte file, so creating the mapping extends the file at
  // once, before any view exists.
  HANDLE mapping = CreateFileMappingW(file, nullptr, PAGE_READWRITE, 0, 70000, nullptr);
  CloseHandle(file);
  ASSERT_NE(mapping, nullptr);
  EXPECT_EQ(ReadText(dir / "f").size(), 70000u);
  auto* view = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 65536, 0));
  ASSERT_NE(view, nullptr);
  // 70000 - 65536 - 1 = 4463 is the view's last index, as the view starts at 65536.
  view[70000 - 65536 - 1] = 'z';  // the last byte of the grown file is there to write
  UnmapViewOfFile(view);
  CloseHandle(mapping);
  const std::string after = ReadText(dir / "f");
  ASSERT_EQ(after.size(), 70000u);
  // The explicit length keeps the zero after "abc" in the string; without it the literal would end
  // there. That zero shows the added bytes are cleared.
  EXPECT_EQ(after.substr(0, 4), std::string("abc\0", 4));
  EXPECT_EQ(after.back(), 'z');

  WriteText(dir / "empty", "");
  HANDLE empty = OpenReadWrite(dir / "empty");
  // With size 0 there is nothing to grow to, so an empty file is refused even for writing.
  EXPECT_EQ(CreateFileMappingW(empty, nullptr, PAGE_READWRITE, 0, 0, nullptr), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_INVALID);
  CloseHandle(empty);
}

TEST(Mapping, MappingWithoutAFile) {
  // INVALID_HANDLE_VALUE asks for memory with no file behind it, so the size has to be stated
  // here.
  HANDLE mapping = CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 131072, nullptr);
  ASSERT_NE(mapping, nullptr);
  auto* a = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  // Covers the second half, 65536 to 131071, so b[5] is the same byte as a[65541].
  auto* b = static_cast<char*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 65536, 65536));
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a[131071], 0);  // zero-filled
  b[5] = 7;
  EXPECT_EQ(a[65536 + 5], 7);
  UnmapViewOfFile(a);
  UnmapViewOfFile(b);
  CloseHandle(mapping);

  // Without a file, size 0 has nothing to be taken from, and read-only protection and names are
  // both turned down as not supported.
  struct Case {
    DWORD protect;
    DWORD size;
    const char16_t* name;
    DWORD error;
  } refused[] = {
      {PAGE_READWRITE, 0, nullptr, ERROR_INVALID_PARAMETER},
      {PAGE_READONLY, 4096, nullptr, ERROR_NOT_SUPPORTED},
      {PAGE_READWRITE, 4096, u"shared", ERROR_NOT_SUPPORTED},  // names are not shared here
  };
  for (const auto& c : refused) {
    EXPECT_EQ(CreateFileMappingW(INVALID_HANDLE_VALUE, nullptr, c.protect, 0, c.size, c.name), nullptr);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

}  // namespace
