// The forms an inspected picture is offered in, and the attributes announced for each.
#include <filesystem>

#include "compat/base/hresult.h"
#include "tests/imagelib/formats/JpegTestSupport.h"
#include "tests/server/conversion/converter_fixture.h"

namespace convtest {
namespace {

using gdiptest::Bmp;
using gdiptest::Gif;
using gdiptest::Jpeg;
using gdiptest::Png;

// Checks the forms a picture is offered in and the attributes announced for each, by writing
// generated image files, loading them in a CImageConverter and comparing its answers with a table.
// A picture is loaded first, then its conversion list is read, and each format object from that
// list is passed back to ask for its attributes. The remaining tests cover the failure side: a
// type that gets no list, a factory error that leaves as an exception, and who releases the format
// object given to the attribute call.
constexpr const char16_t* kSize = u"<size>";  // stands for the file's own size

// One expected list entry, with the attributes that asking about this entry must give.
struct Offered {
  Output output;
  Attributes attributes;
};

// One table row. The name also serves as the file name and has no extension, so the type reported
// cannot come from one. The order of offered matters, because it is compared with the list
// position by position.
struct Source {
  const char* name;
  Bytes file;
  std::vector<Offered> offered;
};

// Width and height are the stored ones, before any turning. The orientation travels in an Exif
// payload under marker 0xE1 (APP1), with the JFIF header left out.
Bytes TurnedJpeg(int width, int height, int orientation) {
  jpeg_test::Recipe recipe;
  recipe.width = width;
  recipe.height = height;
  recipe.jfif = false;
  recipe.markers = {{0xE1, jpeg_test::ExifPayload(orientation)}};
  return jpeg_test::MakeJpeg(recipe);
}

TEST_F(ConverterTest, OutputsAndTheirAttributes) {
  const std::u16string png = u"image/png", jpeg = u"image/jpeg";
  const std::nullopt_t none = std::nullopt;
  // The first entry of each row is the unconverted file, and it alone carries a size; converted
  // forms are announced at 24 bits whatever the source depth. The small form fits 640x480 with the
  // ratio kept and fractions dropped: for 1000x860 the height limits, and 1000 * 480 / 860 = 558.1
  // gives 558x480; for 1200x800 the width limits, and 800 * 640 / 1200 = 426.7 gives 640x426.
  const Source sources[] = {
      {"png 1000x860",
       Png(1000, 860, 8, 2),
       {{{none, png, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"1000x860"}}},
        {{u"JPEG_LRG", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"1000x860"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"558x480"}}}}},
      {"jpeg 600x400",
       Jpeg(600, 400, 3),
       {{{u"JPEG_SM", jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"600x400"}}}}},
      {"bmp 5000x3000, 8 bits",
       Bmp(5000, 3000, 8),
       {{{none, u"image/bmp", false}, {{u"size", kSize}, {u"colorDepth", u"8"}, {u"resolution", u"5000x3000"}}}}},
      {"bmp 2000x1000",
       Bmp(2000, 1000, 24),
       {{{none, u"image/bmp", false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"2000x1000"}}},
        {{u"JPEG_LRG", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"2000x1000"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"640x320"}}}}},
      {"gif 800x600",
       Gif(800, 600),
       {{{none, u"image/gif", false}, {{u"size", kSize}, {u"colorDepth", u"8"}, {u"resolution", u"800x600"}}},
        {{u"JPEG_MED", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"800x600"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"640x480"}}}}},
      {"jpeg 1000x700",
       Jpeg(1000, 700, 3),
       {{{u"JPEG_MED", jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"1000x700"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"640x448"}}}}},
      {"cmyk jpeg 5000x5000",
       Jpeg(5000, 5000, 4),
       {{{none, jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"32"}, {u"resolution", u"5000x5000"}}},
        {{u"JPEG_LRG", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"4096x4096"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"480x480"}}}}},
      {"jpeg 5000x3000", Jpeg(5000, 3000, 3), {{{none, jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"24"},
                                                                     {u"resolution", u"5000x3000"}}}}},
      // A sliver keeps a column: its small form is 1x480, never 0x480.
      {"png 1x1000",
       Png(1, 1000, 8, 2),
       {{{none, png, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"1x1000"}}},
        {{u"JPEG_LRG", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"1x1000"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"1x480"}}}}},
      // Stored as 1200x800 and turned upright by its orientation: the profile and the
      // unconverted form keep the stored size; a conversion serves the turned one.
      {"jpeg 1200x800, orientation 6",
       TurnedJpeg(1200, 800, 6),
       {{{u"JPEG_LRG", jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"1200x800"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"320x480"}}}}},
      {"jpeg 1200x800, orientation 3",
       TurnedJpeg(1200, 800, 3),
       {{{u"JPEG_LRG", jpeg, false}, {{u"size", kSize}, {u"colorDepth", u"24"}, {u"resolution", u"1200x800"}}},
        {{u"JPEG_SM", jpeg, true}, {{u"colorDepth", u"24"}, {u"resolution", u"640x426"}}}}},
  };
  for (const Source& s : sources) {
    SCOPED_TRACE(s.name);
    const auto path = Write(s.name, s.file);
    // Taken from the written file as decimal text, which the placeholder in the table can never
    // equal by chance.
    const std::u16string size = compat::ToWide(static_cast<int64_t>(std::filesystem::file_size(path)));
    CImageConverter converter;
    ASSERT_EQ(converter.Load(PathVariant(path), 0), S_OK);
    SAFEARRAY* list = nullptr;
    ASSERT_EQ(converter.GetConversionList(&list), S_OK);
    ASSERT_NE(list, nullptr);
    std::vector<Output> expected;
    for (const Offered& o : s.offered) expected.push_back(o.output);
    EXPECT_EQ(ReadOutputs(list), expected);

    // The formats are held by their own references before the array is destroyed, so they outlive
    // it.
    std::vector<CComPtr<IMediaFormat>> formats = Formats(list);
    SafeArrayDestroy(list);
    // Fatal on a mismatch, because the loop below uses one index for both vectors.
    ASSERT_EQ(formats.size(), s.offered.size());
    for (size_t i = 0; i < formats.size(); ++i) {
      // A copy, since the table is const and the placeholder has to be replaced by this file's
      // size.
      Attributes want = s.offered[i].attributes;
      for (auto& [name, value] : want)
        if (value == kSize) value = size;
      SAFEARRAY* attributes = nullptr;
      // Detach gives up the reference because the call releases the format it is given; keeping it
      // in the CComPtr would release it twice.
      ASSERT_EQ(converter.GetResAttributes(formats[i].Detach(), &attributes), S_OK) << i;
      EXPECT_EQ(ReadAttributes(attributes), want) << i;
      SafeArrayDestroy(attributes);
    }
  }
}

TEST_F(ConverterTest, ASourceOfNoOfferedTypeHasNoList) {
  const auto icon = Write("a.ico", gdiptest::Icon(16, 16));
  CImageConverter converter;
  // Starts as a non-null dummy, so that the null check below proves the converter cleared it. It
  // must never be dereferenced or destroyed.
  SAFEARRAY* list = reinterpret_cast<SAFEARRAY*>(1);
  EXPECT_EQ(converter.GetConversionList(&list), E_INVALIDARG);  // nothing loaded
  ASSERT_EQ(converter.Load(PathVariant(icon), 0), S_OK);
  // Loading the icon succeeds; only asking for its list fails, and with a different code from the
  // one for nothing loaded.
  EXPECT_EQ(converter.GetConversionList(&list), E_FAIL);
  EXPECT_EQ(list, nullptr);
  EXPECT_EQ(converter.GetConversionList(nullptr), E_INVALIDARG);
}

TEST_F(ConverterTest, AnOutsideObjectThatCannotBeMadeReachesTheCaller) {
  const auto path = Write("a.png", Png(1000, 860, 8, 2));
  CImageConverter converter;
  ASSERT_EQ(converter.Load(PathVariant(path), 0), S_OK);
  // Set after the load, so the error can only arise while the list is being made.
  components.formats->failWith = E_OUTOFMEMORY;
  SAFEARRAY* list = nullptr;
  try {
    converter.GetConversionList(&list);
    ADD_FAILURE() << "no error raised";
  } catch (const _com_error& e) {
    // The factory's own code must arrive unchanged in the exception, not as a returned HRESULT.
    EXPECT_EQ(e.Error(), E_OUTOFMEMORY);
  }
  EXPECT_EQ(list, nullptr);
}

TEST_F(ConverterTest, TheAttributeCallReleasesTheOutputOnEveryPath) {
  const auto path = Write("a.png", Png(100, 80, 8, 2));
  auto output = doubles::New<doubles::MediaFormat>();
  output->mimeType = u"image/png";
  // The baseline count. Each case adds one reference and expects the call to drop exactly that
  // one: a baseline of 1 goes to 2 and back to 1, on failure as on success.
  const ULONG held = output->refs;

  struct Case {
    const char* name;
    bool loaded;
    bool withOut;
    HRESULT nameValueFailure;
    HRESULT result;
  } cases[] = {
      {"nothing loaded", false, true, S_OK, E_INVALIDARG},
      {"no out-argument", true, false, S_OK, E_INVALIDARG},
      {"no name/value object", true, true, E_OUTOFMEMORY, E_OUTOFMEMORY},
      {"success", true, true, S_OK, S_OK},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CImageConverter converter;
    if (c.loaded) ASSERT_EQ(converter.Load(PathVariant(path), 0), S_OK);
    // Set on every pass, which also clears the failure left by the case before; the success case
    // relies on that.
    nameValues->failWith = c.nameValueFailure;
    SAFEARRAY* attributes = nullptr;
    output->AddRef();  // the reference the call takes over
    EXPECT_EQ(converter.GetResAttributes(output, c.withOut ? &attributes : nullptr), c.result);
    EXPECT_EQ(output->refs, held);
    // An array comes back only on success, so a failed call leaves the caller nothing to destroy.
    EXPECT_EQ(attributes != nullptr, SUCCEEDED(c.result));
    if (attributes) SafeArrayDestroy(attributes);
  }

  CImageConverter converter;
  ASSERT_EQ(converter.Load(PathVariant(path), 0), S_OK);
  SAFEARRAY* attributes = nullptr;
  // A missing format has its own code, E_POINTER, where a missing out-argument gives E_INVALIDARG.
  EXPECT_EQ(converter.GetResAttributes(nullptr, &attributes), E_POINTER);
  EXPECT_EQ(attributes, nullptr);
}

}  // namespace
}  // namespace convtest
