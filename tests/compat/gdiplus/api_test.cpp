// Start-up, arguments, image objects and what cannot be opened.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>
#include <vector>

#include "compat/gdiplus/gdiplus.h"
#include "compat/kernel/kernel.h"
#include "tests/compat/gdiplus/fixtures.h"

using namespace gdiptest;

namespace {

// Checks the life cycle the flat imaging calls must keep: start-up hands out a token, images are
// loaded and questioned while a token is held, and shut-down gives the token back. Failures are
// checked as closely as successes, since callers rely on the exact status and on a null image
// after a failed load. The tests share no objects, but start-up state belongs to the whole
// process, so each test gives back the tokens it takes before the next one runs. Picture files
// come from the byte builders and live in a private folder per test.
TEST(GdipApi, NeedsAStartedLibrary) {
  TempDir dir;
  const auto file = Wide(dir.Write("a.png", Png(4, 4, 8, 2)));
  // A non-null starting value, so that the null check below proves the refused load wrote to the
  // out-parameter rather than leaving it alone.
  GpImage* image = reinterpret_cast<GpImage*>(1);
  EXPECT_EQ(GdipLoadImageFromFile(file.c_str(), &image), Gdiplus::GdiplusNotInitialized);
  EXPECT_EQ(image, nullptr);

  // Two users start and stop independently; the library works while either holds on.
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR first = 0, second = 0;
  ASSERT_EQ(GdiplusStartup(&first, &input, nullptr), Gdiplus::Ok);
  ASSERT_EQ(GdiplusStartup(&second, &input, nullptr), Gdiplus::Ok);
  // Tokens must differ, or shutting down the first twice would release the hold of the second
  // user.
  EXPECT_NE(first, second);
  GdiplusShutdown(first);
  GdiplusShutdown(first);  // a second shut-down of one token changes nothing
  // Fails if the repeated shut-down above was counted: two starts minus two stops would leave
  // nobody holding the library, though the second token is still out.
  ASSERT_EQ(GdipLoadImageFromFile(file.c_str(), &image), Gdiplus::Ok);
  GdiplusShutdown(second);
  // An image made while started stays usable and disposable.
  UINT width = 0;
  EXPECT_EQ(GdipGetImageWidth(image, &width), Gdiplus::Ok);
  EXPECT_EQ(width, 4u);
  EXPECT_EQ(GdipDisposeImage(image), Gdiplus::Ok);
  // The file loaded a moment ago and is still there, so this status can only come from the last
  // token having been given back.
  EXPECT_EQ(GdipLoadImageFromFile(file.c_str(), &image), Gdiplus::GdiplusNotInitialized);
  GdiplusShutdown(12345);  // never given out
}

TEST(GdipApi, StartupArguments) {
  Gdiplus::GdiplusStartupInput input;
  ULONG_PTR token = 0;
  EXPECT_EQ(GdiplusStartup(nullptr, &input, nullptr), Gdiplus::InvalidParameter);
  EXPECT_EQ(GdiplusStartup(&token, nullptr, nullptr), Gdiplus::InvalidParameter);
  // Only the version is wrong here. It is put back to 1 below, so that the next refusal can be
  // blamed on the suppressed thread alone.
  input.GdiplusVersion = 9;
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), Gdiplus::UnsupportedGdiplusVersion);
  input.GdiplusVersion = 1;
  // Without its background thread the library must hand its hooks to the caller, so the output
  // structure becomes mandatory: the same input fails with a null output and succeeds with a real
  // one.
  input.SuppressBackgroundThread = TRUE;
  EXPECT_EQ(GdiplusStartup(&token, &input, nullptr), Gdiplus::InvalidParameter);
  Gdiplus::GdiplusStartupOutput output{};
  ASSERT_EQ(GdiplusStartup(&token, &input, &output), Gdiplus::Ok);
  ASSERT_NE(output.NotificationHook, nullptr);
  // The hook call fills in a token of its own, which the unhook call takes back. Unhooking has to
  // come before the shut-down, while the library is still started.
  ULONG_PTR hook = 7;
  EXPECT_EQ(output.NotificationHook(&hook), Gdiplus::Ok);
  output.NotificationUnhook(hook);
  GdiplusShutdown(token);
}

TEST(GdipApi, ImageObjects) {
  Started started;
  TempDir dir;
  const auto file = Wide(dir.Write("a.gif", Gif(3, 5)));
  GpImage* image = nullptr;
  ASSERT_EQ(GdipLoadImageFromFile(file.c_str(), &image), Gdiplus::Ok);

  // The image is live and the library started, so each of these refusals is due to the null result
  // pointer.
  EXPECT_EQ(GdipGetImageType(image, nullptr), Gdiplus::InvalidParameter);
  EXPECT_EQ(GdipGetImageRawFormat(image, nullptr), Gdiplus::InvalidParameter);
  EXPECT_EQ(GdipGetImagePixelFormat(image, nullptr), Gdiplus::InvalidParameter);
  EXPECT_EQ(GdipGetImageWidth(image, nullptr), Gdiplus::InvalidParameter);
  EXPECT_EQ(GdipGetImageHeight(image, nullptr), Gdiplus::InvalidParameter);

  // Pointers that were never images, or no longer are, are refused without being followed.
  int notAnImage = 0;
  // Null, the address of a readable integer, and an address that would fault when read. The last
  // one shows that a pointer has to be recognised by its value before anything behind it is
  // touched.
  GpImage* strays[] = {nullptr, reinterpret_cast<GpImage*>(&notAnImage), reinterpret_cast<GpImage*>(uintptr_t{8})};
  for (GpImage* stray : strays) {
    // Left without values on purpose: the calls must refuse the image before they have an answer
    // to store, and nothing here reads them.
    Gdiplus::ImageType type;
    GUID format;
    Gdiplus::PixelFormat pf;
    UINT v;
    EXPECT_EQ(GdipGetImageType(stray, &type), Gdiplus::InvalidParameter);
    EXPECT_EQ(GdipGetImageRawFormat(stray, &format), Gdiplus::InvalidParameter);
    EXPECT_EQ(GdipGetImagePixelFormat(stray, &pf), Gdiplus::InvalidParameter);
    EXPECT_EQ(GdipGetImageWidth(stray, &v), Gdiplus::InvalidParameter);
    EXPECT_EQ(GdipGetImageHeight(stray, &v), Gdiplus::InvalidParameter);
    EXPECT_EQ(GdipDisposeImage(stray), Gdiplus::InvalidParameter);
  }
  EXPECT_EQ(GdipDisposeImage(image), Gdiplus::Ok);
  // Disposal takes the pointer by value, so the variable still holds the old address. A second
  // disposal must find it no longer known instead of freeing it again.
  EXPECT_EQ(GdipDisposeImage(image), Gdiplus::InvalidParameter);

  EXPECT_EQ(GdipLoadImageFromFile(file.c_str(), nullptr), Gdiplus::InvalidParameter);
  EXPECT_EQ(GdipLoadImageFromFile(nullptr, &image), Gdiplus::InvalidParameter);
  // The variable held the disposed address until the call above, so null here shows that a missing
  // file name also clears the result.
  EXPECT_EQ(image, nullptr);

  void* block = GdipAlloc(64);
  ASSERT_NE(block, nullptr);
  GdipFree(block);
  GdipFree(nullptr);
}

// Through a file the caller opened: the same answers, and the file stays the caller's.
TEST(GdipApi, FromAFileTheCallerOpened) {
  TempDir dir;
  const auto file = Wide(dir.Write("a.gif", Gif(3, 5)));
  HANDLE opened = CreateFileW(file.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(opened, INVALID_HANDLE_VALUE);
  GpImage* image = nullptr;
  // No token is held yet. The refusal must leave the handle usable, because the same handle is
  // loaded from next.
  EXPECT_EQ(GdipLoadImageFromOpenFile(opened, &image), Gdiplus::GdiplusNotInitialized);
  {
    // The inner scope ends the start-up before the handle is used again, so the reads below also
    // show that shutting down does not close it.
    Started started;
    ASSERT_EQ(GdipLoadImageFromOpenFile(opened, &image), Gdiplus::Ok);
    GUID format{};
    UINT width = 0, height = 0;
    EXPECT_EQ(GdipGetImageRawFormat(image, &format), Gdiplus::Ok);
    EXPECT_EQ(format, ImageFormatGIF);
    EXPECT_EQ(GdipGetImageWidth(image, &width), Gdiplus::Ok);
    EXPECT_EQ(GdipGetImageHeight(image, &height), Gdiplus::Ok);
    EXPECT_EQ(width, 3u);
    EXPECT_EQ(height, 5u);
    EXPECT_EQ(GdipDisposeImage(image), Gdiplus::Ok);
    EXPECT_EQ(GdipLoadImageFromOpenFile(nullptr, &image), Gdiplus::InvalidParameter);
    EXPECT_EQ(GdipLoadImageFromOpenFile(INVALID_HANDLE_VALUE, &image), Gdiplus::InvalidParameter);
    EXPECT_EQ(GdipLoadImageFromOpenFile(opened, nullptr), Gdiplus::InvalidParameter);
  }
  // Loading may have moved the shared file position, so go back to the start before reading the
  // signature.
  LARGE_INTEGER start{};
  ASSERT_TRUE(SetFilePointerEx(opened, start, nullptr, FILE_BEGIN));
  char signature[3] = {};
  DWORD got = 0;
  EXPECT_TRUE(ReadFile(opened, signature, 3, &got, nullptr));
  // The string is built from the count actually read, so a short read fails the comparison too.
  EXPECT_EQ(std::string(signature, got), "GIF");
  EXPECT_TRUE(CloseHandle(opened));
}

TEST(GdipApi, WhatCannotBeOpened) {
  Started started;
  TempDir dir;
  GpImage* image = nullptr;
  const auto missing = Wide(dir.path() / "missing.jpg");
  EXPECT_EQ(GdipLoadImageFromFile(missing.c_str(), &image), Gdiplus::FileNotFound);
  // A missing folder gets the same answer as a missing file, although Windows itself has separate
  // error codes for the two.
  const auto missingFolder = Wide(dir.path() / "no" / "such.jpg");
  EXPECT_EQ(GdipLoadImageFromFile(missingFolder.c_str(), &image), Gdiplus::FileNotFound);
  EXPECT_EQ(GdipLoadImageFromFile(Wide(dir.path()).c_str(), &image), Gdiplus::AccessDenied);  // a folder
  EXPECT_EQ(GdipLoadImageFromFile(u"", &image), Gdiplus::FileNotFound);
  // 0xD800 is the first half of a surrogate pair and a full stop follows it, so the name has no
  // valid UTF-8 form. Which error comes back is left open; it just must not succeed.
  const char16_t loneSurrogate[] = {u'a', 0xD800, u'.', u'p', 0};
  EXPECT_NE(GdipLoadImageFromFile(loneSurrogate, &image), Gdiplus::Ok);
  // A pipe with no writer must not hang the reader.
  const auto fifo = dir.path() / "pipe";
  // A plain blocking open of a pipe for reading waits until somebody opens it for writing. If that
  // wait came back, this test would show it as a hang, not as a failed check.
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_NE(GdipLoadImageFromFile(Wide(fifo).c_str(), &image), Gdiplus::Ok);
  EXPECT_EQ(image, nullptr);
}

// A picture whose frame header lies far behind large leading segments is found by
// skipping them, reading no more than their lengths.
TEST(GdipApi, HeaderBehindLargeSegments) {
  Builder b;
  b.u8(0xFF).u8(0xD8);
  // A segment length counts its own two bytes, so 65535 is followed by 65533 bytes of content.
  // With the marker each segment takes 65,537 bytes, which puts the frame more than 2.6 million
  // bytes into the file.
  for (int i = 0; i < 40; ++i) b.u8(0xFF).u8(0xE2).be16(65535).zeros(65533);
  const Bytes frame = Jpeg(321, 123, 3);
  // Leaves out the first two bytes of the second picture, its start-of-image marker, since one was
  // written at the top already.
  b.bytes(Bytes(frame.begin() + 2, frame.end()));
  Started started;
  TempDir dir;
  const Inspected r = Inspect(dir.Write("big.jpg", b.build()));
  ASSERT_EQ(r.status, Gdiplus::Ok);
  EXPECT_EQ(r.width, 321u);
  EXPECT_EQ(r.height, 123u);
}

TEST(GdipApi, ManyThreads) {
  TempDir dir;
  const auto file = Wide(dir.Write("a.bmp", Bmp(17, 19, 24)));
  std::vector<std::thread> threads;
  // Each thread writes its own element only and the elements are read after the joins, so no lock
  // is needed.
  std::vector<int> bad(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The index is captured by value, because the loop changes it while the thread may already be
    // running.
    threads.emplace_back([&, t] {
      // Starting and stopping in every round makes the first start and the last stop happen again
      // and again, while other threads may be loading.
      for (int i = 0; i < 100; ++i) {
        Gdiplus::GdiplusStartupInput input;
        ULONG_PTR token = 0;
        GdiplusStartup(&token, &input, nullptr);
        GpImage* image = nullptr;
        UINT w = 0;
        // The conditions run from left to right and stop at the first failure, so the width is
        // asked of a loaded image only.
        if (GdipLoadImageFromFile(file.c_str(), &image) != Gdiplus::Ok || GdipGetImageWidth(image, &w) != Gdiplus::Ok ||
            w != 17 || GdipDisposeImage(image) != Gdiplus::Ok) {
          ++bad[t];
        }
        GdiplusShutdown(token);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int b : bad) EXPECT_EQ(b, 0);
}

}  // namespace
