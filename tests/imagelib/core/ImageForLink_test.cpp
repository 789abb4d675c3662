// The image for a shell link or a shell item: the registry's decoder for its target.
#include <filesystem>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "imagelib/core/ImageFormatRegistry.h"
#include "imagelib/core/TImageGenerator.h"
#include "tests/compat/shell/shell_test_util.h"
#include "tests/imagelib/core/TestFormat.h"

namespace {

using shell_test::FakeHome;
using shell_test::W;
using shell_test::WriteFile;

// The format registry is shared by the whole process, so each test starts with just the test
// format in it and leaves it empty for the next.
class ImageForLink : public testing::Test {
 protected:
  void SetUp() override {
    ClearImageFormats();
    // A local object is enough, since the registry keeps an object of its own.
    TTestFormat format;
    RegisterImageFormat(&format);
  }
  void TearDown() override { ClearImageFormats(); }

  // 0 stands for no decoder, so one table column covers both outcomes.
  static uint32_t IdOf(const std::unique_ptr<TImage>& image) {
    return image ? static_cast<uint32_t>(image->GetFormatId()) : 0;
  }

  FakeHome home_;
};

TEST_F(ImageForLink, TheTargetsDecoder) {
  const std::string base = home_.root() + "/pictures";
  const std::string picture(64, 'x');
  WriteFile(base + "/a.tim", picture);
  WriteFile(home_.desktop() + "/on desktop.tim", picture);
  // A folder with the picture extension shows that a matching name alone does not earn a decoder.
  std::filesystem::create_directories(base + "/folder.tim");
  WriteFile(base + "/to folder.desktop", "[Desktop Entry]\nType=Link\nURL=file://" + base + "/folder.tim\n");
  WriteFile(base + "/to file.desktop", "[Desktop Entry]\nType=Link\nURL=file://" + base + "/a.tim\n");
  struct Case {
    std::string path;
    uint32_t id;
  } cases[] = {
      {base + "/a.tim", 0x1000},
      {base + "/missing.tim", 0},
      {base + "/to folder.desktop", 0},  // its target is a folder, which no class reads
      {base + "/to file.desktop", 0},    // only folder shortcuts lead to their targets
      {"/desktop", 0},
      {"relative.tim", 0},
  };
  for (const auto& c : cases) {
    // The caller owns the returned image, hence the unique_ptr.
    std::unique_ptr<TImage> image(CreateImageForLink(W(c.path).c_str(), kAllImageFormats));
    EXPECT_EQ(IdOf(image), c.id) << c.path;
  }
  EXPECT_EQ(CreateImageForLink(nullptr, kAllImageFormats), nullptr);
  std::unique_ptr<TImage> all(TImageGenerator().CreateForLink(W(base + "/a.tim").c_str()));
  EXPECT_EQ(IdOf(all), 0x1000u);
  // The JPEG mask leaves out the test format's id 0x1000, so the same file gets no decoder.
  std::unique_ptr<TImage> masked(TImageGenerator(kImageFormatJPEG).CreateForLink(W(base + "/a.tim").c_str()));
  EXPECT_EQ(masked, nullptr);
}

}  // namespace
