// The image reader: the file as it is, or the picture converted before the first byte.
#include <sys/inotify.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <memory>
#include <thread>
#include <vector>

#include "compat/base/hresult.h"
#include "server/FileReaderImage.h"
#include "server/conversion/ConversionBudget.h"
#include "server/conversion/ConversionCache.h"
#include "tests/server/conversion/ConverterFixture.h"

namespace convtest {
namespace {

Bytes FileBytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Reads to the end flag; the flag comes exactly with the first empty read.
Bytes ReadToEnd(CFileReader& reader, LONG piece) {
  Bytes out;
  Bytes buffer(static_cast<size_t>(piece));
  for (int guard = 0; guard < 100000; ++guard) {
    bool end = false;
    const LONG n = reader.Read(piece, buffer.data(), end);
    EXPECT_EQ(end, n == 0);
    if (end) return out;
    out.insert(out.end(), buffer.begin(), buffer.begin() + n);
  }
  ADD_FAILURE() << "no end flag";
  return out;
}

CComPtr<doubles::MediaFormat> Requested(const std::u16string& mime, const std::optional<std::u16string>& profile) {
  auto format = doubles::New<doubles::MediaFormat>();
  format->mimeType = mime;
  format->profile = profile;
  return format;
}

class ImageReaderTest : public ConverterTest {
 protected:
  void SetUp() override {
    TImage picture;
    PaintQuadrants(picture, 800, 600);
    png = Save("a.png", picture, new TImagePNG);
    jpeg_test::Recipe recipe;
    recipe.width = 640;
    recipe.height = 480;
    jpeg = Write("a.jpg", jpeg_test::MakeJpeg(recipe));
  }
  std::filesystem::path png, jpeg;
};

TEST_F(ImageReaderTest, ServesTheFileOrItsConversion) {
  const struct {
    const char* name;
    const std::filesystem::path* source;
    std::u16string mime;
    std::optional<std::u16string> profile;
    int32_t convertedWidth, convertedHeight;  // 0: the file itself
  } cases[] = {
      {"png as itself", &png, u"image/png", std::nullopt, 0, 0},
      {"jpeg within its profile", &jpeg, u"image/jpeg", u"JPEG_SM", 0, 0},
      {"png to small", &png, u"image/jpeg", u"JPEG_SM", 640, 480},
      {"png to medium", &png, u"image/jpeg", u"JPEG_MED", 800, 600},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CFileReaderImage reader(PathVariant(*c.source), Requested(c.mime, c.profile));
    EXPECT_EQ(reader.GetDuration(), -1);
    const LONGLONG size = reader.GetSize();
    const Bytes body = ReadToEnd(reader, 1500);
    EXPECT_EQ(static_cast<LONGLONG>(body.size()), size);
    if (c.convertedWidth == 0) {
      EXPECT_EQ(body, FileBytes(*c.source));
    } else {
      TImageJPEG decoded;
      ASSERT_EQ(decoded.SetSource(body.data(), kSourceMemory, body.size(), 0), S_OK);
      ASSERT_EQ(decoded.Load(0), S_OK);
      EXPECT_EQ(decoded.GetWidth(), c.convertedWidth);
      EXPECT_EQ(decoded.GetHeight(), c.convertedHeight);
      EXPECT_EQ(jpeg_test::CornerAt(decoded, false, false), jpeg_test::kRed);
      EXPECT_EQ(jpeg_test::CornerAt(decoded, true, true), jpeg_test::kWhite);
    }

    // A byte range: the rest from an offset, and nothing from past the end.
    reader.Seek(size - 7);
    EXPECT_EQ(ReadToEnd(reader, 4), Bytes(body.end() - 7, body.end()));
    reader.Seek(size + 10);
    EXPECT_EQ(ReadToEnd(reader, 4), Bytes{});
  }
}

TEST_F(ImageReaderTest, TimesAndSpeedsAreNotForPictures) {
  CFileReaderImage reader(PathVariant(png), Requested(u"image/png", std::nullopt));
  LONG actual = 0;
  LONGLONG position = 0;
  EXPECT_THROW(reader.SetStartTime(0, actual, position), _HAULSERV_HTTP_ERROR);
  EXPECT_THROW(reader.SetEndTime(10, actual, position), _HAULSERV_HTTP_ERROR);
  EXPECT_THROW(reader.SetSpeed(2.0), _HAULSERV_HTTP_ERROR);
  bool end = false;
  EXPECT_THROW(reader.Read(-1, nullptr, end), HRESULT);
}

TEST_F(ImageReaderTest, NoReaderForWhatCannotBeServed) {
  const auto text = Write("a.txt", Bytes{'n', 'o'});
  const struct {
    const char* name;
    _variant_t source;
    std::u16string mime;
    std::optional<std::u16string> profile;
    HRESULT raised;
  } cases[] = {
      {"not a path", _variant_t(LONG(3)), u"image/png", std::nullopt, E_INVALIDARG},
      {"a missing file", PathVariant(dir.path() / "gone.png"), u"image/png", std::nullopt, E_FAIL},
      {"not a picture", PathVariant(text), u"image/png", std::nullopt, E_FAIL},
      {"a form outside the list", PathVariant(png), u"image/jpeg", u"JPEG_OVER_LRG", E_FAIL},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      CFileReaderImage reader(c.source, Requested(c.mime, c.profile));
      ADD_FAILURE() << "made";
    } catch (HRESULT hr) {
      EXPECT_EQ(hr, c.raised);
    }
  }

  try {
    CFileReaderImage reader(PathVariant(png), nullptr);
    ADD_FAILURE() << "made";
  } catch (HRESULT hr) {
    EXPECT_EQ(hr, E_POINTER);
  }

  // The file under another type would be a false Content-Type: refused with 406.
  try {
    CFileReaderImage reader(PathVariant(png), Requested(u"image/bmp", std::nullopt));
    ADD_FAILURE() << "made";
  } catch (_HAULSERV_HTTP_ERROR e) {
    EXPECT_EQ(e, HTTP_ERROR_NOT_ACCEPTABLE);
  }
}

// Counts the opens of one file while it lives. Closes are watched too: the system merges an
// event into an identical one still unread.
class OpenCounter {
 public:
  explicit OpenCounter(const std::filesystem::path& file) : fd_(inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    if (fd_ >= 0) inotify_add_watch(fd_, file.c_str(), IN_OPEN | IN_CLOSE);
  }
  ~OpenCounter() {
    if (fd_ >= 0) ::close(fd_);
  }
  int Take() {
    int opens = 0;
    alignas(inotify_event) char buffer[4096];
    for (ssize_t n; (n = ::read(fd_, buffer, sizeof buffer)) > 0;)
      for (char* p = buffer; p < buffer + n; p += sizeof(inotify_event) + reinterpret_cast<inotify_event*>(p)->len)
        if (reinterpret_cast<inotify_event*>(p)->mask & IN_OPEN) ++opens;
    return opens;
  }

 private:
  int fd_;
};

TEST_F(ImageReaderTest, TheInspectionAndEachLaterStepOpenTheFileOnce) {
  jpeg_test::Recipe recipe;
  recipe.width = 1600;
  recipe.height = 1200;
  const auto photo = Write("photo.jpg", jpeg_test::MakeJpeg(recipe));
  const struct {
    const char* name;
    const std::filesystem::path* source;
    std::u16string mime;
    std::optional<std::u16string> profile;
    int opens;
  } cases[] = {
      // the inspection, then the decode
      {"jpeg converted", &photo, u"image/jpeg", u"JPEG_SM", 2},
      {"png converted", &png, u"image/jpeg", u"JPEG_SM", 2},
      // the inspection, then the file served as it is
      {"jpeg as it is", &photo, u"image/jpeg", u"JPEG_LRG", 2},
      {"png as it is", &png, u"image/png", std::nullopt, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    conversion::ConversionCache::Process().Clear();
    OpenCounter counter(*c.source);
    {
      CFileReaderImage reader(PathVariant(*c.source), Requested(c.mime, c.profile));
      EXPECT_GT(reader.GetSize(), 0);
      EXPECT_FALSE(ReadToEnd(reader, 65536).empty());
    }
    EXPECT_EQ(counter.Take(), c.opens);
  }
}

// The process's budget and cache, set small for one test and restored after it.
class SharedConversionTest : public ImageReaderTest {
 protected:
  void SetUp() override {
    ImageReaderTest::SetUp();
    Settle();
    conversion::ConversionCache::Process().Clear();
    budget().ResetPeak();
  }
  void TearDown() override {
    conversion::ConversionCache::Process().Clear();
    budget().SetCapacity(conversion::ConversionBudget::kDefaultCapacity);
  }
  static conversion::ConversionBudget& budget() { return conversion::ConversionBudget::Process(); }
  // A file written within the file system's clock tick is never kept: let the stamps age.
  static void Settle() { std::this_thread::sleep_for(std::chrono::milliseconds(150)); }

  static Bytes Body(const std::filesystem::path& source, const char16_t* profile) {
    CFileReaderImage reader(PathVariant(source), Requested(u"image/jpeg", profile));
    return ReadToEnd(reader, 65536);
  }
  static int CornerOf(const Bytes& jpeg) {
    TImageJPEG decoded;
    EXPECT_EQ(decoded.SetSource(jpeg.data(), kSourceMemory, jpeg.size(), 0), S_OK);
    EXPECT_EQ(decoded.Load(0), S_OK);
    return jpeg_test::CornerAt(decoded, false, false);
  }
};

TEST_F(SharedConversionTest, ConversionsWaitForTheBudgetAndAllSucceed) {
  // Different files, so each is a conversion of its own; the budget fits about one.
  std::vector<std::filesystem::path> files;
  for (int i = 0; i < 6; ++i) {
    TImage picture;
    PaintQuadrants(picture, 800 + 8 * i, 600);
    files.push_back(Save("p" + std::to_string(i) + ".png", picture, new TImagePNG));
  }
  budget().SetCapacity(6 << 20);
  budget().ResetPeak();
  std::vector<Bytes> bodies(files.size() * 3);
  std::vector<std::thread> clients;
  for (size_t i = 0; i < bodies.size(); ++i) {
    clients.emplace_back([&, i] { bodies[i] = Body(files[i % files.size()], u"JPEG_SM"); });
  }
  for (auto& c : clients) c.join();
  for (const Bytes& body : bodies) {
    ASSERT_FALSE(body.empty());
    EXPECT_EQ(CornerOf(body), jpeg_test::kRed);
  }
  EXPECT_LE(budget().PeakInUse(), uint64_t{6} << 20);
  EXPECT_GT(budget().PeakInUse(), uint64_t{800} * 600 * 3);  // each conversion counted its bitmap
  conversion::ConversionCache::Process().Clear();
  EXPECT_EQ(budget().InUse(), 0u);
}

TEST_F(SharedConversionTest, ABurstIsConvertedOnce) {
  const Bytes first = Body(png, u"JPEG_SM");
  ASSERT_FALSE(first.empty());
  const uint64_t oneConversion = budget().PeakInUse();
  ASSERT_GT(oneConversion, uint64_t{800} * 600 * 3);
  // A second client, a HEAD or a range: served from the kept conversion, so no decode
  // reserves the budget again; only the encoded bytes are held.
  budget().ResetPeak();
  {
    CFileReaderImage again(PathVariant(png), Requested(u"image/jpeg", u"JPEG_SM"));
    EXPECT_EQ(again.GetSize(), static_cast<LONGLONG>(first.size()));
    again.Seek(10);
    EXPECT_EQ(ReadToEnd(again, 1000), Bytes(first.begin() + 10, first.end()));
  }
  EXPECT_LE(budget().PeakInUse(), 2 * first.size());
  EXPECT_EQ(Body(png, u"JPEG_SM"), first);
  EXPECT_NE(Body(png, u"JPEG_MED"), first);  // another form is another conversion

  // Clients at once: one conversion (the others wait for it rather than reserving their
  // own), every client the same picture. Its Exif block dates it, so it is compared with
  // the others, not with the first one.
  conversion::ConversionCache::Process().Clear();
  budget().ResetPeak();
  std::vector<Bytes> bodies(8);
  std::vector<std::thread> clients;
  for (auto& b : bodies) clients.emplace_back([&] { b = Body(png, u"JPEG_SM"); });
  for (auto& c : clients) c.join();
  for (const Bytes& b : bodies) {
    EXPECT_EQ(b, bodies[0]);
    EXPECT_EQ(CornerOf(b), jpeg_test::kRed);
  }
  EXPECT_LT(budget().PeakInUse(), oneConversion + 8 * 2 * first.size());
}

TEST_F(SharedConversionTest, AChangedFileIsConvertedAgain) {
  const Bytes red = Body(png, u"JPEG_SM");
  ASSERT_EQ(CornerOf(red), jpeg_test::kRed);
  // Same name, same size, other pixels: the top left corner becomes blue.
  TImage picture;
  PaintQuadrants(picture, 800, 600);
  TImage swapped;
  ASSERT_TRUE(swapped.Create(800, 600, 24));
  for (int32_t y = 0; y < 600; ++y) {
    // Rows upside down: red and green quadrants go to the bottom.
    std::memcpy(swapped.GetScanline(y), picture.GetScanline(599 - y), 800 * 3);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(20));  // past the file system's clock tick
  Save("a.png", swapped, new TImagePNG);
  const Bytes after = Body(png, u"JPEG_SM");
  EXPECT_EQ(CornerOf(after), jpeg_test::kBlue);

  // Rewritten at once, within the tick its stamps were taken in: not kept, so a second
  // rewrite that leaves size and stamps as they were still meets no old conversion.
  TImage redAgain;
  PaintQuadrants(redAgain, 800, 600);
  Save("a.png", redAgain, new TImagePNG);
  EXPECT_EQ(CornerOf(Body(png, u"JPEG_SM")), jpeg_test::kRed);
  Save("a.png", swapped, new TImagePNG);
  EXPECT_EQ(CornerOf(Body(png, u"JPEG_SM")), jpeg_test::kBlue);
}

// Done within the time, or reported after the cache was emptied to let it end.
template <typename T>
bool EndsWhileTheCacheKeeps(std::future<T>& pending) {
  if (pending.wait_for(std::chrono::seconds(20)) == std::future_status::ready) return true;
  conversion::ConversionCache::Process().Clear();
  pending.wait();
  return false;
}

TEST_F(SharedConversionTest, APictureLargerThanTheBudgetRunsRightAfterASmallOne) {
  TImage tiny;
  PaintQuadrants(tiny, 64, 48);
  const auto small = Save("small.png", tiny, new TImagePNG);
  Settle();
  // The 800 x 600 picture needs more than the whole budget; the small one's result is kept.
  budget().SetCapacity(1 << 20);
  ASSERT_FALSE(Body(small, u"JPEG_SM").empty());
  ASSERT_GT(conversion::ConversionCache::Process().BytesKept(), 0u);
  auto large = std::async(std::launch::async, [&] { return Body(png, u"JPEG_SM"); });
  EXPECT_TRUE(EndsWhileTheCacheKeeps(large)) << "the conversion waited for the kept result";
  const Bytes body = large.get();
  ASSERT_FALSE(body.empty());
  EXPECT_EQ(CornerOf(body), jpeg_test::kRed);
}

TEST_F(SharedConversionTest, AKeptConversionIsServedWhileTheBudgetIsTaken) {
  const Bytes first = Body(png, u"JPEG_SM");
  ASSERT_FALSE(first.empty());
  conversion::ConversionBudget::Reservation busy = budget().Reserve(budget().Capacity() - budget().InUse());
  ASSERT_EQ(budget().InUse(), budget().Capacity());
  auto again = std::async(std::launch::async, [&] { return Body(png, u"JPEG_SM"); });
  const bool served = again.wait_for(std::chrono::seconds(20)) == std::future_status::ready;
  EXPECT_TRUE(served) << "the kept conversion queued behind the budget";
  busy.Release();
  EXPECT_EQ(again.get().size(), first.size());
}

}  // namespace
}  // namespace convtest
