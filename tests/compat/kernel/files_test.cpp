/*
 * Drives the Win32-style file calls on real files in temporary folders and checks the result, the
 * last error and what is left on disk, which is often looked at around the API with
 * std::filesystem or access. Most tests get their handles from one helper that leaves access and
 * disposition to the caller. Tables of cases run through a single loop each, and the last error is
 * read straight after the call under test, since a later call may overwrite it. Tests share no
 * files, so they can run in any order.
 */
#include "compat/kernel/files.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "compat/kernel/kernel.h"
#include "tests/compat/kernel/kernel_test_util.h"

namespace {

using kernel_test::ReadText;
using kernel_test::TempFolder;
using kernel_test::W;
using kernel_test::WriteText;

// Passes access and disposition through and fixes the rest: it offers to share reading but not
// writing. A failure comes back as INVALID_HANDLE_VALUE with the reason in the last error;
// otherwise the caller must close the handle.
HANDLE Open(const std::string& path, DWORD access, DWORD disposition) {
  return CreateFileW(W(path).c_str(), access, FILE_SHARE_READ, nullptr, disposition, FILE_ATTRIBUTE_NORMAL,
                     nullptr);
}

// ERROR_ALREADY_EXISTS goes with a successful open here: CREATE_ALWAYS and OPEN_ALWAYS use it to
// tell the caller that the file was there before. A null contentAfter means that no file may exist
// after the call.
TEST(Files, CreationDispositions) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD error;  // last error after the call
    const char* contentAfter;
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
      {0, true, false, ERROR_INVALID_PARAMETER, "old"},
  };
  for (const auto& c : cases) {
    TempFolder dir;
    std::string path = dir / "f.txt";
    if (c.exists) WriteText(path, "old");
    // A value that no case expects, so a successful open has to set ERROR_SUCCESS itself and
    // cannot just leave the last error as it was.
    SetLastError(12345);
    HANDLE h = Open(path, GENERIC_READ | GENERIC_WRITE, c.disposition);
    // Kept before the trace message is built and the handle closed, as either might change the
    // last error.
    DWORD error = GetLastError();
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    EXPECT_EQ(error, c.error);
    if (h != INVALID_HANDLE_VALUE) {
      EXPECT_TRUE(CloseHandle(h));
    }
    if (c.contentAfter)
      EXPECT_EQ(ReadText(path), c.contentAfter);
    else
      EXPECT_NE(access(path.c_str(), F_OK), 0);
  }
}

// The refusal has to come before any truncation, so the contents are checked as well as the error.
TEST(Files, TruncationNeedsWriteAccess) {
  TempFolder dir;
  WriteText(dir / "f", "keep");
  EXPECT_EQ(Open(dir / "f", GENERIC_READ, TRUNCATE_EXISTING), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(ReadText(dir / "f"), "keep");
}

TEST(Files, ReadWriteSeekAndSize) {
  TempFolder dir;
  HANDLE h = Open(dir / "f", GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);

  // The steps share one position, and each read moves it on by 5. Reading "world" from 6 ends at
  // 11, so -11 from there leads to 0; the file's end is 11 too, so -5 from it leads to 6. The last
  // step stops at the end, which the empty read below relies on.
  struct Step {
    LONG distance;
    DWORD method;
    DWORD position;
    const char* readBack;  // 5 bytes read from there
  } steps[] = {{6, FILE_BEGIN, 6, "world"}, {-11, FILE_CURRENT, 0, "hello"}, {-5, FILE_END, 6, "world"}};
  for (const auto& s : steps) {
    EXPECT_EQ(SetFilePointer(h, s.distance, nullptr, s.method), s.position);
    char buffer[8] = {};
    ASSERT_TRUE(ReadFile(h, buffer, 5, &n, nullptr));
    EXPECT_EQ(std::string(buffer, n), s.readBack);
  }
  // At the end a read succeeds with 0 bytes.
  char more[4];
  ASSERT_TRUE(ReadFile(h, more, 4, &n, nullptr));
  EXPECT_EQ(n, 0u);

  // A seek before the start fails and leaves the position alone.
  EXPECT_EQ(SetFilePointer(h, -100, nullptr, FILE_CURRENT), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  // Moving by 0 from the current position changes nothing and returns where the handle stands.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_CURRENT), 11u);
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, 7), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // Starts at 99 to show that the call writes the high half even when it is zero.
  DWORD high = 99;
  EXPECT_EQ(GetFileSize(h, &high), 11u);
  EXPECT_EQ(high, 0u);

  // Past 4 GiB the high half carries the position; without one the call refuses.
  LONG moveHigh = 1;
  // A high half of 1 and a low half of 16 make 4294967296 + 16 = 4294967312; the call returns the
  // low half and stores the high one back.
  EXPECT_EQ(SetFilePointer(h, 16, &moveHigh, FILE_BEGIN), 16u);
  EXPECT_EQ(moveHigh, 1);
  // INVALID_SET_FILE_POINTER is also a possible low half, so a caller that passes a high half
  // needs the last error to tell success from failure.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  // Extends the file by moving its end to the current position, with no data written in between.
  ASSERT_TRUE(SetEndOfFile(h));
  LARGE_INTEGER size{};
  ASSERT_TRUE(GetFileSizeEx(h, &size));
  EXPECT_EQ(size.QuadPart, (int64_t{1} << 32) + 16);
  // The end no longer fits in the returned DWORD. A plain 16 would look like a valid position near
  // the start, so the call must fail.
  EXPECT_EQ(SetFilePointer(h, 0, nullptr, FILE_END), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  LARGE_INTEGER to{}, now{};
  to.QuadPart = 5;
  ASSERT_TRUE(SetFilePointerEx(h, to, &now, FILE_BEGIN));
  EXPECT_EQ(now.QuadPart, 5);
  // The same call shortens the file: with the position at 5, only "hello" is left of the first
  // write.
  ASSERT_TRUE(SetEndOfFile(h));
  EXPECT_EQ(GetFileSize(h, nullptr), 5u);
  EXPECT_TRUE(FlushFileBuffers(h));
  EXPECT_TRUE(CloseHandle(h));
  EXPECT_EQ(ReadText(dir / "f"), "hello");
}

// What a handle may do is fixed by the access it was opened with, although the file itself can be
// both read and written. Each handle is closed before the next open, so share modes play no part.
TEST(Files, AccessIsEnforcedPerHandle) {
  TempFolder dir;
  WriteText(dir / "f", "data");
  char buffer[4];
  DWORD n;

  HANDLE reader = Open(dir / "f", GENERIC_READ, OPEN_EXISTING);
  ASSERT_NE(reader, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(WriteFile(reader, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Moving the end and flushing both count as writing, so a read-only handle may do neither.
  EXPECT_FALSE(SetEndOfFile(reader));
  EXPECT_FALSE(FlushFileBuffers(reader));
  CloseHandle(reader);

  HANDLE writer = Open(dir / "f", GENERIC_WRITE, OPEN_EXISTING);
  ASSERT_NE(writer, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReadFile(writer, buffer, 4, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(writer);

  // No data access: the size can be read, the data cannot.
  HANDLE probe = Open(dir / "f", 0, OPEN_EXISTING);
  ASSERT_NE(probe, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetFileSize(probe, nullptr), 4u);
  EXPECT_FALSE(ReadFile(probe, buffer, 4, &n, nullptr));
  CloseHandle(probe);
  EXPECT_EQ(ReadText(dir / "f"), "data");
}

// These paths exist, so the error must not claim that they are missing. Access 0 is refused too,
// although nothing would be read. Only the FIFO opened for writing has an error of its own.
TEST(Files, RefusesWhatIsNotARegularFile) {
  TempFolder dir;
  std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  ASSERT_EQ(mkdir((dir / "sub").c_str(), 0700), 0);
  struct Case {
    std::string path;
    DWORD access;
    DWORD error;
  } cases[] = {
      {fifo, GENERIC_READ, ERROR_ACCESS_DENIED},         // would block or feed a reader
      {fifo, 0, ERROR_ACCESS_DENIED},                    //
      {fifo, GENERIC_WRITE, ERROR_NOT_READY},            // no reader: fails at once, never waits
      {dir / "sub", GENERIC_READ, ERROR_ACCESS_DENIED},  //
      {dir / "sub", 0, ERROR_ACCESS_DENIED},             //
      {"/dev/zero", GENERIC_READ, ERROR_ACCESS_DENIED},  //
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path + " access " + std::to_string(c.access));
    EXPECT_EQ(Open(c.path, c.access, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error);
  }
}

TEST(Files, NamesAreStrictUtf16) {
  TempFolder dir;
  const std::u16string base = W(dir.str()) + u"/";
  // 0xD800 is a high surrogate with no low one after it, so the name has no valid UTF-8 form. The
  // n also ends the hex escape; a letter from a to f would become part of it.
  const std::u16string lone = base + u"bad\xD800name";
  const std::u16string other = base + u"x";
  EXPECT_EQ(CreateFileW(lone.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_EQ(GetFileAttributesW(lone.c_str()), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_FALSE(CreateDirectoryW(lone.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_FALSE(DeleteFileW(lone.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  // The source does not exist either, so this error shows that the target name is converted before
  // the source is looked for.
  EXPECT_FALSE(MoveFileExW(other.c_str(), lone.c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_NO_UNICODE_TRANSLATION);
  EXPECT_TRUE(std::filesystem::is_empty(dir.str()));  // nothing made under a mangled name

  EXPECT_EQ(CreateFileW(u"", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFileW(nullptr, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  // A pair of surrogates is one character and becomes its UTF-8 form on disk.
  const std::u16string good = base + u"caf\u00E9-\U0001F600.txt";
  HANDLE h = CreateFileW(good.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  CloseHandle(h);
  // U+00E9 becomes the bytes C3 A9. U+1F600, the pair D83D DE00 in UTF-16, becomes the four bytes
  // F0 9F 98 80 and not two separate three-byte forms.
  EXPECT_TRUE(std::filesystem::exists(dir / "caf\xC3\xA9-\xF0\x9F\x98\x80.txt"));
}

// A missing last part gives ERROR_FILE_NOT_FOUND, a missing folder before it ERROR_PATH_NOT_FOUND.
// Opening, reading attributes and deleting must agree on this.
TEST(Files, MissingFileAndMissingFolderAreToldApart) {
  TempFolder dir;
  struct Case {
    std::string path;
    DWORD error;
  } cases[] = {{dir / "nothing", ERROR_FILE_NOT_FOUND}, {dir / "no-folder/nothing", ERROR_PATH_NOT_FOUND}};
  for (const auto& c : cases) {
    EXPECT_EQ(Open(c.path, GENERIC_READ, OPEN_EXISTING), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), c.error) << c.path;
    EXPECT_EQ(GetFileAttributesW(W(c.path).c_str()), INVALID_FILE_ATTRIBUTES);
    EXPECT_EQ(GetLastError(), c.error) << c.path;
    EXPECT_FALSE(DeleteFileW(W(c.path).c_str()));
    EXPECT_EQ(GetLastError(), c.error) << c.path;
  }
}

TEST(Files, BadHandlesFail) {
  TempFolder dir;
  HANDLE h = Open(dir / "f", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(CloseHandle(h));
  // A live handle of the wrong kind. It is made after h is closed: were the value of h given out
  // again at once, the second CloseHandle(h) below would close the mutex instead of failing.
  HANDLE mutex = CreateMutexW(nullptr, FALSE, nullptr);
  DWORD n;
  char byte = 0;
  for (HANDLE bad :
       {h, mutex, static_cast<HANDLE>(nullptr), reinterpret_cast<HANDLE>(uintptr_t{0x7777770})}) {
    SetLastError(0);
    EXPECT_FALSE(WriteFile(bad, &byte, 1, &n, nullptr));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(GetFileSize(bad, nullptr), INVALID_FILE_SIZE);
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  }
  EXPECT_FALSE(CloseHandle(h));  // already closed
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_TRUE(CloseHandle(mutex));
  // In Win32 this is a pseudo handle, so closing it succeeds and the process stays usable.
  EXPECT_TRUE(CloseHandle(GetCurrentProcess()));
}

// Handles are looked up from many threads at once while others are opened and closed: each
// read must reach its own file, and a closed handle nothing.
TEST(Files, HandlesUsedFromManyThreadsAtOnceReachTheirOwnFiles) {
  TempFolder dir;
  constexpr int kThreads = 8;
  constexpr int kFilesPerThread = 40;
  constexpr int kRounds = 5;
  // Contents are unique because f stays below 1000: file 7 of thread 3 holds "3007", so a read
  // that lands in another file shows up.
  for (int t = 0; t < kThreads; ++t)
    for (int f = 0; f < kFilesPerThread; ++f)
      WriteText(dir / ("f" + std::to_string(t) + "_" + std::to_string(f)), std::to_string(t * 1000 + f));
  // One string for each thread, sized before the threads start. A thread writes only its own and
  // the main thread reads them after the joins, so no lock is needed.
  std::vector<std::string> faults(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < kRounds && faults[t].empty(); ++round) {
        // All of this thread's files open together, so that handles of every thread mix.
        std::vector<HANDLE> open;
        for (int f = 0; f < kFilesPerThread; ++f)
          open.push_back(Open(dir / ("f" + std::to_string(t) + "_" + std::to_string(f)), GENERIC_READ,
                              OPEN_EXISTING));
        for (int f = 0; f < kFilesPerThread; ++f) {
          char text[16] = {};
          DWORD n = 0;
          if (open[f] == INVALID_HANDLE_VALUE || !ReadFile(open[f], text, sizeof text - 1, &n, nullptr) ||
              std::string(text, n) != std::to_string(t * 1000 + f)) {
            faults[t] = "file " + std::to_string(f) + " read \"" + std::string(text, n) + "\"";
            break;
          }
        }
        // Runs after a failed read too, so the handles are closed either way. The read after each
        // close happens while other threads open files: a handle value reused at once could reach
        // one of theirs.
        for (HANDLE h : open) {
          if (!CloseHandle(h)) faults[t] = "a handle did not close";
          DWORD n = 0;
          char byte;
          if (ReadFile(h, &byte, 1, &n, nullptr) || GetLastError() != ERROR_INVALID_HANDLE)
            faults[t] = "a closed handle still read";
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(faults[t], "") << "thread " << t;
}

// A refused move must leave both files as they were. With the flag, the name b takes over the
// contents of a, and a is gone.
TEST(Files, MoveReplacesOnlyWhenAsked) {
  TempFolder dir;
  WriteText(dir / "a", "A");
  WriteText(dir / "b", "B");
  EXPECT_FALSE(MoveFileExW(W(dir / "a").c_str(), W(dir / "b").c_str(), 0));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_EQ(ReadText(dir / "a"), "A");
  EXPECT_EQ(ReadText(dir / "b"), "B");

  EXPECT_TRUE(MoveFileExW(W(dir / "a").c_str(), W(dir / "b").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(std::filesystem::exists(dir / "a"));
  EXPECT_EQ(ReadText(dir / "b"), "A");

  EXPECT_TRUE(MoveFileExW(W(dir / "b").c_str(), W(dir / "c").c_str(), 0));
  EXPECT_EQ(ReadText(dir / "c"), "A");
  // The replace flag concerns the target only; a missing source is still an error.
  EXPECT_FALSE(MoveFileExW(W(dir / "missing").c_str(), W(dir / "d").c_str(), MOVEFILE_REPLACE_EXISTING));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

TEST(Files, DirectoriesAndAttributes) {
  TempFolder dir;
  std::u16string sub = W(dir / "sub");
  EXPECT_TRUE(CreateDirectoryW(sub.c_str(), nullptr));
  EXPECT_FALSE(CreateDirectoryW(sub.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryW(W(dir / "no/sub").c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesW(sub.c_str()), FILE_ATTRIBUTE_DIRECTORY);
  // A folder is refused even though it is empty, as DeleteFileW is for files only.
  EXPECT_FALSE(DeleteFileW(sub.c_str()));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);

  std::u16string file = W(dir / "f");
  WriteText(dir / "f", "x");
  EXPECT_EQ(GetFileAttributesW(file.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_READONLY));
  EXPECT_EQ(GetFileAttributesW(file.c_str()), FILE_ATTRIBUTE_READONLY);
  // Looks at the mode bits themselves: the write bit must be gone for owner, group and others.
  // Trying to write would prove little for a process run as root, which may write regardless.
  EXPECT_EQ(std::filesystem::status(dir / "f").permissions() & std::filesystem::perms::all &
                (std::filesystem::perms::owner_write | std::filesystem::perms::group_write |
                 std::filesystem::perms::others_write),
            std::filesystem::perms::none);
  // Setting FILE_ATTRIBUTE_NORMAL must give write permission back, so that read-only can be undone
  // through the same call.
  EXPECT_TRUE(SetFileAttributesW(file.c_str(), FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesW(file.c_str()), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileW(file.c_str()));
  EXPECT_FALSE(std::filesystem::exists(dir / "f"));
}

// The file can be found by its name as long as the handle is open; the close removes it.
TEST(Files, DeleteOnCloseRemovesTheName) {
  TempFolder dir;
  HANDLE h = CreateFileW(W(dir / "tmp").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                         FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(std::filesystem::exists(dir / "tmp"));
  CloseHandle(h);
  EXPECT_FALSE(std::filesystem::exists(dir / "tmp"));
}

TEST(Files, FileTimesFollowWrites) {
  TempFolder dir;
  HANDLE h = Open(dir / "f", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  // The file system stamps by its own clock, which may lag the system's by more than a tick:
  // the stamp of a file written first is what the later one is measured against.
  HANDLE first = Open(dir / "first", GENERIC_WRITE, CREATE_NEW);
  ASSERT_NE(first, INVALID_HANDLE_VALUE);
  DWORD n;
  WriteFile(first, "x", 1, &n, nullptr);
  FILETIME before, created, written, unused;
  ASSERT_TRUE(GetFileTime(first, &unused, nullptr, &before));
  CloseHandle(first);
  // 20 ms are 200000 ticks of 100 ns. With the 100000 allowed below, the second stamp must still
  // lie at least 10 ms after the first.
  Sleep(20);
  WriteFile(h, "x", 1, &n, nullptr);
  ASSERT_TRUE(GetFileTime(h, &created, nullptr, &written));
  CloseHandle(h);
  // Joins the two 32-bit halves into one count. The high half is widened before the shift, as a
  // 32-bit value cannot be shifted by 32.
  auto ticks = [](const FILETIME& t) { return (uint64_t{t.dwHighDateTime} << 32) | t.dwLowDateTime; };
  // Some file systems stamp with a coarse clock: allow 10 ms either way.
  EXPECT_GE(ticks(written) + 100000, ticks(before) + 200000);
  EXPECT_LE(ticks(created), ticks(written));
  // The bound is 60 seconds in ticks. The subtraction is unsigned, so a stamp earlier than the
  // first would wrap to a huge number and fail here as well.
  EXPECT_LT(ticks(written) - ticks(before), uint64_t{10000000} * 60);
}

TEST(Files, IdentityTellsStatesOfAFileApart) {
  TempFolder dir;
  const std::string path = dir / "f";
  WriteText(path, "abcd");
  // Opens the file anew for each call, so that what is compared belongs to the file and not to one
  // handle. It uses EXPECT because ASSERT needs a function that returns void.
  auto identity = [&](const std::string& p) {
    FILE_IDENTITY id{};
    HANDLE h = Open(p, GENERIC_READ, OPEN_EXISTING);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(GetFileIdentity(h, &id));
    CloseHandle(h);
    return id;
  };
  const FILE_IDENTITY first = identity(path);
  EXPECT_EQ(first.size, 4u);
  // Opening and closing for reading must not alter the identity, or an untouched file would look
  // changed.
  EXPECT_TRUE(identity(path) == first);

  // The stamps come from a coarse clock: wait past its tick before each change.
  Sleep(20);
  WriteText(path, "wxyz");  // same size, new contents
  const FILE_IDENTITY rewritten = identity(path);
  EXPECT_FALSE(rewritten == first);
  // The file was rewritten in place, so neither inode nor size can show the change; the identity
  // has to differ in something else.
  EXPECT_EQ(rewritten.inode, first.inode);

  Sleep(20);
  WriteText(dir / "g", "wxyz");
  ASSERT_TRUE(MoveFileExW(W(dir / "g").c_str(), W(path).c_str(), MOVEFILE_REPLACE_EXISTING));
  // The move puts the inode of g under the old name. Both files existed side by side until then,
  // so their inodes cannot be equal.
  EXPECT_NE(identity(path).inode, rewritten.inode);

  FILE_IDENTITY id{};
  EXPECT_FALSE(GetFileIdentity(INVALID_HANDLE_VALUE, &id));
  HANDLE h = Open(path, GENERIC_READ, OPEN_EXISTING);
  EXPECT_FALSE(GetFileIdentity(h, nullptr));
  CloseHandle(h);
}

}  // namespace
