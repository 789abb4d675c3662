// A header read from a file reads the header: the walk follows the format's own lengths and
// offsets, and the format reads the same answer from it as from the whole file.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>
#include <string>
#include <iterator>
#include <memory>
#include <vector>

#include "compat/base/hresult.h"
#include "imagelib/core/HeaderBytes.h"
#include "imagelib/core/ImageFormatRegistry.h"
#include "imagelib/formats/TImageBMP.h"
#include "imagelib/formats/TImageGIF.h"
#include "imagelib/formats/TImageJPEG.h"
#include "imagelib/formats/TImagePNG.h"
#include "imagelib/formats/TImageTIFF.h"
#include "tests/support/JpegTestSupport.h"
#include "tests/support/TempFolder.h"

using namespace jpeg_test;

namespace {

using haulserv::test::TempFolder;

// Opening for output truncates, so a path used again in a loop holds the new case alone, even
// after a longer file.
void WriteFile(const std::u16string& path, const Bytes& bytes) {
  std::ofstream out(std::filesystem::path(path), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

Bytes ReadAll(const std::u16string& path) {
  std::ifstream in(std::filesystem::path(path), std::ios::binary);
  // The stream buffer iterator hands over raw bytes; a formatted one would drop those that look
  // like white space.
  return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Writes the low 16 bits, low byte first, and drops the rest. Le32 builds on it, low half first:
// 0x12345678 becomes 78 56 34 12.
void Le16(Bytes& b, uint32_t v) {
  b.push_back(uint8_t(v));
  b.push_back(uint8_t(v >> 8));
}
void Le32(Bytes& b, uint32_t v) {
  Le16(b, v & 0xFFFF);
  Le16(b, v >> 16);
}

// An uncompressed grey TIFF whose directory follows `padding` bytes of pixel data, as
// writers commonly place it: at the end of the file.
Bytes TiffWithDirectoryAtTheEnd(uint32_t width, uint32_t height) {
  Bytes b = {'I', 'I', 42, 0};
  const uint32_t pixels = width * height;
  // The pixels start at 8, right after this header, and the directory follows them. At 4000 x 3000
  // it starts at 12,000,008, so a reader has to jump there rather than read on.
  Le32(b, 8 + pixels);
  b.resize(8 + pixels, 0x80);
  struct Entry {
    uint16_t tag, type;
    uint32_t count, value;
  } entries[] = {{256, 4, 1, width}, {257, 4, 1, height}, {258, 3, 1, 8},      {259, 3, 1, 1},
                 {262, 3, 1, 1},     {273, 4, 1, 8},      {277, 3, 1, 1},      {278, 4, 1, height},
                 {279, 4, 1, pixels}, {305, 2, 20, 0}};
  // The directory is a 2-byte count, ten entries of 12 bytes and a 4-byte link, 126 bytes in all.
  // At 4000 x 3000 the text therefore starts at 12,000,134.
  const uint32_t entriesEnd = 8 + pixels + 2 + 12 * 10 + 4;
  entries[9].value = entriesEnd;  // the Software text, out of line after the directory
  Le16(b, 10);
  for (const Entry& e : entries) {
    Le16(b, e.tag);
    Le16(b, e.type);
    Le32(b, e.count);
    // A single 16-bit value fills the first half of the 4-byte field and zeros the second. The
    // 20-byte text does not fit there, so its entry holds an offset instead.
    if (e.type == 3 && e.count == 1) {
      Le16(b, e.value);
      Le16(b, 0);
    } else {
      Le32(b, e.value);
    }
  }
  // A link of zero ends the chain of directories.
  Le32(b, 0);
  const char software[20] = "haulserv test tiff";
  // Eighteen letters and two zero bytes, matching the count of 20 in the entry.
  b.insert(b.end(), software, software + 20);
  return b;
}

// A JPEG whose frame header follows `count` APP2 segments of 65,533 payload bytes.
Bytes JpegAfterLargeAppSegments(int count) {
  Recipe r;
  r.width = 96;
  r.height = 64;
  // 65,533 is the largest payload possible, as the 16-bit segment length counts its own two bytes.
  // With the marker each segment takes 65,537 bytes, so 128 of them come to 8,388,736.
  for (int i = 0; i < count; ++i) r.markers.push_back({0xE2, Bytes(65533, uint8_t(i))});
  // Orientation 6 swaps the sides, so the 96 x 64 picture must be reported as 64 x 96. A walk that
  // misses this last segment gives the wrong size.
  r.markers.push_back({0xE1, ExifPayload(6)});
  return MakeJpeg(r);
}

// A JPEG whose frame header follows `count` APP1 segments of 65,533 payload bytes that are
// no Exif block (as XMP packets are), then one Exif block that turns the picture.
Bytes JpegAfterLargeApp1Segments(int count) {
  Recipe r;
  r.width = 96;
  r.height = 64;
  static constexpr char kXmp[] = "http://ns.adobe.com/xap/1.0/";
  Bytes xmp(65533, ' ');
  // sizeof takes in the closing zero byte, which is part of the identifier that tells this APP1
  // segment from an Exif one.
  std::copy(kXmp, kXmp + sizeof kXmp, xmp.begin());
  for (int i = 0; i < count; ++i) r.markers.push_back({0xE1, xmp});
  r.markers.push_back({0xE1, ExifPayload(6)});
  return MakeJpeg(r);
}

// The CRC that PNG uses, one bit at a time. Inverting on entry and on return lets the result of
// one block be passed as `crc` for the next.
uint32_t Crc32(const uint8_t* p, size_t n, uint32_t crc = 0) {
  crc = ~crc;
  while (n--) {
    crc ^= *p++;
    // 0 - (crc & 1) is all ones when the low bit is set and zero otherwise, so the polynomial is
    // applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

void Be32(Bytes& b, uint32_t v) {
  for (int shift : {24, 16, 8, 0}) b.push_back(uint8_t(v >> shift));
}

// A PNG with a text chunk of `textBytes` bytes, its CRC right, between IHDR and the rest.
Bytes PngWithLargeText(Bytes png, size_t textBytes) {
  Bytes chunk;
  // The length counts the data alone, not the type or the CRC.
  Be32(chunk, uint32_t(textBytes));
  const char type[] = "tEXtComment";
  // Copies eleven letters: the 4-letter chunk type and the 7-letter keyword, without the string's
  // own zero. The zero pushed next separates keyword from text.
  chunk.insert(chunk.end(), type, type + 11);
  chunk.push_back(0);
  // Eight bytes of length and type, then the data. Keyword and separator already take 8 of the
  // data bytes, so textBytes must be at least 8 or they would be cut.
  chunk.resize(8 + textBytes, 'x');
  // The CRC covers type and data, so it starts after the 4-byte length.
  Be32(chunk, Crc32(chunk.data() + 4, chunk.size() - 4));
  // The 8-byte signature, then IHDR with 13 bytes of data and 12 of length, type and CRC: the new
  // chunk goes in at 33, since IHDR has to stay first.
  const size_t afterHeader = 8 + 12 + 13;
  png.insert(png.begin() + long(afterHeader), chunk.begin(), chunk.end());
  return png;
}

// A GIF whose logical screen says 0x0 and whose first image follows a comment of
// `commentBytes` bytes.
Bytes GifOfNoScreenAfterAComment(Bytes gif, size_t commentBytes) {
  const uint8_t packed = gif[10];
  // Signature and screen descriptor take 13 bytes. If the top bit is set, a global colour table
  // follows: with low bits 7 it has 3 << 8 = 768 bytes, and the comment goes in at 781.
  const size_t afterTables = 13 + ((packed & 0x80) ? 3u << ((packed & 0x07) + 1) : 0);
  gif[6] = gif[7] = gif[8] = gif[9] = 0;
  Bytes comment = {0x21, 0xFE};
  // Comment text is stored in sub-blocks of at most 255 bytes, each led by its length. 70,000
  // bytes make 274 full ones and one of 130; the zero after the loop ends the chain.
  for (size_t left = commentBytes; left > 0;) {
    const size_t n = std::min<size_t>(left, 255);
    comment.push_back(uint8_t(n));
    comment.resize(comment.size() + n, 'c');
    left -= n;
  }
  comment.push_back(0);
  gif.insert(gif.begin() + long(afterTables), comment.begin(), comment.end());
  return gif;
}

// One file with the size its format must report, after any Exif turn, so the JPEGs built as 96 x
// 64 expect 64 x 96.
struct Case {
  const char* name;
  std::unique_ptr<TImage> format;
  Bytes file;
  int32_t width, height;
  uint64_t mostRead;  // bytes the header walk may read
};

TEST(HeaderBytes, AHeaderReadReadsTheHeaderAndAnswersAsTheWholeFile) {
  TImage picture;
  ASSERT_TRUE(picture.Create(300, 200, 24));
  TempFolder dir;
  auto encoded = [&](const char* name, TImage* format) {
    // EXPECT rather than ASSERT, since ASSERT returns without a value and this lambda has to
    // return the bytes.
    EXPECT_EQ(picture.SaveAs(format, dir.Wide(name).c_str(), true), S_OK);
    return ReadAll(dir.Wide(name));
  };
  std::vector<Case> cases;
  cases.push_back({"jpeg after 8 MB of APP2", std::make_unique<TImageJPEG>(), JpegAfterLargeAppSegments(128), 64, 96,
                   256 * 1024});
  Recipe progressive;
  progressive.progressive = true;
  cases.push_back({"progressive jpeg", std::make_unique<TImageJPEG>(), MakeJpeg(progressive), 64, 48, 64 * 1024});
  cases.push_back({"tiff, directory at the end of 12 MB", std::make_unique<TImageTIFF>(),
                   TiffWithDirectoryAtTheEnd(4000, 3000), 4000, 3000, 4096});
  cases.push_back({"tiff as written", std::make_unique<TImageTIFF>(), encoded("a.tif", new TImageTIFF), 300, 200,
                   64 * 1024});
  cases.push_back({"png", std::make_unique<TImagePNG>(), encoded("a.png", new TImagePNG), 300, 200, 4096});
  cases.push_back({"gif", std::make_unique<TImageGIF>(), encoded("a.gif", new TImageGIF), 300, 200, 64 * 1024});
  cases.push_back({"bmp", std::make_unique<TImageBMP>(), encoded("a.bmp", new TImageBMP), 300, 200, 64 * 1024});
  // Payloads the codec does not need are stepped over, however much of them comes first.
  cases.push_back({"jpeg after 17 MB of XMP", std::make_unique<TImageJPEG>(), JpegAfterLargeApp1Segments(270), 64, 96,
                   256 * 1024});
  cases.push_back({"png after a 17 MB text chunk", std::make_unique<TImagePNG>(),
                   PngWithLargeText(encoded("b.png", new TImagePNG), 17u << 20), 300, 200, 4096});
  // The comment takes 70,278 bytes with its lengths and markers, more than the 69,632 allowed, so
  // part of it has to be stepped over.
  cases.push_back({"gif of no screen after a 70,000-byte comment", std::make_unique<TImageGIF>(),
                   GifOfNoScreenAfterAComment(encoded("b.gif", new TImageGIF), 70000), 300, 200, 64 * 1024 + 4096});

  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::u16string path = dir.Wide("subject");
    WriteFile(path, c.file);
    int32_t wantW = 0, wantH = 0;
    // The answer from the complete bytes in memory is the reference for the file read below.
    ASSERT_EQ(c.format->ReadInfo(c.file.data(), c.file.size(), &wantW, &wantH, nullptr), S_OK);
    EXPECT_EQ(wantW, c.width);
    EXPECT_EQ(wantH, c.height);

    HeaderBytes header;
    ASSERT_TRUE(ReadHeaderBytes(path.c_str(), 0, 0, c.format->GetFormatId(), &header));
    // The size is that of the whole file although few bytes were read, so offsets found in the
    // header keep their meaning.
    EXPECT_EQ(header.size, c.file.size());
    EXPECT_LE(header.bytesRead, c.mostRead);

    // A new instance, so nothing kept from the ReadInfo call above can supply the answer.
    std::unique_ptr<TImage> image(c.format->CreateInstance());
    ASSERT_EQ(image->SetSource(path.c_str(), kSourceFile, 0, 0), S_OK);
    int32_t w = 0, h = 0;
    EXPECT_EQ(image->GetInfo(&w, &h), S_OK);
    EXPECT_EQ(w, wantW);
    EXPECT_EQ(h, wantH);
  }
}

// What this process has read from files so far.
uint64_t BytesReadByProcess() {
  // Linux counts under rchar what read calls return, including data that comes from the page
  // cache, so a file written a moment ago still counts. The result is 0 if the entry is not found.
  std::ifstream io("/proc/self/io");
  std::string key;
  uint64_t value = 0;
  while (io >> key >> value)
    if (key == "rchar:") return value;
  return 0;
}

// Names a part of a file as "path,offset,length", for example "packed,5000,12000154". A length of
// 0 is used below for all that follows the offset.
std::u16string SectionText(const std::u16string& path, size_t offset, size_t length) {
  const std::string tail = "," + std::to_string(offset) + "," + std::to_string(length);
  return path + std::u16string(tail.begin(), tail.end());
}

TEST(HeaderBytes, DetectionInALargeSectionReadsLittleAndAnswersAsTheWholeSection) {
  TImageBMP bmp;
  TImageJPEG jpeg;
  TImageTIFF tiff;
  TImagePNG png;
  TImageGIF gif;
  TImage* const order[] = {&bmp, &jpeg, &tiff, &png, &gif};
  ASSERT_EQ(ReplaceImageFormats(order, 5), 5);
  // Declared after the formats and so destroyed before them: the registry is emptied while the
  // objects it was given still exist, also when an ASSERT leaves the test early.
  struct Cleanup {
    ~Cleanup() { ClearImageFormats(); }
  } cleanup;

  TImage picture;
  ASSERT_TRUE(picture.Create(300, 200, 24));
  TempFolder dir;
  auto encoded = [&](const char* name, TImage* format) {
    EXPECT_EQ(picture.SaveAs(format, dir.Wide(name).c_str(), true), S_OK);
    return ReadAll(dir.Wide(name));
  };
  const struct {
    const char* name;
    Bytes picture;
    uint32_t id;
  } cases[] = {
      // The JPEG test finds the Exif segment only after 8 MB of other segments.
      {"jpeg after 8 MB of APP2", JpegAfterLargeAppSegments(128), kImageFormatJPEG},
      {"tiff, directory at the end of 12 MB", TiffWithDirectoryAtTheEnd(4000, 3000), kImageFormatTIFF},
      {"png", encoded("a.png", new TImagePNG), kImageFormatPNG},
      {"gif", encoded("a.gif", new TImageGIF), kImageFormatGIF},
      {"bmp", encoded("a.bmp", new TImageBMP), kImageFormatBMP},
      {"no picture", Bytes(12u << 20, 0x5A), 0},
  };
  // Filler on both sides. A walk that starts at the file's first byte instead of the section's
  // meets 0x11 and finds no format.
  constexpr size_t kBefore = 5000, kAfter = 3000;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(DetectFormatByData(c.picture.data(), c.picture.size(), kAllImageFormats), c.id);
    Bytes file(kBefore, 0x11);
    file.insert(file.end(), c.picture.begin(), c.picture.end());
    file.resize(file.size() + kAfter, 0x22);
    const std::u16string path = dir.Wide("packed");
    WriteFile(path, file);
    const std::u16string exact = SectionText(path, kBefore, c.picture.size());
    // This section also takes in the 3,000 filler bytes at the end, which must not change the
    // answer.
    const std::u16string toTheEnd = SectionText(path, kBefore, 0);

    // Taken just before the three lookups, so the file's own writing and the encoding stay out of
    // the count. Each lookup may use 256 KB on average, against sections of up to 12 MB.
    const uint64_t before = BytesReadByProcess();
    EXPECT_EQ(DetectFormatByFileName(exact.c_str(), kAllImageFormats, true), c.id);
    EXPECT_EQ(DetectFormatByFileName(toTheEnd.c_str(), kAllImageFormats, true), c.id);
    std::unique_ptr<TImage> made(CreateImageForFile(exact.c_str(), kAllImageFormats));
    EXPECT_EQ(made ? static_cast<uint32_t>(made->GetFormatId()) : 0u, c.id);
    EXPECT_LE(BytesReadByProcess() - before, 3 * 256 * 1024u) << "of a section of " << c.picture.size();

    HeaderBytes read;
    size_t prefix = 0;
    ASSERT_TRUE(ReadSignatureBytes(path.c_str(), kBefore, c.picture.size(), &read, &prefix));
    EXPECT_EQ(read.size, c.picture.size());
    EXPECT_EQ(prefix, std::min(c.picture.size(), kSignaturePrefix));
    EXPECT_LE(read.bytesRead, 256 * 1024u);
  }
}

TEST(HeaderBytes, ASectionIsWalkedFromItsStart) {
  TempFolder dir;
  Recipe r;
  Bytes file(5000, 0x55);
  const Bytes jpeg = MakeJpeg(r);
  file.insert(file.end(), jpeg.begin(), jpeg.end());
  file.resize(file.size() + 3000, 0x66);
  const std::u16string path = dir.Wide("packed");
  WriteFile(path, file);
  HeaderBytes header;
  ASSERT_TRUE(ReadHeaderBytes(path.c_str(), 5000, jpeg.size(), kImageFormatJPEG, &header));
  ASSERT_EQ(header.size, jpeg.size());
  TImageJPEG j;
  int32_t w = 0, h = 0;
  // Offset 0 of the header data is the section's start, so the codec can read it as if it were a
  // file of its own.
  EXPECT_EQ(j.ReadInfo(header.data.get(), header.size, &w, &h, nullptr), S_OK);
  EXPECT_EQ(w, 64);
  EXPECT_EQ(h, 48);

  // Past the end, an unknown format, or no file: no walk.
  EXPECT_FALSE(ReadHeaderBytes(path.c_str(), file.size(), 0, kImageFormatJPEG, &header));
  EXPECT_FALSE(ReadHeaderBytes(path.c_str(), 0, 0, kImageFormatMovie, &header));
  EXPECT_FALSE(ReadHeaderBytes(dir.Wide("missing").c_str(), 0, 0, kImageFormatJPEG, &header));
}

// A 104-byte BigTIFF whose first directory claims more entries than any file could hold:
// refused at once from a file as from memory.
TEST(HeaderBytes, ADirectoryOfImpossiblyManyEntriesIsRefusedAtOnce) {
  TempFolder dir;
  const std::u16string path = dir.Wide("big.tif");
  // BigTIFF entries take 20 bytes. 2^28 of them pass 32 bits, and 2^63 of them come to a multiple
  // of 2^64, so a wrapped product would be 0 and look as if it fits.
  for (int power : {24, 28, 40, 63}) {
    SCOPED_TRACE(power);
    // Header: byte order, version 43, offsets of 8 bytes; the first directory at 16.
    Bytes b = {'I', 'I', 43, 0, 8, 0, 0, 0, 16, 0, 0, 0, 0, 0, 0, 0};
    const uint64_t count = uint64_t{1} << power;
    for (int i = 0; i < 8; ++i) b.push_back(uint8_t(count >> (8 * i)));
    // Leaves 80 bytes after the count, room for four entries.
    b.resize(104, 0);
    WriteFile(path, b);

    TImageTIFF fromMemory;
    int32_t w = 0, h = 0;
    EXPECT_TRUE(FAILED(fromMemory.ReadInfo(b.data(), b.size(), &w, &h, nullptr)));
    HeaderBytes header;
    // The walk itself succeeds; it is the format that must refuse the directory.
    ASSERT_TRUE(ReadHeaderBytes(path.c_str(), 0, 0, kImageFormatTIFF, &header));
    EXPECT_LE(header.bytesRead, b.size());
    TImageTIFF fromFile;
    ASSERT_EQ(fromFile.SetSource(path.c_str(), kSourceFile, 0, 0), S_OK);
    EXPECT_TRUE(FAILED(fromFile.GetInfo(&w, &h)));
  }
}

TEST(HeaderBytes, TruncatedAndDamagedHeadersFailCleanly) {
  TempFolder dir;
  const Bytes tiff = TiffWithDirectoryAtTheEnd(64, 32);
  const Bytes jpeg = JpegAfterLargeAppSegments(2);
  const std::u16string path = dir.Wide("cut");
  for (const Bytes* whole : {&tiff, &jpeg}) {
    // Cuts inside the signature, just past the TIFF header, in the middle and near the end. For
    // the 2,202-byte TIFF the last leaves 2,182 bytes: the directory is complete and the text it
    // points to is gone.
    for (size_t n : {size_t(3), size_t(9), whole->size() / 2, whole->size() - 20}) {
      WriteFile(path, Bytes(whole->begin(), whole->begin() + long(n)));
      // Both codecs get both files, so each also meets data of the other format. The casts give
      // the list one element type.
      for (TImage* format : {static_cast<TImage*>(new TImageTIFF), static_cast<TImage*>(new TImageJPEG)}) {
        std::unique_ptr<TImage> image(format);
        ASSERT_EQ(image->SetSource(path.c_str(), kSourceFile, 0, 0), S_OK);
        int32_t w = 0, h = 0;
        image->GetInfo(&w, &h);  // any answer, but no crash and no read past the data
      }
    }
  }
}

}  // namespace
