// The format registry and file identification, over small format classes of the tests.
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "compat/base/hresult.h"
#include "imagelib/core/ImageFormatRegistry.h"
#include "imagelib/core/TImageGenerator.h"
#include "tests/imagelib/core/TempDir.h"
#include "tests/imagelib/core/TestFormat.h"

namespace {

// Claims the bytes that start with its magic (an empty magic claims anything).
class TagFormat : public TImage {
 public:
  // The id is also the bit that masks are tested against. The extension pointers are stored as
  // they come, so they must outlive the object; the tests pass literals.
  TagFormat(uint32_t id, std::string magic, std::vector<const char16_t*> extensions)
      : id_(id), magic_(std::move(magic)), extensions_(std::move(extensions)) {}

  // The size is checked first, so memcmp cannot read past short input. The minimum of 1 keeps an
  // empty magic from claiming zero bytes.
  bool IsSignature(const void* bytes, size_t size) override {
    return size >= std::max<size_t>(magic_.size(), 1) && std::memcmp(bytes, magic_.data(), magic_.size()) == 0;
  }
  ImageFormatId GetFormatId() override { return ImageFormatId(id_); }
  // Gives a separate object with the same id, magic and extensions, which the caller owns.
  TImage* CreateInstance() override { return new TagFormat(id_, magic_, extensions_); }
  // Null beyond the last entry tells a caller that walks the extensions where to stop.
  const char16_t* GetExtension(int index) override {
    return index >= 0 && static_cast<size_t>(index) < extensions_.size() ? extensions_[index] : nullptr;
  }

 private:
  uint32_t id_;
  std::string magic_;
  std::vector<const char16_t*> extensions_;
};

const std::string kJpegMagic = "\xFF\xD8\xFF\xE0";
// A hex escape runs on for as long as hex digits follow. P is not one, so this is the byte 0x89
// and then three letters.
const std::string kPngMagic = "\x89PNG";

// jpg stands first because the first extension is the one reported for data.
TagFormat Jpeg() { return TagFormat(kImageFormatJPEG, kJpegMagic, {u"jpg", u"jpeg"}); }
TagFormat Png() { return TagFormat(kImageFormatPNG, kPngMagic, {u"png"}); }
TagFormat Movie() { return TagFormat(kImageFormatMovie, "", {u"avi", u"mpg"}); }

// Pads the magic with 'x' up to size, or cuts it when size is smaller.
std::vector<uint8_t> Bytes(const std::string& magic, size_t size) {
  std::vector<uint8_t> bytes(size, 'x');
  std::memcpy(bytes.data(), magic.data(), std::min(magic.size(), size));
  return bytes;
}

std::string Utf8(const std::u16string& s) { return compat::Utf16ToUtf8Lossy(s); }

uint32_t IdOf(TImage* image) { return image ? static_cast<uint32_t>(image->GetFormatId()) : 0; }

// The registry and the sniffing switch both outlive a test, so they are reset before and after
// each one.
class FormatRegistry : public testing::Test {
 protected:
  void SetUp() override {
    ClearImageFormats();
    SetSniffByContent(false);
  }
  void TearDown() override {
    ClearImageFormats();
    SetSniffByContent(false);
  }

  // JPEG, PNG and the claim-anything movie class, in this order.
  void RegisterThree() {
    // Each f is gone after its turn of the loop, which works because the registry does not keep
    // the pointer it is given. Movie has to come last, or it would claim the JPEG and PNG bytes as
    // well.
    for (TagFormat f : {Jpeg(), Png(), Movie()}) RegisterImageFormat(&f);
  }

  TempDir dir_;
};

TEST_F(FormatRegistry, RegistrationKeepsNewObjectsInOrder) {
  TagFormat jpeg = Jpeg(), png = Png();
  // The return value is the number of registered classes after the call. A null format adds
  // nothing and returns the unchanged count.
  EXPECT_EQ(RegisterImageFormat(&jpeg), 1);
  EXPECT_EQ(RegisterImageFormat(&png), 2);
  EXPECT_EQ(RegisterImageFormat(nullptr), 2);
  EXPECT_EQ(GetImageFormatCount(), 2);
  ASSERT_NE(GetImageFormat(0), nullptr);
  EXPECT_NE(GetImageFormat(0), &jpeg);
  EXPECT_EQ(IdOf(GetImageFormat(0)), kImageFormatJPEG);
  EXPECT_EQ(IdOf(GetImageFormat(1)), kImageFormatPNG);
  EXPECT_EQ(GetImageFormat(2), nullptr);
  EXPECT_EQ(GetImageFormat(-1), nullptr);
}

TEST_F(FormatRegistry, CreateByIdMakesANewObjectEachTime) {
  RegisterThree();
  TImage base;
  // With a class of id 0 registered, the null result for id 0 below shows that 0 is refused, not
  // merely missing from the list.
  RegisterImageFormat(&base);  // id 0
  std::unique_ptr<TImage> a(CreateImageById(kImageFormatPNG)), b(CreateImageById(kImageFormatPNG));
  ASSERT_NE(a, nullptr);
  EXPECT_NE(a.get(), b.get());
  // The result is not the registry's own prototype, so the caller can delete it without harming
  // the registry.
  EXPECT_NE(a.get(), GetImageFormat(1));
  EXPECT_EQ(IdOf(a.get()), kImageFormatPNG);
  EXPECT_EQ(CreateImageById(0x1000), nullptr);
  EXPECT_EQ(CreateImageById(0), nullptr);
}

TEST_F(FormatRegistry, DetectionByDataTakesTheFirstClassInTheMask) {
  RegisterThree();
  const auto jpeg = Bytes(kJpegMagic, 64), png = Bytes(kPngMagic, 64), text = Bytes("hello", 64);
  // The mask removes classes before order is considered. JPEG bytes with only PNG allowed find
  // nothing, and with PNG and movie allowed they fall through to the movie class.
  const struct {
    const std::vector<uint8_t>* bytes;
    uint32_t mask, id;
  } cases[] = {
      {&jpeg, kAllImageFormats, kImageFormatJPEG},
      {&png, kAllImageFormats, kImageFormatPNG},
      {&text, kAllImageFormats, kImageFormatMovie},  // only the claim-anything class
      {&jpeg, kImageFormatPNG, 0},                   // the JPEG class would accept them
      {&jpeg, kImageFormatPNG | kImageFormatMovie, kImageFormatMovie},
      {&png, 0, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(DetectFormatByData(c.bytes->data(), c.bytes->size(), c.mask), c.id) << std::hex << c.mask;
    // Creating from data must choose the same class as detecting, with a null object where
    // detection gives 0.
    std::unique_ptr<TImage> made(CreateImageByData(c.bytes->data(), c.bytes->size(), c.mask));
    EXPECT_EQ(IdOf(made.get()), c.id);
  }
  EXPECT_EQ(DetectFormatByData(nullptr, 64, kAllImageFormats), 0u);

  // Order decides between two classes that both claim the bytes.
  ClearImageFormats();
  for (TagFormat f : {Movie(), Jpeg()}) RegisterImageFormat(&f);
  EXPECT_EQ(DetectFormatByData(jpeg.data(), jpeg.size(), kAllImageFormats), kImageFormatMovie);
}

TEST_F(FormatRegistry, ExtensionByDataIsTheFirstNamedOne) {
  // Comes first and claims JPEG bytes, but has no extension to offer. The search must go on to the
  // next class that accepts them and take jpg from there.
  TagFormat nameless(0x2000, kJpegMagic, {});
  RegisterImageFormat(&nameless);
  RegisterThree();
  const auto jpeg = Bytes(kJpegMagic, 16), png = Bytes(kPngMagic, 16);
  EXPECT_EQ(std::u16string(GetExtensionByData(jpeg.data(), jpeg.size(), kAllImageFormats)), u"jpg");
  EXPECT_EQ(std::u16string(GetExtensionByData(png.data(), png.size(), kImageFormatPNG)), u"png");
  // No match gives an empty string and not null, so the result can be used as text without a
  // check.
  EXPECT_EQ(std::u16string(GetExtensionByData(png.data(), png.size(), kImageFormatJPEG)), u"");
  EXPECT_EQ(std::u16string(GetExtensionByData(nullptr, 16, kAllImageFormats)), u"");
}

TEST(ParseSectionSpec, ReadsPathOffsetAndLength) {
  // The offset and length follow the last two commas, so a comma in a folder name stays part of
  // the path. Both commas must come after the last dot.
  const struct {
    const char16_t* text;
    bool ok;
    const char16_t* path;
    int64_t offset;
    uint32_t length;
  } cases[] = {
      {u"/m/a.jpg,1024,20000", true, u"/m/a.jpg", 1024, 20000},
      {u"/m/a.jpg,0,0", true, u"/m/a.jpg", 0, 0},
      {u"/m/a,b/c.jpg,5,6", true, u"/m/a,b/c.jpg", 5, 6},
      {u"/m/a.jpg,20000", false, nullptr, 0, 0},
      {u"/m/a.jpg", false, nullptr, 0, 0},
      {u"/m/a,1,2/c.jpg", false, nullptr, 0, 0},  // commas before the last dot do not count
      {u"/m/a.jpg,x,5", true, u"/m/a.jpg", 0, 5},  // no digits: 0
      {u"/m/a.jpg,-1,5", false, nullptr, 0, 0},
      {nullptr, false, nullptr, 0, 0},
  };
  for (const auto& c : cases) {
    // No row expects -1 or 7, so a successful parse that leaves an output unwritten is caught.
    TWideString path;
    int64_t offset = -1;
    uint32_t length = 7;
    EXPECT_EQ(ParseSectionSpec(c.text, &path, &offset, &length), c.ok);
    // The failing rows have a null path, from which no string may be built.
    if (!c.ok) continue;
    EXPECT_EQ(std::u16string(path.c_str()), c.path);
    EXPECT_EQ(offset, c.offset);
    EXPECT_EQ(length, c.length);
  }
  // Each output is optional, so a caller can use the function just to test the form of a text.
  EXPECT_TRUE(ParseSectionSpec(u"/m/a.jpg,1,2", nullptr, nullptr, nullptr));
}

TEST_F(FormatRegistry, DetectionByFileName) {
  RegisterThree();
  // The content is no JPEG and the extension is in capitals: for a plain name the extension
  // decides, whatever its case.
  dir_.Write("photo.JPG", Bytes("not really", 10240));
  dir_.Write("notes.txt", Bytes("text", 100));
  // JPEG bytes without an extension are not recognised, since a plain name does not lead to a look
  // at the content.
  dir_.Write("noext", Bytes(kJpegMagic, 100));
  dir_.Write("data.bin", Bytes(kPngMagic, 100));
  // An existing folder is refused, although a missing file with the same extension is accepted by
  // name.
  std::filesystem::create_directory(dir_.Path("dir.jpg"));
  // The suffix names bytes 0 to 99 of data.bin. With sections allowed, those bytes decide and give
  // PNG; without, the text is just a file name with no known extension.
  const std::u16string section = dir_.Wide("data.bin") + u",0,100";
  const struct {
    std::u16string path;
    uint32_t mask;
    bool sections;
    uint32_t id;
  } cases[] = {
      {dir_.Wide("photo.JPG"), kAllImageFormats, false, kImageFormatJPEG},
      {dir_.Wide("missing.jpg"), kAllImageFormats, false, kImageFormatJPEG},
      {dir_.Wide("nowhere/missing.jpeg"), kAllImageFormats, false, kImageFormatJPEG},
      {dir_.Wide("movie.AVI"), kAllImageFormats, false, kImageFormatMovie},
      {dir_.Wide("dir.jpg"), kAllImageFormats, false, 0},
      {dir_.Wide("notes.txt"), kAllImageFormats, false, 0},
      {dir_.Wide("noext"), kAllImageFormats, false, 0},
      {dir_.Wide("photo.JPG"), kImageFormatPNG, false, 0},
      {section, kAllImageFormats, true, kImageFormatPNG},
      {section, kAllImageFormats, false, 0},
      {dir_.Wide("missing.bin") + u",0,100", kAllImageFormats, true, 0},
  };
  for (const auto& c : cases)
    EXPECT_EQ(DetectFormatByFileName(c.path.c_str(), c.mask, c.sections), c.id) << Utf8(c.path);
  EXPECT_EQ(DetectFormatByFileName(nullptr, kAllImageFormats, true), 0u);
}

TEST_F(FormatRegistry, DecoderForAFile) {
  RegisterThree();
  dir_.Write("photo.JPG", Bytes(kJpegMagic, 10240));
  dir_.Write("movie.avi", Bytes("RIFF", 4096));
  dir_.Write("notes.txt", Bytes("text", 100));
  dir_.Write("tiny.png", Bytes(kPngMagic, 20));
  // The smallest accepted size: 32 bytes pass, while the 20 of tiny.png do not.
  dir_.Write("edge.png", Bytes(kPngMagic, 32));
  // A PNG at offset 100 of a file whose name says nothing.
  std::vector<uint8_t> container = Bytes("head", 100);
  const auto png = Bytes(kPngMagic, 500);
  // The file is now 600 bytes long, with the PNG in bytes 100 to 599.
  container.insert(container.end(), png.begin(), png.end());
  dir_.Write("pack.dat", container);
  const std::u16string pack = dir_.Wide("pack.dat");
  // Unlike detection by name, this needs a readable file, so missing.jpg gets nothing. In a
  // section, length 0 means the rest of the file, and 99999 from offset 100 is cut to the 500
  // bytes there. Offset 9000 lies beyond the 600 bytes and finds nothing.
  const struct {
    std::u16string path;
    uint32_t id;
  } cases[] = {
      {dir_.Wide("photo.JPG"), kImageFormatJPEG},
      {dir_.Wide("movie.avi"), kImageFormatMovie},
      {dir_.Wide("notes.txt"), 0},
      {dir_.Wide("tiny.png"), 0},  // under 32 bytes
      {dir_.Wide("edge.png"), kImageFormatPNG},
      {dir_.Wide("missing.jpg"), 0},
      {pack + u",100,500", kImageFormatPNG},
      {pack + u",100,0", kImageFormatPNG},     // to the end of the file
      {pack + u",100,99999", kImageFormatPNG}, // cut at the end of the file
      {pack + u",0,2000", kImageFormatMovie},  // "head" is claimed only by the movie class
      {pack + u",9000,10", 0},                 // past the end of the file
      {dir_.Wide("missing.dat") + u",0,10", 0},
  };
  for (const auto& c : cases) {
    std::unique_ptr<TImage> made(CreateImageForFile(c.path.c_str(), kAllImageFormats));
    EXPECT_EQ(IdOf(made.get()), c.id) << Utf8(c.path);
  }
  EXPECT_EQ(CreateImageForFile(nullptr, kAllImageFormats), nullptr);
}

TEST_F(FormatRegistry, ContentSniffingOverridesTheExtension) {
  dir_.Write("really-png.jpg", Bytes(kPngMagic, 2000));
  dir_.Write("tiny.jpg", Bytes(kPngMagic, 8));
  dir_.Write("notes.txt", Bytes(kPngMagic, 2000));
  // With sniffing on, the extension must still name a registered class, but the content then
  // chooses which class is created.
  SetSniffByContent(true);
  for (TagFormat f : {Jpeg(), Png()}) RegisterImageFormat(&f);
  const struct {
    const char* name;
    uint32_t id;
  } cases[] = {
      {"really-png.jpg", kImageFormatPNG},
      {"tiny.jpg", kImageFormatPNG},  // no size floor when the content decides
      {"notes.txt", 0},               // the extension must name a class first
  };
  for (const auto& c : cases) {
    std::unique_ptr<TImage> made(CreateImageForFile(dir_.Wide(c.name).c_str(), kAllImageFormats));
    EXPECT_EQ(IdOf(made.get()), c.id) << c.name;
  }
  // The switch is read at each call: the same file goes back to the class of its extension, with
  // nothing registered again.
  SetSniffByContent(false);
  std::unique_ptr<TImage> made(CreateImageForFile(dir_.Wide("really-png.jpg").c_str(), kAllImageFormats));
  EXPECT_EQ(IdOf(made.get()), kImageFormatJPEG);
}

TEST_F(FormatRegistry, LoadingAFile) {
  TTestFormat format;
  RegisterImageFormat(&format);
  // 4 pixels wide, 3 high and 3 bytes each: 36 bytes, in rows of 12.
  std::vector<uint8_t> pixels(4 * 3 * 3, 0x42);
  dir_.Write("good.tim", TTestFormat::Encode(4, 3, 24, pixels));
  dir_.Write("bad.tim", Bytes("TIMX", 64));
  // An address that no real object has. It shows that the call replaces the pointer in both cases:
  // by an image on success and by null on failure.
  TImage* image = reinterpret_cast<TImage*>(1);
  ASSERT_EQ(LoadImageFile(dir_.Wide("good.tim").c_str(), &image, kAllImageFormats), S_OK);
  ASSERT_NE(image, nullptr);
  EXPECT_EQ(image->GetWidth(), 4);
  EXPECT_EQ(image->GetScanlineConst(0)[0], 0x42);
  // A loaded image belongs to the caller.
  delete image;
  for (const char* name : {"bad.tim", "missing.tim"}) {
    image = reinterpret_cast<TImage*>(1);
    EXPECT_EQ(LoadImageFile(dir_.Wide(name).c_str(), &image, kAllImageFormats), E_FAIL) << name;
    EXPECT_EQ(image, nullptr);
  }
  EXPECT_EQ(LoadImageFile(dir_.Wide("good.tim").c_str(), nullptr, kAllImageFormats), E_FAIL);
}

// Builds just the tags at fixed offsets and leaves the size fields zero. The handler must have at
// least four characters, since four are copied.
std::vector<uint8_t> AviHead(const char* handler) {
  std::vector<uint8_t> head(256, 0);
  auto put = [&](size_t at, const char* tag) { std::memcpy(head.data() + at, tag, 4); };
  put(0, "RIFF");
  put(8, "AVI ");
  put(12, "LIST");
  put(20, "hdrl");
  put(88, "LIST");
  put(96, "strl");
  put(112, handler);
  return head;
}

TEST(ProbeMovieFile, TellsMjpegAviFromTheRest) {
  TempDir dir;
  dir.Write("mjpg.avi", AviHead("mjpg"));
  dir.Write("caps.avi", AviHead("MJPG"));
  dir.Write("divx.avi", AviHead("divx"));
  auto broken = AviHead("mjpg");
  // Turns the strl tag into xtrl, so the handler at 112 is still right but its surroundings are
  // not.
  broken[96] = 'x';
  dir.Write("broken.avi", broken);
  auto shortFile = AviHead("mjpg");
  // Ends just after the strl tag at 96 to 99 and before the handler at 112.
  shortFile.resize(100);
  dir.Write("short.avi", shortFile);
  const uint32_t both = kProbeMjpegAvi | kProbeOtherFile;
  // The mask limits the answers: a probe whose answer is not in the mask gives 0. A file that is
  // missing, short or damaged counts as another file, not as an error.
  const struct {
    const char* name;
    uint32_t mask, result;
  } cases[] = {
      {"mjpg.avi", both, kProbeMjpegAvi}, {"caps.avi", both, kProbeMjpegAvi},
      {"divx.avi", both, kProbeOtherFile}, {"broken.avi", both, kProbeOtherFile},
      {"short.avi", both, kProbeOtherFile}, {"missing.avi", both, kProbeOtherFile},
      {"mjpg.avi", kProbeOtherFile, 0},     {"divx.avi", kProbeMjpegAvi, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(ProbeMovieFile(dir.Wide(c.name).c_str(), c.mask), c.result) << c.name;
  // The generator passes its own mask on as the probe's mask.
  EXPECT_EQ(TImageGenerator(kProbeMjpegAvi).ProbeMovie(dir.Wide("caps.avi").c_str()), kProbeMjpegAvi);
}

TEST_F(FormatRegistry, UnregisterClearAndReplace) {
  RegisterThree();
  // Fetched before the removal, because afterwards index 1 is the movie class.
  TImage* png = GetImageFormat(1);
  UnregisterImageFormat(1);
  std::unique_ptr<TImage> taken(png);  // the caller owns a prototype it took out
  EXPECT_EQ(GetImageFormatCount(), 2);
  EXPECT_EQ(IdOf(GetImageFormat(1)), kImageFormatMovie);
  // Indexes outside the list are ignored and leave the count as it was.
  UnregisterImageFormat(5);
  UnregisterImageFormat(-1);
  EXPECT_EQ(GetImageFormatCount(), 2);

  // The registry's own prototypes, handed back in the other order.
  TImage* own[] = {GetImageFormat(1), GetImageFormat(0), taken.get()};
  // taken goes on owning its object, so the registry has to hold one of its own for PNG. Otherwise
  // the object would be deleted twice.
  EXPECT_EQ(ReplaceImageFormats(own, 3), 3);
  EXPECT_EQ(IdOf(GetImageFormat(0)), kImageFormatMovie);
  EXPECT_EQ(IdOf(GetImageFormat(1)), kImageFormatJPEG);
  EXPECT_EQ(IdOf(GetImageFormat(2)), kImageFormatPNG);
  const auto jpeg = Bytes(kJpegMagic, 8);
  // Detection still works after the exchange, so the new entry has kept its magic and not just its
  // id.
  EXPECT_EQ(DetectFormatByData(jpeg.data(), jpeg.size(), kImageFormatJPEG), kImageFormatJPEG);

  ClearImageFormats();
  EXPECT_EQ(GetImageFormatCount(), 0);
  EXPECT_EQ(CreateImageById(kImageFormatJPEG), nullptr);
}

TEST_F(FormatRegistry, TokenListsAFreshObjectOfEveryClass) {
  RegisterThree();
  std::unique_ptr<TImageGeneratorSupportFormatToken> token(TImageGenerator().GetSupportFormatToken());
  // The count and the formats are reached through the implementation class, so the token is cast
  // down to it first.
  auto* impl = dynamic_cast<_TImageGeneratorSupportFormatTokenImpl*>(token.get());
  ASSERT_NE(impl, nullptr);
  ASSERT_EQ(impl->GetCount(), 3);
  for (int i = 0; i < 3; ++i) {
    // The token's objects are separate from the registry's, but stand in the same order.
    EXPECT_NE(impl->GetFormat(i), GetImageFormat(i));
    EXPECT_EQ(IdOf(impl->GetFormat(i)), IdOf(GetImageFormat(i)));
  }
  EXPECT_EQ(impl->GetFormat(3), nullptr);
}

TEST_F(FormatRegistry, GeneratorCarriesItsMask) {
  RegisterThree();
  dir_.Write("data.bin", Bytes(kJpegMagic, 100));
  const std::u16string section = dir_.Wide("data.bin") + u",0,100";
  const auto jpeg = Bytes(kJpegMagic, 16);
  // Only PNG is allowed at first, so the JPEG bytes are refused both as data and as a section of a
  // file.
  TImageGenerator generator(kImageFormatPNG);
  EXPECT_EQ(generator.DetectByData(jpeg.data(), jpeg.size()), 0u);
  EXPECT_EQ(generator.CreateByData(jpeg.data(), jpeg.size()), nullptr);
  EXPECT_EQ(generator.DetectByFileName(section.c_str()), 0u);
  std::unique_ptr<TImage> byId(generator.CreateById(kImageFormatJPEG));  // ids ignore the mask
  EXPECT_EQ(IdOf(byId.get()), kImageFormatJPEG);
  // The new mask applies to the next call on the same generator.
  generator.SetMask(kImageFormatJPEG);
  EXPECT_EQ(generator.GetMask(), kImageFormatJPEG);
  EXPECT_EQ(generator.DetectByData(jpeg.data(), jpeg.size()), kImageFormatJPEG);
  EXPECT_EQ(std::u16string(generator.GetExtensionByData(jpeg.data(), jpeg.size())), u"jpg");
  EXPECT_EQ(generator.DetectByFileName(section.c_str()), kImageFormatJPEG);
  std::unique_ptr<TImage> forFile(generator.CreateForFile(section.c_str()));
  EXPECT_EQ(IdOf(forFile.get()), kImageFormatJPEG);
  // Path, offset and length are passed separately here, with no text to parse. The name data.bin
  // says nothing, so the first 50 bytes decide.
  std::unique_ptr<TImage> forSection(generator.CreateForFileSection(dir_.Wide("data.bin").c_str(), 0, 50));
  EXPECT_EQ(IdOf(forSection.get()), kImageFormatJPEG);
}

}  // namespace
