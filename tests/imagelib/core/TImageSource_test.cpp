/*
 * Points image objects at files, sections of files, module resources and memory blocks, then
 * checks which bytes reach the format's decoder and what comes back. A test first calls SetSource,
 * which checks and records the source; GetInfo, Load and LoadScaled then fetch the bytes and hand
 * them to the format. TTestFormat keeps what it was given, such as the size, the pointer and the
 * number of calls, so a refusal before the decoder can be told from a failure inside it. Saving
 * runs the other way, with a second format object as the encoder.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/base/text.h"
#include "compat/kernel/kernel.h"
#include "compat/version/version.h"
#include "imagelib/core/TImage.h"
#include "imagelib/core/TStreamMemory.h"
#include "imagelib/platform/ResourceInstance.h"
#include "tests/imagelib/core/TempDir.h"
#include "tests/imagelib/core/TestFormat.h"

namespace {

// Rows are packed without padding: 5 x 3 at 24 bits gives 45 bytes, 15 to a row. The step of 7 is
// odd, so the values repeat only after 256 bytes and the rows of a small picture differ: they
// start with 3, 108 and 213. A row read from the wrong place therefore shows.
std::vector<uint8_t> Pixels(int w, int h, int bpp) {
  std::vector<uint8_t> p(size_t(w) * h * bpp / 8);
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>(i * 7 + 3);
  return p;
}

// Makes a resource id in pointer form, as MAKEINTRESOURCEW does. The value is a small number and
// no address, so it must not be dereferenced.
const void* Id(uintptr_t v) { return reinterpret_cast<const void*>(v); }

// Reads a pixel of row 0 of a 24-bit picture. The bytes lie as blue, green, red while RGB takes
// red first, hence the reversed indices.
COLORREF At24(const TImage& img, int x) {
  const uint8_t* p = img.GetScanlineConst(0) + 3 * x;
  return RGB(p[2], p[1], p[0]);
}

// The test framework builds a new fixture for each test, so files written and sources changed in
// one test do not reach another.
class ImageSource : public testing::Test {
 protected:
  TempDir dir;
  std::vector<uint8_t> image = TTestFormat::Encode(5, 3, 24, Pixels(5, 3, 24));
};

// The low bits of the type choose the kind: 1 a file, 2 a resource, 4 a memory block, 8 a section
// of a file. The high bits are flags, which files and resources keep, while section text given as
// a file is recorded as plain 8.
TEST_F(ImageSource, SetSourceTable) {
  const std::u16string file = dir.Write("p.tim", image);
  const std::u16string missing = dir.Wide("missing.tim");
  // The commas belong to a folder name and are followed by a dot in the file name, so this path
  // must be taken whole and not as section text.
  std::filesystem::create_directories(dir.Path("a,1,2"));
  const std::u16string commaFolder = dir.Write("a,1,2/p.tim", image);
  const uint8_t block[4] = {1, 2, 3, 4};
  const std::u16string longPath = dir.Wide(std::string(600, 'x') + ".tim");

  // A text source is kept by value so that it outlives the table.
  struct Source {
    Source(const std::u16string& t) : text(t), isText(true) {}
    Source(const char16_t* t) : raw(t) {}
    Source(const void* v) : raw(v) {}
    // Without this overload a plain nullptr would fit both pointer constructors equally well and
    // not compile.
    Source(std::nullptr_t) {}
    // The text's address is taken on each call and not stored, because copying or moving a Source
    // can move the characters of a short string.
    const void* get() const { return isText ? static_cast<const void*>(text.c_str()) : raw; }
    std::u16string text;
    const void* raw = nullptr;
    bool isText = false;
  };
  struct Case {
    const char* what;
    Source source;
    DWORD type;
    // For a memory block this is its byte count. For a direct section it is the length, and the
    // next field is the offset.
    size_t a;
    uint64_t b;
    // Success here does not mean the range can be read: the section at 1024 is accepted although
    // the file is far shorter. Only the path and the form of the text are checked at this point.
    HRESULT result;
    DWORD recordedType = 0;     // when it succeeds
    std::u16string name = u"";  // when it succeeds
  } cases[] = {
      {"file", file, 1, 0, 0, S_OK, 1, file},
      {"file keeps flags", file, 0xC0000001, 0, 0, S_OK, 0xC0000001, file},
      {"section text", (file + u",1024,20000"), 0x80000001, 0, 0, S_OK, 8, file},
      {"length only", (file + u",20000"), 1, 0, 0, E_INVALIDARG},
      {"negative offset", (file + u",-5,10"), 1, 0, 0, E_INVALIDARG},
      {"length read up to its first non-digit", (file + u",5,1o"), 1, 0, 0, S_OK, 8, file},
      {"length too large", (file + u",5,4294967296"), 1, 0, 0, E_INVALIDARG},
      {"section of a missing file", (missing + u",0,10"), 1, 0, 0, E_INVALIDARG},
      {"section path too long", (longPath + u",0,1"), 1, 0, 0, E_INVALIDARG},
      {"comma in a folder", commaFolder, 1, 0, 0, S_OK, 1, commaFolder},
      {"missing file", missing, 1, 0, 0, E_INVALIDARG},
      {"null path", nullptr, 1, 0, 0, E_FAIL},
      {"resource id as a file", Id(101), 1, 0, 0, S_OK, 2, u""},
      {"resource id keeps flags", Id(101), 0x80000001, 0, 0, S_OK, 0x80000002, u""},
      {"resource id", Id(0xFFFF), 2, 0, 0, S_OK, 2, u""},
      {"resource name", u"PICTURE", 2, 0, 0, S_OK, 2, u"PICTURE"},
      {"null resource name", nullptr, 2, 0, 0, E_FAIL},
      {"memory", static_cast<const void*>(block), 4, sizeof block, 0, S_OK, 4, u""},
      {"null memory", nullptr, 4, 16, 0, E_INVALIDARG},
      {"direct section", file, 8, 10, 5, S_OK, 8, file},
      {"direct section of an id", Id(5), 8, 10, 5, E_INVALIDARG},
      {"direct section past INT64_MAX", file, 8, 10, uint64_t{1} << 63, E_INVALIDARG},
      {"unknown kind", file, 3, 0, 0, E_INVALIDARG},
      {"kind 0", file, 0, 0, 0, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TImage img;
    // Each row starts from a known resource source, so a refused call can be seen to leave type 2
    // in place.
    ASSERT_EQ(img.SetSource(u"PREVIOUS", 2), S_OK);
    EXPECT_EQ(img.SetSource(c.source.get(), c.type, c.a, c.b), c.result);
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(img.GetSourceType(), c.recordedType);
      EXPECT_EQ(std::u16string(img.GetName()), c.name);
    } else {
      EXPECT_EQ(img.GetSourceType(), 2u);  // the earlier type stays
    }
  }
}

TEST_F(ImageSource, FileExists) {
  const std::u16string file = dir.Write("p.tim", image);
  EXPECT_TRUE(FileExists(file.c_str()));
  EXPECT_TRUE(FileExists(dir.Wide("").c_str()));  // a folder counts
  EXPECT_FALSE(FileExists(dir.Wide("none").c_str()));
  EXPECT_FALSE(FileExists(nullptr));
}

TEST_F(ImageSource, FileInfoAndLoad) {
  const std::u16string file = dir.Write("p.tim", image);
  // The top bit of the type asks for a top-down picture, which shows as a negative signed height:
  // -3 in place of 3.
  for (DWORD type : {DWORD{1}, DWORD{0x80000001}}) {
    SCOPED_TRACE(type);
    TTestFormat img;
    ASSERT_EQ(img.SetSource(file.c_str(), type), S_OK);
    int32_t w = 0, h = 0;
    ASSERT_EQ(img.GetInfo(&w, &h), S_OK);
    EXPECT_EQ(w, 5);
    EXPECT_EQ(h, 3);
    EXPECT_EQ(img.lastSize, image.size());
    // The same source is read again for the pixels.
    ASSERT_EQ(img.Load(1234), S_OK);
    EXPECT_EQ(img.lastArgument, 1234);
    EXPECT_EQ(img.IsTopDown(), type == 0x80000001);
    EXPECT_EQ(img.GetSignedHeight(), type == 0x80000001 ? -3 : 3);
    const auto expected = Pixels(5, 3, 24);
    for (int y = 0; y < 3; ++y) {
      // Row y is the same picture row in both orientations. Only the 15 pixel bytes are compared,
      // which leaves out any padding at the end of the stored row.
      EXPECT_EQ(std::memcmp(img.GetScanlineConst(y), expected.data() + 15 * y, 15), 0) << "row " << y;
    }
  }
}

// Whatever the decoder returns must come back unchanged from both kinds of load, and a class with
// no decoder reports E_NOTIMPL.
TEST_F(ImageSource, DecoderResultIsPassedOn) {
  const std::u16string file = dir.Write("p.tim", image);
  TTestFormat img;
  img.decodeResult = E_UNEXPECTED;
  ASSERT_EQ(img.SetSource(file.c_str(), 1), S_OK);
  EXPECT_EQ(img.Load(), E_UNEXPECTED);
  EXPECT_EQ(img.LoadScaled(2, 2), E_UNEXPECTED);
  TImage base;  // a class without decoders
  ASSERT_EQ(base.SetSource(file.c_str(), 1), S_OK);
  EXPECT_EQ(base.Load(), E_NOTIMPL);
}

TEST_F(ImageSource, UnreadableSources) {
  TTestFormat img;
  int32_t w, h;
  EXPECT_EQ(img.GetInfo(&w, &h), E_INVALIDARG);  // no source at all
  const std::u16string empty = dir.Write("empty.tim", {});
  // An empty file is accepted as a source, since it exists; the refusal comes when its bytes are
  // wanted.
  ASSERT_EQ(img.SetSource(empty.c_str(), 1), S_OK);
  EXPECT_EQ(img.GetInfo(&w, &h), E_INVALIDARG);
  EXPECT_EQ(img.Load(), E_INVALIDARG);
  const std::u16string file = dir.Write("p.tim", image);
  ASSERT_EQ(img.SetSource(file.c_str(), 1), S_OK);
  // The file goes away after SetSource has accepted it, so the next read has to notice by itself.
  std::filesystem::remove(dir.Path("p.tim"));
  EXPECT_EQ(img.GetInfo(&w, &h), E_INVALIDARG);
  // All the refusals above happened before the format was called.
  EXPECT_EQ(img.calls, 0);
}

// A file cut short while a decode reads it: the read goes on over zeros, and then fails.
TEST_F(ImageSource, FileCutShortWhileReadFailsTheRead) {
  // With 120,000 bytes of pixels, a cut to 100 bytes leaves nearly everything the decoder wants
  // beyond the new end of the file.
  const std::vector<uint8_t> large = TTestFormat::Encode(200, 200, 24, Pixels(200, 200, 24));
  struct Case {
    const char* what;
    std::function<HRESULT(TTestFormat&)> read;
  } cases[] = {
      {"load", [](TTestFormat& img) { return img.Load(); }},
      {"load scaled", [](TTestFormat& img) { return img.LoadScaled(50, 50); }},
  };
  for (const Case& c : cases) {
    for (const char* source : {"whole", "section"}) {
      SCOPED_TRACE(testing::Message() << c.what << ", " << source);
      const std::u16string file = dir.Write("cut.tim", large);
      TTestFormat img;
      // The text ",0,0" means offset 0 and length 0, that is, up to the end: the same bytes as the
      // whole file, but by way of a section.
      const std::u16string text = std::string(source) == "whole" ? file : file + u",0,0";
      ASSERT_EQ(img.SetSource(text.c_str(), 1), S_OK);
      img.beforeRead = [&] { std::filesystem::resize_file(dir.Path("cut.tim"), 100); };
      EXPECT_EQ(c.read(img), E_FAIL);
      // One call shows that the decoder was reached, so the failure belongs to the read and not to
      // opening the source.
      EXPECT_EQ(img.calls, 1);
      EXPECT_FALSE(img.IsValid());
      // The same file, whole again, reads.
      img.beforeRead = nullptr;
      dir.Write("cut.tim", large);
      EXPECT_EQ(c.read(img), S_OK);
      EXPECT_TRUE(img.IsValid());
    }
  }
}

// A picture placed inside a larger file, past the first allocation granule.
TEST_F(ImageSource, FileSections) {
  // 70000 is 4464 past 65536, so the section starts neither in the first 64 KiB nor on a multiple
  // of it.
  constexpr size_t kOffset = 70000;
  // The filler is 0xAA before the picture and 0xBB after it, so bytes taken from a wrong offset
  // cannot pass for the picture.
  std::vector<uint8_t> file(kOffset + image.size() + 50, 0xBB);
  std::fill(file.begin(), file.begin() + kOffset, 0xAA);
  std::copy(image.begin(), image.end(), file.begin() + kOffset);
  const std::u16string path = dir.Write("big.bin", file);
  const uint64_t size = file.size();

  struct Case {
    const char* what;
    std::u16string text;
    HRESULT result;
    // A length of 0 or one that runs past the end gives all that is left, the picture and the 50
    // filler bytes. With no byte left at the offset the read is refused.
    size_t handed;  // bytes the format call gets
  } cases[] = {
      {"exact", path + u",70000," + compat::ToWide(int64_t(image.size())), S_OK, image.size()},
      {"to the end", path + u",70000,0", S_OK, image.size() + 50},
      {"cut at the end", path + u",70000,999999", S_OK, image.size() + 50},
      {"offset at the end", path + u"," + compat::ToWide(int64_t(size)) + u",0", E_INVALIDARG, 0},
      {"offset past the end", path + u"," + compat::ToWide(int64_t(size + 1)) + u",10", E_INVALIDARG, 0},
      {"far past the end", path + u",9223372036854775807,10", E_INVALIDARG, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTestFormat img;
    // An offset beyond the file is accepted here and refused only by the read below.
    ASSERT_EQ(img.SetSource(c.text.c_str(), 1), S_OK);
    EXPECT_EQ(img.GetSourceType(), 8u);
    int32_t w = 0, h = 0;
    EXPECT_EQ(img.GetInfo(&w, &h), c.result);
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(w, 5);
      EXPECT_EQ(h, 3);
      EXPECT_EQ(img.lastSize, c.handed);
      // The size is asserted first so that the comparison cannot run past the copy.
      ASSERT_GE(img.lastCopy.size(), image.size());
      EXPECT_EQ(std::memcmp(img.lastCopy.data(), image.data(), image.size()), 0);
      EXPECT_EQ(img.Load(), S_OK);
      EXPECT_EQ(img.GetWidth(), 5);
    } else {
      EXPECT_EQ(img.calls, 0);
    }
  }
}

TEST_F(ImageSource, MemoryBlocks) {
  TTestFormat img;
  ASSERT_EQ(img.SetSource(image.data(), 4, image.size()), S_OK);
  int32_t w = 0, h = 0;
  ASSERT_EQ(img.GetInfo(&w, &h), S_OK);
  EXPECT_EQ(w, 5);
  // The format gets the caller's own block and not a copy, so the block must stay alive as long as
  // the image reads from it.
  EXPECT_EQ(img.lastBytes, image.data());
  EXPECT_EQ(img.lastSize, image.size());
  ASSERT_EQ(img.LoadScaled(40, 30), S_OK);
  EXPECT_EQ(img.lastScaledWidth, 40);
  EXPECT_EQ(img.lastScaledHeight, 30);
  // A block too short for its pixels is the decoder's to refuse.
  ASSERT_EQ(img.SetSource(image.data(), 4, image.size() - 1), S_OK);
  EXPECT_EQ(img.Load(), E_FAIL);
  EXPECT_EQ(img.lastSize, image.size() - 1);
}

TEST_F(ImageSource, InvertedAlphaOnLoadAndSave) {
  // Four bytes to a pixel, alpha last: 0, 200, 255 and 77. Inverted they are stored as 255, 55, 0
  // and 178.
  std::vector<uint8_t> px = {10, 20, 30, 0, 40, 50, 60, 200, 1, 2, 3, 255, 4, 5, 6, 77};
  const auto encoded = TTestFormat::Encode(2, 2, 32, px);
  const std::u16string file = dir.Write("a.tim", encoded);

  TTestFormat img;
  img.SetInvertedAlpha(true);
  ASSERT_EQ(img.SetSource(file.c_str(), 1), S_OK);
  ASSERT_EQ(img.Load(), S_OK);
  ASSERT_TRUE(img.IsInvertedAlpha());
  for (int y = 0; y < 2; ++y) {
    const uint8_t* row = img.GetScanlineConst(y);
    for (int x = 0; x < 2; ++x) {
      EXPECT_EQ(row[4 * x + 3], 255 - px[8 * y + 4 * x + 3]);
      EXPECT_EQ(row[4 * x], px[8 * y + 4 * x]);  // colours untouched
    }
  }

  // The encoder sees straight alpha; the stored form is back afterwards.
  TStreamMemory out;
  ASSERT_EQ(img.SaveToStream(new TTestFormat, &out, true), S_OK);
  ASSERT_EQ(out.GetSize(), static_cast<LONGLONG>(encoded.size()));
  // Equal bytes prove that the alpha was turned back for the encoder, as the image itself holds
  // the inverted values.
  EXPECT_EQ(std::memcmp(out.GetData(), encoded.data(), encoded.size()), 0);
  EXPECT_EQ(img.GetScanlineConst(0)[3], 255);

  // LoadScaled of a file takes the alpha step; of a memory block it does not.
  ASSERT_EQ(img.LoadScaled(2, 2), S_OK);
  // Byte 7 is the alpha of the second pixel: 255 - 200 = 55 when the step is taken, 200 when it is
  // not.
  EXPECT_EQ(img.GetScanlineConst(0)[7], 55);
  ASSERT_EQ(img.SetSource(encoded.data(), 4, encoded.size()), S_OK);
  ASSERT_EQ(img.LoadScaled(2, 2), S_OK);
  EXPECT_EQ(img.GetScanlineConst(0)[7], 200);
  ASSERT_EQ(img.Load(), S_OK);  // Load of memory does
  EXPECT_EQ(img.GetScanlineConst(0)[7], 55);
}

// Counts its deletions in an integer outside the object, which can still be read once the object
// is gone.
class CountedFormat : public TTestFormat {
 public:
  explicit CountedFormat(int* deleted) : deleted_(deleted) {}
  ~CountedFormat() override { ++*deleted_; }

 private:
  int* deleted_;
};

// Passing true as the last argument hands the format over: it is deleted even when the call is
// refused for a null stream, a null path or a folder that does not exist.
TEST_F(ImageSource, SavingRefusalsStillDeleteTheFormat) {
  TTestFormat img;
  ASSERT_TRUE(img.Create(2, 2, 24));
  TStreamMemory out;
  int deleted = 0;
  EXPECT_EQ(img.SaveToStream(nullptr, &out, true), E_INVALIDARG);
  EXPECT_EQ(img.SaveToStream(new CountedFormat(&deleted), nullptr, true), E_INVALIDARG);
  EXPECT_EQ(deleted, 1);
  EXPECT_EQ(img.SaveAs(new CountedFormat(&deleted), nullptr, true), E_INVALIDARG);
  EXPECT_EQ(deleted, 2);
  EXPECT_EQ(img.SaveAs(new CountedFormat(&deleted), dir.Wide("no/such/folder/x.tim").c_str(), true),
            E_INVALIDARG);
  EXPECT_EQ(deleted, 3);
  // This one lives on the stack, so it must be passed with false. The count stays at 3 until the
  // scope ends, and the counter is declared earlier so that it outlives the object.
  CountedFormat kept(&deleted);
  EXPECT_EQ(img.SaveToStream(&kept, &out, false), S_OK);
  EXPECT_EQ(deleted, 3);
}

TEST_F(ImageSource, SaveAsWritesTheFile) {
  TTestFormat img;
  ASSERT_EQ(img.SetSource(image.data(), 4, image.size()), S_OK);
  ASSERT_EQ(img.Load(), S_OK);
  const std::u16string path = dir.Wide("out.tim");
  ASSERT_EQ(img.SaveAs(new TTestFormat, path.c_str(), true), S_OK);
  EXPECT_EQ(std::filesystem::file_size(dir.Path("out.tim")), image.size());
  TTestFormat back;
  ASSERT_EQ(back.SetSource(path.c_str(), 1), S_OK);
  ASSERT_EQ(back.Load(), S_OK);
  // Comparing the last row shows that the picture was written and read back to its end.
  EXPECT_EQ(std::memcmp(back.GetScanlineConst(2), img.GetScanlineConst(2), 15), 0);
  // A format without a stream encoder falls back to its file encoder.
  TImage base;
  EXPECT_EQ(img.SaveAs(&base, path.c_str(), false), E_NOTIMPL);
}

// Resources come from the module on top of the thread's resource-instance stack; the
// executable's own table is empty.
TEST(ImageResources, FromTheCurrentResourceModule) {
  TTestFormat img;
  // The id is recorded without being looked up, so this succeeds with no such resource present and
  // the load fails instead.
  ASSERT_EQ(img.SetSource(Id(101), 2), S_OK);
  EXPECT_EQ(img.Load(), E_INVALIDARG);

  HMODULE module = LoadLibraryW(compat::Utf8ToUtf16Lossy(RESOURCE_MODULE).c_str());
  ASSERT_NE(module, nullptr);
  PushResourceInstance(module);
  // SetSource accepts every row; the lookup at reading decides. Names match without regard to
  // case, while 102 is stored under another type and 103 has a size of 0.
  struct Case {
    const char* what;
    const void* source;
    DWORD type;
    HRESULT result;
  } cases[] = {
      {"by id", Id(101), 2, S_OK},
      {"by id given as a file", Id(101), 0x80000001, S_OK},
      {"by name", u"NAMED", 2, S_OK},
      {"by name in other case", u"named", 2, S_OK},
      {"of another type", Id(102), 2, E_INVALIDARG},
      {"empty", Id(103), 2, E_INVALIDARG},
      {"missing", u"NONE", 2, E_INVALIDARG},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    TTestFormat pic;
    ASSERT_EQ(pic.SetSource(c.source, c.type), S_OK);
    int32_t w = 0, h = 0;
    EXPECT_EQ(pic.GetInfo(&w, &h), c.result);
    EXPECT_EQ(pic.Load(), c.result);
    if (SUCCEEDED(c.result)) {
      EXPECT_EQ(w, 2);
      EXPECT_EQ(h, 1);
      // The module's whole picture: 9 bytes of header and 6 of pixels.
      EXPECT_EQ(pic.lastSize, 15u);
      EXPECT_EQ(pic.IsTopDown(), (c.type & 0x80000000) != 0);
      // The second pixel is stored as 4, 5, 6, blue first, which makes red 6, green 5 and blue 4.
      EXPECT_EQ(At24(pic, 1), RGB(6, 5, 4));
    }
  }
  // The module leaves the stack before it is freed, so that no later lookup goes to an unloaded
  // module.
  PopResourceInstance();
  FreeLibrary(module);
}

}  // namespace
