// Conversions served through the request handler while the pixel memory of a picture, or the
// converter's list of forms, cannot be had: the server ran short, not the request, so the
// client is told to ask again (503), while a picture no memory would make and a damaged file
// stay bad requests (400).
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <sys/mman.h>

#include "compat/base/utf.h"
#include "compat/kernel/kept_memory.h"
#include "imagelib/core/TImage.h"
#include "server/conversion/ConversionCache.h"
#include "tests/server/ServerFixture.h"
#include "tests/server/conversion/ConverterFixture.h"
#include "tests/support/AllocationFailures.h"
#include "tests/support/TempFolder.h"

namespace {

using haulserv::test::TempFolder;

// Below the pixels of every picture here, above everything else a conversion allocates.
constexpr size_t kPixelBytes = size_t{1} << 20;

class ShortageTest : public servertest::ServerTest {
 protected:
  void SetUp() override {
    ServerTest::SetUp();
    convtest::RegisterFormatsOnce();
    ASSERT_EQ(Start(), S_OK);
    ASSERT_EQ(server->AddResolver(resolver), S_OK);
    conversion::ConversionCache::Process().Clear();
  }
  void TearDown() override {
    haulserv::test::FailAllocationsFromOnThisThread(0);
    TImage::SetDefaultDeferredDibSection(false);
    ServerTest::TearDown();
  }

  void Publish(const std::string& name) { resolver->paths[compat::Utf8ToUtf16Lossy(name)] = folder.Wide(name); }

  // A picture of `width` x `height` written by the format class, published under its name.
  void Save(const std::string& name, int32_t width, int32_t height, TImage* format) {
    TImage picture;
    convtest::PaintQuadrants(picture, width, height);
    ASSERT_EQ(picture.SaveAs(format, folder.Wide(name).c_str(), true), S_OK);
    Publish(name);
  }

  // The "/t/" target of the picture in a form of the list, by default its small JPEG form.
  std::string Target(const std::string& id, std::u16string_view mime = u"image/jpeg",
                     std::u16string_view profile = u"JPEG_SM") {
    std::string target;
    std::vector<ResourceUrl> list = Formats();
    for (size_t i = 0; i < list.size() && target.empty(); ++i) {
      BSTR m = nullptr, p = nullptr;
      list[i].format->get_MimeType(&m);
      list[i].format->get_ProfileName(&p);
      if (servertest::Text(m) == mime && servertest::Text(p) == profile)
        target = "/0/" + id + "/t/" + std::to_string(i);
      SysFreeString(m);
      SysFreeString(p);
    }
    EXPECT_FALSE(target.empty());
    return target;
  }

  // The small JPEG form of the picture, converted on this thread.
  std::string Status(const std::string& id) { return StatusOf(Target(id)); }

  std::string StatusOf(const std::string& target) {
    fake::Request request;
    fake::Response response;
    request.method = "GET";
    request.target = target;
    request.version = "HTTP/1.1";
    EXPECT_EQ(server->Respond(&request, &response), S_OK);
    if (response.status != "200") {
      EXPECT_EQ(response.body.written, "");
    }
    return response.status;
  }

  TempFolder folder;
  CComPtr<doubles::Resolver> resolver = doubles::New<doubles::Resolver>();
};

TEST_F(ShortageTest, APictureWhosePixelsCannotBeAllocatedIsServiceUnavailable) {
  jpeg_test::Recipe recipe;
  recipe.width = 1600;
  recipe.height = 1200;
  const jpeg_test::Bytes photo = jpeg_test::MakeJpeg(recipe);
  folder.Write("photo.jpg", photo);
  Publish("photo.jpg");
  Save("picture.png", 1600, 1200, new TImagePNG);
  Save("picture.bmp", 1600, 1200, new TImageBMP);
  Save("picture.tif", 1600, 1200, new TImageTIFF);
  Save("picture.gif", 1600, 1200, new TImageGIF);

  // Bitmaps of their own memory take their pixels from the allocator; bitmaps of the graphics
  // layer do not, but the GIF reader's canvas does.
  struct Case {
    const char* id;
    bool ownBuffer;
  } cases[] = {
      {"photo.jpg", true}, {"picture.png", true}, {"picture.bmp", true},
      {"picture.tif", true}, {"picture.gif", true}, {"picture.gif", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + (c.ownBuffer ? " in a buffer of its own" : " in a section"));
    TImage::SetDefaultDeferredDibSection(c.ownBuffer);
    haulserv::test::FailEveryNthAllocation(0);
    haulserv::test::FailAllocationsFromOnThisThread(kPixelBytes);
    EXPECT_EQ(Status(c.id), "503");
    haulserv::test::FailAllocationsFromOnThisThread(0);
    EXPECT_GT(haulserv::test::FailedAllocations(), 0u);
    // With the memory there, the same conversion is served.
    EXPECT_EQ(Status(c.id), "200");
    conversion::ConversionCache::Process().Clear();
  }
}

// A request whose image converter ran short as it built its list of forms is 503, the picture
// served as it is and converted alike: from each media-format object the request makes on,
// none comes, for lack of memory.
TEST_F(ShortageTest, AShortageInTheConvertersConstructionIsServiceUnavailable) {
  Save("picture.bmp", 64, 48, new TImageBMP);
  const struct {
    const char16_t* mime;
    const char16_t* profile;
  } forms[] = {{u"image/bmp", u""}, {u"image/jpeg", u"JPEG_SM"}};
  for (const auto& form : forms) {
    SCOPED_TRACE(compat::Utf16ToUtf8Lossy(form.mime));
    const std::string target = Target("picture.bmp", form.mime, form.profile);
    int made = 0;
    components.formats->onCreate = [&](doubles::MediaFormat*) { ++made; };
    EXPECT_EQ(StatusOf(target), "200");
    conversion::ConversionCache::Process().Clear();
    components.formats->onCreate = nullptr;
    EXPECT_GT(made, 0);
    for (int k = 0; k < made; ++k) {
      SCOPED_TRACE(k);
      components.formats->failAfter = k;
      components.formats->failWith = E_OUTOFMEMORY;
      EXPECT_EQ(StatusOf(target), "503");
      components.formats->failWith = S_OK;
      components.formats->failAfter = -1;
      EXPECT_EQ(StatusOf(target), "200");
      conversion::ConversionCache::Process().Clear();
    }
  }
}

// Asking again would not help these, whatever memory is free.
TEST_F(ShortageTest, APictureBeyondTheLimitsOrDamagedStaysABadRequestWhileMemoryIsShort) {
  const std::vector<uint8_t> huge = gdiptest::Png(20000, 20000, 8, 2);
  folder.Write("huge.png", huge);
  Publish("huge.png");
  folder.Write("broken.jpg", std::string_view("\xFF\xD8\xFF not a picture"));
  Publish("broken.jpg");
  // Small enough that its pixels are had: its damage shows in the decode.
  Save("damaged.png", 200, 200, new TImagePNG);
  std::string bytes;
  {
    std::ifstream in(folder.File("damaged.png"), std::ios::binary);
    bytes.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  ASSERT_GT(bytes.size(), 300u);
  for (size_t i = bytes.size() / 2; i < bytes.size() / 2 + 16; ++i) bytes[i] = static_cast<char>(~bytes[i]);
  folder.Write("damaged.png", bytes);
  const std::vector<uint8_t> side = gdiptest::Png(70000, 10, 8, 2);
  folder.Write("side.png", side);
  Publish("side.png");
  const std::vector<uint8_t> wide = gdiptest::Gif(65535, 2000);
  folder.Write("wide.gif", wide);
  Publish("wide.gif");
  for (bool ownBuffer : {true, false}) {
    TImage::SetDefaultDeferredDibSection(ownBuffer);
    haulserv::test::FailAllocationsFromOnThisThread(kPixelBytes);
    for (const char* id : {"huge.png", "side.png", "wide.gif", "broken.jpg", "damaged.png"}) {
      SCOPED_TRACE(std::string(id) + (ownBuffer ? " in a buffer of its own" : " in a section"));
      EXPECT_EQ(Status(id), "400");
    }
  }
}

// Memory kept for speed gives way to a real shortage: the step that ran short is tried once
// more after it was given back, and only then is the answer 503.
TEST_F(ShortageTest, KeptMemoryGivesWayToAShortageBeforeTheAnswerIs503) {
  Save("picture.bmp", 1600, 1200, new TImageBMP);
  TImage::SetDefaultDeferredDibSection(true);
  compat::KeptBlocks pool(1, size_t{64} << 20);
  struct Case {
    bool kept;
    unsigned failures;
    const char* status;
  } cases[] = {{true, 1, "200"}, {true, 2, "503"}, {false, 1, "503"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.kept ? "kept memory, " : "nothing kept, ") + std::to_string(c.failures) + " failing");
    compat::GiveBackKeptMemory(UINT64_MAX);
    if (c.kept) {
      void* block = ::mmap(nullptr, size_t{4} << 20, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
      ASSERT_NE(block, MAP_FAILED);
      pool.Give(block, size_t{4} << 20);
      ASSERT_GT(compat::KeptMemoryBytes(), 0u);
    }
    haulserv::test::FailAllocationsFromOnThisThread(kPixelBytes, c.failures);
    EXPECT_EQ(Status("picture.bmp"), c.status);
    haulserv::test::FailAllocationsFromOnThisThread(0);
    EXPECT_EQ(compat::KeptMemoryBytes(), 0u);
    conversion::ConversionCache::Process().Clear();
  }
}

}  // namespace
