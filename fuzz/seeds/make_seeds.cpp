// Writes the seed corpora of the fuzz programs: small, valid inputs of every kind they read,
// made here rather than kept as files. Pictures come from the codec libraries themselves;
// registry stores and streams from the writers whose output the readers read back.
//
//   haulserv_fuzz_seeds OUTPUT-FOLDER
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// Ours first: the codec headers define TRUE and FALSE only when they are not defined yet.
#include "compat/registry/registry_format.h"
#include "compat/version/version_blob.h"
#include "fuzz/ElfWrapper.h"
#include "imagelib/core/TStreamMemory.h"
#include "tests/support/WavFixture.h"
#include "tests/support/images/GifFixture.h"
#include "tests/support/images/JpegFixture.h"
#include "tests/support/images/PngFixture.h"
#include "tests/support/images/TiffFixture.h"

#include <tiffio.h>

namespace {

namespace fs = std::filesystem;
namespace fx = haulserv::fixture;
using Bytes = std::vector<uint8_t>;

// Set once by main before the first generator runs. Put and Pictures build their paths on it, so
// no generator may be called earlier.
fs::path g_root;

// Writes one seed as the file `name` in the folder `corpus`, which is made on first use. The file
// is truncated, so a second seed with the same name in the same corpus silently replaces the
// first; names have to differ within a corpus.
void Put(const std::string& corpus, const std::string& name, const void* data, size_t size) {
  fs::path folder = g_root / corpus;
  fs::create_directories(folder);
  std::ofstream out(folder / name, std::ios::binary | std::ios::trunc);
  out.write(static_cast<const char*>(data), static_cast<std::streamsize>(size));
  // An open that failed shows up here too, because writing to a stream that did not open leaves it
  // in a failed state. The program then ends with 1 rather than go on with a corpus that lacks a
  // seed.
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", (folder / name).c_str());
    std::exit(1);
  }
}
void Put(const std::string& corpus, const std::string& name, const Bytes& b) { Put(corpus, name, b.data(), b.size()); }
// The length comes from the string object, not from a terminator, so seeds may begin with or
// contain zero bytes, as the version, WAV and folder seeds do.
void Put(const std::string& corpus, const std::string& name, const std::string& s) {
  Put(corpus, name, s.data(), s.size());
}

// Texts that the programs read as 16-bit units.
std::string Utf16Le(const std::u16string& s) {
  // The low byte goes first whatever the byte order of the machine: U+30C6 becomes C6 30. A
  // character outside the 16-bit range passes through as its two surrogate units.
  std::string out;
  for (char16_t c : s) {
    out.push_back(static_cast<char>(c & 0xFF));
    out.push_back(static_cast<char>(c >> 8));
  }
  return out;
}

// Builds a byte string in little-endian order. Each call appends and returns the object itself, so
// a whole header can be written as one chain in the order of its fields.
struct Le {
  Bytes b;
  Le& u8(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  // The wider writers are made of the narrower ones, low part first, and u8 keeps the low 8 bits.
  // Larger values are therefore cut without notice: u16(0x300) appends 00 03, and u16(0x12345)
  // appends 45 23.
  Le& u16(uint32_t v) { return u8(v).u8(v >> 8); }
  Le& u32(uint32_t v) { return u16(v).u16(v >> 16); }
  Le& text(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
  Le& bytes(const Bytes& v) {
    b.insert(b.end(), v.begin(), v.end());
    return *this;
  }
};

// A test picture of w x h pixels, R,G,B per pixel.
Bytes Pixels(int w, int h, int channels = 3) {
  // Rows run from the top with their channels interleaved and no padding, which is what lets Tiff
  // step through them by w * samples bytes. Values wrap at 256: x = 5, y = 3, c = 2 gives 200 + 75
  // + 180 = 455, stored as 199.
  Bytes p;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < channels; ++c) p.push_back(static_cast<uint8_t>((x * 40 + y * 25 + c * 90) & 0xFF));
  return p;
}

// ---- pictures ----

Bytes Bmp(int w, int h, int bits, uint32_t compression, uint32_t headerSize) {
  // BMP rows are padded to a multiple of 4 bytes. Five pixels of 24 bits are 120 bits, (120 + 31)
  // / 32 = 4 words, so 16 bytes for 15 bytes of colour.
  const int stride = ((w * bits + 31) / 32) * 4;
  const int colours = bits <= 8 ? 1 << bits : 0;
  // Compression 3 puts three 4-byte colour masks between the header and the pixels. They are
  // counted here but written further down for 16 and 32 bits alone, so this value must not be
  // combined with another depth, or the pixel offset would be 12 bytes too large.
  const uint32_t masks = compression == 3 ? 12 : 0;
  // The 12-byte header goes with palette entries of three bytes; the later headers add a fourth,
  // reserved byte.
  const uint32_t entry = headerSize == 12 ? 3 : 4;
  Bytes pixels;
  if (compression == 1 || compression == 2) {  // RLE8 or RLE4: a run per row, then the end of the bitmap
    // The pair 0, 0 after the run ends the row. In RLE4 the value byte holds two colour indices
    // used in turn: row 2 has 2 * 0x11 + 1 = 0x23, so its pixels alternate between 2 and 3.
    for (int y = 0; y < h; ++y)
      pixels.insert(pixels.end(), {static_cast<uint8_t>(w), static_cast<uint8_t>(y * 0x11 + 1), 0, 0});
    // The pair 0, 1 ends the bitmap, so six pixels by three rows take 3 * 4 + 2 = 14 bytes.
    pixels.insert(pixels.end(), {0, 1});
  } else {
    // The whole stride is filled, padding included, so the padding bytes are not zero.
    for (int y = 0; y < h; ++y)
      for (int i = 0; i < stride; ++i) pixels.push_back(static_cast<uint8_t>(i * 17 + y * 5));
  }
  // The pixels start behind the 14-byte file header, the bitmap header, the masks and the palette.
  // An 8-bit picture with a 40-byte header has 14 + 40 + 256 * 4 = 1078; with the 12-byte header
  // it is 14 + 12 + 256 * 3 = 794.
  const uint32_t offset = 14 + headerSize + masks + colours * entry;
  Le b;
  b.text("BM").u32(offset + static_cast<uint32_t>(pixels.size())).u32(0).u32(offset);
  if (headerSize == 12) {
    // This header has 16-bit sizes and no field for the compression, so a call with headerSize 12
    // has to pass compression 0.
    b.u32(12).u16(w).u16(h).u16(1).u16(bits);
  } else {
    b.u32(headerSize).u32(w).u32(h).u16(1).u16(bits).u32(compression).u32(static_cast<uint32_t>(pixels.size()));
    // 2835 pixels per metre is about 72 per inch. The colour count is written out even where the
    // palette is full, and is 0 above 8 bits.
    b.u32(2835).u32(2835).u32(colours).u32(0);
    // A header longer than 40 bytes gets zeros in the fields that follow; for the 124-byte one
    // that is 84 bytes, its own mask fields among them.
    for (uint32_t i = 40; i < headerSize; ++i) b.u8(0);
  }
  // The masks are red, green and blue in that order: 5, 6 and 5 bits here, 8 bits each on the next
  // line.
  if (compression == 3 && bits == 16) b.u32(0xF800).u32(0x07E0).u32(0x001F);
  if (compression == 3 && bits == 32) b.u32(0x00FF0000).u32(0x0000FF00).u32(0x000000FF);
  // Palette entries are stored blue, green, red. The blue ramp spans 0 to 255 whatever the size:
  // with 16 colours it rises by 255 / 15 = 17 at each step.
  for (int i = 0; i < colours; ++i) {
    b.u8(i * 255 / std::max(1, colours - 1)).u8(i * 7).u8(255 - i);
    if (entry == 4) b.u8(0);
  }
  return b.bytes(pixels).b;
}

// The test pattern of the other pictures in a PNG of any layout, four colours in a palette.
fx::PngRecipe PngSeed(int w, int h, int colourType, int depth = 8) {
  fx::PngRecipe r;
  r.width = static_cast<uint32_t>(w);
  r.height = static_cast<uint32_t>(h);
  r.colourType = colourType;
  r.depth = depth;
  if (colourType == PNG_COLOR_TYPE_PALETTE) r.palette = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  // The type and depth are captured by value because the recipe, with this function in it,
  // outlives the call.
  r.sample = [colourType, depth](uint32_t x, uint32_t y, int c) -> unsigned {
    // A palette has four entries, so its samples are cut to the indices 0 to 3. At 16 bits a
    // sample is multiplied by 257, which stretches 0 to 255 over the full range: 255 * 257 =
    // 65535.
    const unsigned v = (x * 40 + y * 25 + static_cast<unsigned>(c) * 90) & 0xFF;
    return colourType == PNG_COLOR_TYPE_PALETTE ? v & 3 : depth == 16 ? v * 257 : v;
  };
  return r;
}

// The fourth argument selects the overload: a number is the bit depth, a text is the keyword of a
// tEXt chunk in an 8-bit picture.
Bytes Png(int w, int h, int colourType, int depth = 8) { return fx::MakePng(PngSeed(w, h, colourType, depth)); }

// With a tEXt chunk.
Bytes Png(int w, int h, int colourType, const char* keyword) {
  fx::PngRecipe r = PngSeed(w, h, colourType);
  r.texts = {{keyword, "seed"}};
  return fx::MakePng(r);
}

// The seeds' JPEG: quality 80, the test pattern, JFIF and no Adobe segment unless changed.
fx::JpegRecipe JpegSeed(int w, int h, int components = 3) {
  fx::JpegRecipe r;
  r.width = w;
  r.height = h;
  r.components = components;
  r.quality = 80;
  r.adobe = false;
  // Four values are written whatever `components` says, so the buffer handed to this function
  // needs room for four even in a grey picture. The first three follow the same formula as Pixels.
  r.pixel = [](int x, int y, uint8_t* out) {
    for (int c = 0; c < 4; ++c) out[c] = static_cast<uint8_t>((x * 40 + y * 25 + c * 90) & 0xFF);
  };
  return r;
}

// Comments of 40,000 bytes each, before the frame.
void AddComments(fx::JpegRecipe& r, int count) {
  // 0xFE is the JPEG comment marker. A segment's 16-bit length allows at most 65533 bytes of
  // content, so a longer stretch before the frame has to be made of several comments.
  for (int i = 0; i < count; ++i) r.markers.push_back({0xFE, Bytes(40000, 'c')});
}

// TIFF directories as an Exif block lays them out: the header, every directory in turn,
// then the values that do not fit an entry, then the trailer (the thumbnail's bytes).
class TiffWriter {
 public:
  // One directory entry. Nothing checks the count and type against the value, so the caller keeps
  // them in step; a text's count includes its ending NUL. With `points` set, the value stays empty
  // and Write fills in the offset.
  struct Entry {
    uint16_t tag;
    uint16_t type;
    uint32_t count;
    Bytes value;     // in the block's byte order; up to 4 bytes stay in the entry
    int points = 0;  // 1: the value is the offset of directory `target`; 2: of the trailer
    int target = 0;
  };
  // `next` is an index into the list given to Write, and -1 ends the chain. Directories reached
  // through an entry, such as the Exif one, are linked by that entry's `target` instead.
  struct Directory {
    std::vector<Entry> entries;
    int next = -1;  // the directory chained behind this one
  };

  // The byte order is fixed for the writer's lifetime. Values are encoded before Write sees them,
  // so they must come from U16 and U32 of the same writer, or the block would mix two orders.
  explicit TiffWriter(bool bigEndian) : big_(bigEndian) {}

  Bytes U16(std::initializer_list<uint32_t> values) const {
    Bytes b;
    for (uint32_t v : values) Put16(b, v);
    return b;
  }
  // A rational is one value made of two numbers: U32({72, 1}) gives the 8 bytes of 72/1 and goes
  // with a count of 1.
  Bytes U32(std::initializer_list<uint32_t> values) const {
    Bytes b;
    for (uint32_t v : values) Put32(b, v);
    return b;
  }
  // Appends the NUL that TIFF counts as part of a text: "Haulserv seed" has 13 characters and
  // needs a count of 14.
  static Bytes Text(const std::string& s) {
    Bytes b(s.begin(), s.end());
    b.push_back(0);
    return b;
  }

  // Works in two passes, since an entry may name a directory or the trailer that comes later: the
  // first fixes the positions, the second writes the bytes. Offsets count from the first byte of
  // the result. Every `target` and `next` has to be a valid index into `dirs`.
  Bytes Write(const std::vector<Directory>& dirs, const Bytes& trailer) const {
    std::vector<uint32_t> at(dirs.size());
    uint32_t offset = 8;
    for (size_t i = 0; i < dirs.size(); ++i) {
      at[i] = offset;
      // A directory takes 2 bytes for its count, 12 for each entry and 4 for the link to the next.
      // ExifBlock's five, with 7, 7, 2, 1 and 3 entries, start at 8, 98, 188, 218 and 236, and the
      // values follow at 278.
      offset += 2 + 12 * static_cast<uint32_t>(dirs[i].entries.size()) + 4;
    }
    // Adds up the values that do not fit an entry, each rounded up to an even size. The rounding
    // has to match the padding in the second pass, or the trailer's offset would be wrong. For
    // ExifBlock they come to 98 bytes, which puts the trailer at 278 + 98 = 376.
    uint32_t data = offset;
    for (const auto& d : dirs)
      for (const auto& e : d.entries)
        if (!e.points && e.value.size() > 4) data += static_cast<uint32_t>((e.value.size() + 1) & ~size_t{1});
    const uint32_t trailerAt = data;

    // The mark, 42 and the offset of the first directory form the 8-byte header, and the
    // directories follow it at once. The mark has to agree with the order Put16 and Put32 use.
    Bytes out = big_ ? Bytes{'M', 'M'} : Bytes{'I', 'I'};
    Put16(out, 42);
    Put32(out, 8);
    Bytes values;
    for (size_t i = 0; i < dirs.size(); ++i) {
      Put16(out, static_cast<uint32_t>(dirs[i].entries.size()));
      for (const auto& e : dirs[i].entries) {
        Put16(out, e.tag);
        Put16(out, e.type);
        Put32(out, e.count);
        if (e.points == 1) {
          Put32(out, at[e.target]);
        } else if (e.points == 2) {
          Put32(out, trailerAt);
        } else if (e.value.size() <= 4) {
          Bytes v = e.value;
          // A short value sits at the front of its four bytes and zeros fill the rest, in both
          // byte orders: a big-endian orientation of 6 is 00 06 00 00, not 00 00 00 06.
          v.resize(4, 0);
          out.insert(out.end(), v.begin(), v.end());
        } else {
          // `offset` still holds the end of the last directory, where the block of long values
          // will be placed, so the value's own position is that plus what has been collected so
          // far.
          Put32(out, offset + static_cast<uint32_t>(values.size()));
          values.insert(values.end(), e.value.begin(), e.value.end());
          // Keeps the next value at an even offset, as TIFF asks, and matches the sizes summed
          // above.
          if (values.size() % 2) values.push_back(0);
        }
      }
      // An offset of 0 tells the reader that no directory follows.
      Put32(out, dirs[i].next >= 0 ? at[dirs[i].next] : 0);
    }
    out.insert(out.end(), values.begin(), values.end());
    out.insert(out.end(), trailer.begin(), trailer.end());
    return out;
  }

 private:
  void Put16(Bytes& b, uint32_t v) const {
    if (big_)
      b.insert(b.end(), {uint8_t(v >> 8), uint8_t(v)});
    else
      b.insert(b.end(), {uint8_t(v), uint8_t(v >> 8)});
  }
  // Built from two halves through Put16, with the high half first in a big-endian block:
  // 0x00010002 becomes 00 01 00 02 there and 02 00 01 00 in a little-endian one.
  void Put32(Bytes& b, uint32_t v) const {
    if (big_) {
      Put16(b, v >> 16);
      Put16(b, v & 0xFFFF);
    } else {
      Put16(b, v & 0xFFFF);
      Put16(b, v >> 16);
    }
  }
  bool big_;
};

// An APP1 payload: IFD0 (texts, orientation, resolution, the Exif and GPS directories),
// the Exif directory (date, exposure, aperture, a user comment, the Interoperability
// directory) and IFD1 naming a JPEG thumbnail.
Bytes ExifBlock(bool bigEndian, uint16_t orientation, const Bytes& thumbnail) {
  TiffWriter w(bigEndian);
  using E = TiffWriter::Entry;
  // These are the positions in `dirs`, used for `next` and for the entries' `target`, and also the
  // order of the directories in the block. The vector's size has to match their number.
  enum { kIfd0, kExif, kGps, kInterop, kIfd1 };
  std::vector<TiffWriter::Directory> dirs(5);
  // An Exif user comment starts with 8 bytes naming its character set, here ASCII padded with
  // zeros. The four letters of the text follow without a NUL, which makes 12 bytes.
  Bytes comment = {'A', 'S', 'C', 'I', 'I', 0, 0, 0, 's', 'e', 'e', 'd'};
  // Entries stand in rising order of their tags, as TIFF requires; Write keeps the order it is
  // given and does not sort. The two entries with empty values lead to the Exif and GPS
  // directories.
  dirs[kIfd0].entries = {
      E{0x010F, 2, 14, TiffWriter::Text("Haulserv seed")},
      E{0x0112, 3, 1, w.U16({orientation})},
      E{0x011A, 5, 1, w.U32({72, 1})},
      E{0x0128, 3, 1, w.U16({2})},
      E{0x0132, 2, 20, TiffWriter::Text("2024:05:06 07:08:09")},
      E{0x8769, 4, 1, {}, 1, kExif},
      E{0x8825, 4, 1, {}, 1, kGps},
  };
  dirs[kIfd0].next = kIfd1;
  // The exposure is 1/250 s and the aperture 28/10, so f/2.8. Tag 0x9201 is a signed rational
  // holding the shutter speed as a power of two: 8 means 1/256 s.
  dirs[kExif].entries = {
      E{0x829A, 5, 1, w.U32({1, 250})},
      E{0x829D, 5, 1, w.U32({28, 10})},
      E{0x9000, 7, 4, Bytes{'0', '2', '3', '0'}},
      E{0x9003, 2, 20, TiffWriter::Text("2024:05:06 07:08:09")},
      E{0x9201, 10, 1, w.U32({8, 1})},
      E{0x9286, 7, static_cast<uint32_t>(comment.size()), comment},
      E{0xA005, 4, 1, {}, 1, kInterop},
  };
  dirs[kGps].entries = {E{0x0000, 1, 4, Bytes{2, 3, 0, 0}}, E{0x0001, 2, 2, TiffWriter::Text("N")}};
  dirs[kInterop].entries = {E{0x0001, 2, 4, TiffWriter::Text("R98")}};
  // Tag 0x0201 points at the trailer, where Write puts the thumbnail, and 0x0202 holds its length.
  // The compression value 6 marks the image as JPEG.
  dirs[kIfd1].entries = {
      E{0x0103, 3, 1, w.U16({6})},
      E{0x0201, 4, 1, {}, 2},
      E{0x0202, 4, 1, w.U32({static_cast<uint32_t>(thumbnail.size())})},
  };
  // These six bytes stand before the TIFF header and do not count in its offsets: the thumbnail
  // that Write places at 376 is at 382 in the block.
  Bytes block = {'E', 'x', 'i', 'f', 0, 0};
  Bytes t = w.Write(dirs, thumbnail);
  block.insert(block.end(), t.begin(), t.end());
  return block;
}

Bytes Gif(int w, int h, int frames, bool transparent, bool gif89) {
  fx::GifRecipe r;
  r.width = w;
  r.height = h;
  r.gif89 = gif89;
  r.colourResolution = 2;
  r.globalMap = {{0, 0, 0}, {255, 0, 0}, {0, 255, 0}, {0, 0, 255}};
  for (int f = 0; f < frames; ++f) {
    fx::GifFrame frame;
    frame.width = w;
    frame.height = h;
    frame.interlace = f == 1;  // the second frame interlaced
    // A single opaque frame keeps the recipe's defaults, so stills and animations reach the reader
    // with different frame settings.
    if (transparent || frames > 1) {
      frame.delay = 10;
      frame.disposal = 2;  // restore to the background
      frame.transparent = transparent ? 0 : -1;
    }
    // The mask keeps the indices within the four colours of the global map. Adding f moves the
    // pattern on by one colour per frame, so two frames are never the same picture.
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) frame.pixels.push_back(static_cast<uint8_t>((x + y + f) & 3));
    r.frames.push_back(frame);
  }
  return fx::MakeGif(r);
}

// Lets libtiff write a real file and reads it back, because TIFFOpen works on a path. The mode
// "wb" asks for big-endian and "wl" for little-endian data. Samples are 8 bits wide and
// interleaved.
Bytes Tiff(const fs::path& scratch, int w, int h, int samples, uint16_t compression, bool bigEndian) {
  TIFF* tif = TIFFOpen(scratch.c_str(), bigEndian ? "wb" : "wl");
  if (!tif) std::exit(1);
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, w);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, h);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, samples);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, samples >= 3 ? PHOTOMETRIC_RGB : PHOTOMETRIC_MINISBLACK);
  // RGB accounts for three samples, so the fourth has to be declared, here as alpha that is not
  // multiplied into the colours.
  if (samples == 4) {
    uint16_t extra = EXTRASAMPLE_UNASSALPHA;
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, &extra);
  }
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
  // All rows go into a single strip.
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, h);
  TIFFSetField(tif, TIFFTAG_IMAGEDESCRIPTION, "seed");
  Bytes pixels = Pixels(w, h, samples);
  // The layout fields above must be set before the first row is written. Samples of one byte make
  // a row w * samples bytes long.
  for (int y = 0; y < h; ++y) TIFFWriteScanline(tif, pixels.data() + y * w * samples, y, 0);
  // Closing writes what is still buffered and the directory, so the file can be read back only
  // after this.
  TIFFClose(tif);
  std::ifstream in(scratch, std::ios::binary);
  Bytes out((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The scratch file lies in the output folder itself, beside the corpora. Removing it keeps it
  // out of the result and leaves the name free for the next call.
  fs::remove(scratch);
  return out;
}

Bytes Icon(int w, int h) {
  Bytes bmp = Bmp(w, h * 2, 32, 0, 40);  // an icon's bitmap: no file header, twice the height
  // Drops the 14-byte file header that Bmp puts in front, so the image begins with its 40-byte
  // bitmap header.
  Bytes image(bmp.begin() + 14, bmp.end());
  Le b;
  b.u16(0).u16(1).u16(1);
  // The image starts behind the 6-byte icon header and the one 16-byte entry, at 22. Width and
  // height are single bytes, where 256 wraps to 0, which is how an icon says 256.
  b.u8(w).u8(h).u8(0).u8(0).u16(1).u16(32).u32(static_cast<uint32_t>(image.size())).u32(6 + 16);
  return b.bytes(image).b;
}

Bytes PlaceableMetafile() {
  Le b;
  b.u32(0x9AC6CDD7).u16(0).u16(0).u16(0).u16(100).u16(80).u16(1440).u32(0);
  // The checksum is the XOR of the ten 16-bit words before it, so it has to be computed after they
  // are written and changes with each of them. The values above give 0x5285.
  uint16_t check = 0;
  for (size_t i = 0; i < 20; i += 2) check ^= static_cast<uint16_t>(b.b[i] | b.b[i + 1] << 8);
  b.u16(check);
  // Sizes in a metafile count 16-bit words: the header is 9 words, the end record 3, the file 12,
  // and the largest record 3.
  b.u16(1).u16(9).u16(0x300).u32(12).u16(0).u32(3).u16(0);  // the metafile header
  b.u32(3).u16(0);                                           // the end record
  return b.b;
}

Bytes EnhancedMetafile() {
  Le b;
  // The header record is 108 bytes and the end record 20, so the file size given on the next line
  // is 128 and the record count 2. A field added here has to be reflected in both sizes.
  b.u32(1).u32(108).u32(0).u32(0).u32(99).u32(79).u32(0).u32(0).u32(2000).u32(1500);
  b.text(" EMF").u32(0x10000).u32(108 + 20).u32(2).u16(0).u16(0).u32(0).u32(0).u32(0);
  b.u32(1024).u32(768).u32(320).u32(240).u32(0).u32(0).u32(0).u32(320000).u32(240000);
  b.u32(14).u32(20).u32(0).u32(16).u32(20);  // the end record
  return b.b;
}

// The order of the steps matters: the pictures are written first, the small ones are then copied
// to their decoders' corpora by reading the folder back, and the conversion seeds are made from
// the folder last, after three larger pictures have joined it.
void Pictures() {
  const std::string c = "images";
  Put(c, "rgb24.bmp", Bmp(5, 3, 24, 0, 40));
  Put(c, "pal8.bmp", Bmp(6, 4, 8, 0, 40));
  Put(c, "pal4.bmp", Bmp(7, 2, 4, 0, 40));
  Put(c, "mono.bmp", Bmp(9, 3, 1, 0, 40));
  Put(c, "rle8.bmp", Bmp(6, 3, 8, 1, 40));
  Put(c, "os2.bmp", Bmp(4, 4, 24, 0, 12));
  Put(c, "fields565.bmp", Bmp(4, 3, 16, 3, 40));
  Put(c, "fields32.bmp", Bmp(3, 2, 32, 3, 40));
  Put(c, "rle4.bmp", Bmp(7, 3, 4, 2, 40));
  Put(c, "os2-pal8.bmp", Bmp(5, 2, 8, 0, 12));
  Put(c, "v5.bmp", Bmp(3, 3, 32, 0, 124));
  Put(c, "rgb.png", Png(6, 4, PNG_COLOR_TYPE_RGB, "Title"));
  Put(c, "rgba.png", Png(5, 5, PNG_COLOR_TYPE_RGB_ALPHA));
  Put(c, "gray.png", Png(7, 3, PNG_COLOR_TYPE_GRAY));
  Put(c, "graya.png", Png(3, 7, PNG_COLOR_TYPE_GRAY_ALPHA, "Comment"));
  Put(c, "palette.png", Png(4, 4, PNG_COLOR_TYPE_PALETTE, 2));
  // The palette has four colours but two alpha values, so the colours after them have no entry of
  // their own.
  fx::PngRecipe paletteAlpha = PngSeed(5, 3, PNG_COLOR_TYPE_PALETTE, 2);
  paletteAlpha.alphas = {0, 128};
  Put(c, "palette-alpha.png", fx::MakePng(paletteAlpha));
  Put(c, "rgba16.png", Png(3, 3, PNG_COLOR_TYPE_RGB_ALPHA, 16));
  Put(c, "gray16.png", Png(4, 2, PNG_COLOR_TYPE_GRAY, 16));
  Put(c, "jfif.jpg", fx::MakeJpeg(JpegSeed(16, 8)));
  fx::JpegRecipe progressive = JpegSeed(9, 17);
  progressive.progressive = true;
  Put(c, "progressive.jpg", fx::MakeJpeg(progressive));
  Put(c, "gray.jpg", fx::MakeJpeg(JpegSeed(8, 8, 1)));
  fx::JpegRecipe cmyk = JpegSeed(8, 8, 4);
  cmyk.jfif = false;
  Put(c, "cmyk.jpg", fx::MakeJpeg(cmyk));
  const Bytes thumbnail = fx::MakeJpeg(JpegSeed(4, 3));
  for (uint16_t orientation : {1, 6, 8}) {
    fx::JpegRecipe exif = JpegSeed(12, 10);
    exif.jfif = false;
    // Only orientation 8 gets a big-endian block, so these three files cover both byte orders.
    exif.markers = {{0xE1, ExifBlock(orientation == 8, orientation, thumbnail)}};
    Put(c, "exif" + std::to_string(orientation) + ".jpg", fx::MakeJpeg(exif));
  }
  fx::JpegRecipe adobe = JpegSeed(8, 8);
  adobe.jfif = false;
  adobe.adobe = true;
  Put(c, "adobe.jpg", fx::MakeJpeg(adobe));
  // The bare block, starting at its "Exif" mark, without a JPEG around it.
  Put("exif", "intel", ExifBlock(false, 3, thumbnail));
  Put("exif", "motorola", ExifBlock(true, 6, thumbnail));
  Put(c, "still87a.gif", Gif(5, 4, 1, false, false));
  Put(c, "transparent.gif", Gif(6, 3, 1, true, true));
  Put(c, "frames.gif", Gif(4, 4, 2, false, true));
  fs::path scratch = g_root / "scratch.tif";
  Put(c, "rgb-lzw.tif", Tiff(scratch, 6, 4, 3, COMPRESSION_LZW, false));
  Put(c, "rgba-none.tif", Tiff(scratch, 3, 5, 4, COMPRESSION_NONE, true));
  Put(c, "gray-deflate.tif", Tiff(scratch, 5, 5, 1, COMPRESSION_ADOBE_DEFLATE, false));
  // Tiles, predictors and JPEG inside TIFF: the libtiff paths that strips of LZW never take.
  auto tiff = [](uint32_t w, uint32_t h, uint16_t compression, uint16_t photometric, uint16_t samples) {
    fx::TiffRecipe r;
    r.width = w;
    r.height = h;
    r.compression = compression;
    r.photometric = photometric;
    r.samples = samples;
    return r;
  };
  {
    // r is changed and written again, so a setting carries over to the following seeds until r =
    // tiff(...) starts afresh. Here 40 x 30 pixels need 3 x 2 tiles of 16 x 16, and those at the
    // right and bottom edges are partly empty.
    fx::TiffRecipe r = tiff(40, 30, COMPRESSION_NONE, PHOTOMETRIC_RGB, 3);
    r.tileWidth = r.tileLength = 16;
    Put(c, "tiles-none.tif", fx::MakeTiff(r));
    r.planar = PLANARCONFIG_SEPARATE;
    r.bigEndian = true;
    Put(c, "tiles-planes.tif", fx::MakeTiff(r));
    r = tiff(20, 18, COMPRESSION_LZW, PHOTOMETRIC_MINISBLACK, 2);
    r.extraSamples = {EXTRASAMPLE_ASSOCALPHA};
    r.tileWidth = r.tileLength = 16;
    r.predictor = PREDICTOR_HORIZONTAL;
    Put(c, "tiles-lzw-predictor.tif", fx::MakeTiff(r));
    r = tiff(24, 20, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_RGB, 3);
    r.bits = 16;
    // Seven rows to a strip divide 20 rows into 7, 7 and 6, so the last strip is short.
    r.rowsPerStrip = 7;
    r.predictor = PREDICTOR_HORIZONTAL;
    Put(c, "strips-deflate-predictor16.tif", fx::MakeTiff(r));
    r = tiff(32, 24, COMPRESSION_JPEG, PHOTOMETRIC_YCBCR, 3);
    r.rowsPerStrip = 16;
    Put(c, "strips-jpeg-ycbcr.tif", fx::MakeTiff(r));
    // Takes back the strip height set for the previous seed, since this one is laid out in tiles.
    r.rowsPerStrip = 0;
    r.tileWidth = r.tileLength = 16;
    Put(c, "tiles-jpeg-ycbcr.tif", fx::MakeTiff(r));
    r = tiff(20, 20, COMPRESSION_JPEG, PHOTOMETRIC_RGB, 3);
    r.tileWidth = r.tileLength = 16;
    r.jpegTablesInTiles = true;
    Put(c, "tiles-jpeg-rgb-own-tables.tif", fx::MakeTiff(r));
    r = tiff(17, 9, COMPRESSION_JPEG, PHOTOMETRIC_MINISBLACK, 1);
    r.bigEndian = true;
    Put(c, "strips-jpeg-grey.tif", fx::MakeTiff(r));
    // Tiles cut by the right edge in the layouts whose last column libtiff's tile loop misplaces.
    r = tiff(41, 20, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 1);
    r.bits = 16;
    // 41 columns leave 9 for the second tile, and a tile of 48 rows is taller than the picture's
    // 20.
    r.tileWidth = 32;
    r.tileLength = 48;
    Put(c, "tiles-deflate-grey16.tif", fx::MakeTiff(r));
    r.compression = COMPRESSION_LZW;
    r.bigEndian = true;
    Put(c, "tiles-lzw-grey16.tif", fx::MakeTiff(r));
    r = tiff(45, 21, COMPRESSION_NONE, PHOTOMETRIC_YCBCR, 3);
    // Each chroma pair covers 4 x 4 pixels. The second tile across holds 45 - 32 = 13 columns,
    // three whole blocks and one column of a fourth.
    r.subsamplingX = r.subsamplingY = 4;
    r.tileWidth = 32;
    r.tileLength = 16;
    Put(c, "tiles-ycbcr44.tif", fx::MakeTiff(r));
    // 4 x 4 YCbCr in strips of 8 rows whose last blocks the right edge cuts.
    r = tiff(43, 21, COMPRESSION_NONE, PHOTOMETRIC_YCBCR, 3);
    r.subsamplingX = r.subsamplingY = 4;
    // 21 rows make strips of 8, 8 and 5, and 43 columns end three pixels into their eleventh
    // block.
    r.rowsPerStrip = 8;
    Put(c, "strips-ycbcr44.tif", fx::MakeTiff(r));
    // A 1 x 1 picture whose tiles, or one strip, are declared far beyond it.
    r = tiff(1, 1, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 1);
    r.bits = 16;
    r.tileWidth = r.tileLength = 16;
    {
      // The picture is first written with honest sizes and its entries are overwritten afterwards,
      // so the file stays tiny. One declared tile of 16384 x 16384 samples at 16 bits would be 512
      // MiB.
      Bytes declared = fx::MakeTiff(r);
      fx::SetTiffEntry(declared, TIFFTAG_TILEWIDTH, 1, 16384);
      fx::SetTiffEntry(declared, TIFFTAG_TILELENGTH, 1, 16384);
      Put(c, "tiles-declared-16384.tif", declared);
      r.tileWidth = r.tileLength = 0;
      declared = fx::MakeTiff(r);
      fx::SetTiffEntry(declared, TIFFTAG_ROWSPERSTRIP, 1, 1000000);
      Put(c, "strip-declared-1000000-rows.tif", declared);
    }
    // Grey with alpha, packed and in planes, at 8 and 16 bits.
    for (uint16_t bits : {8, 16})
      for (uint16_t planar : {PLANARCONFIG_CONTIG, PLANARCONFIG_SEPARATE}) {
        // The recipe starts afresh on every pass, so nothing carries over between the four files,
        // grey8-alpha-packed.tif to grey16-alpha-planes.tif.
        r = tiff(19, 7, COMPRESSION_NONE, PHOTOMETRIC_MINISBLACK, 2);
        r.bits = bits;
        r.planar = planar;
        r.extraSamples = {EXTRASAMPLE_UNASSALPHA};
        r.rowsPerStrip = 4;
        Put(c, "grey" + std::to_string(bits) + "-alpha-" + (planar == PLANARCONFIG_CONTIG ? "packed" : "planes") + ".tif",
            fx::MakeTiff(r));
      }
    r = tiff(20, 18, COMPRESSION_ADOBE_DEFLATE, PHOTOMETRIC_MINISBLACK, 2);
    r.extraSamples = {EXTRASAMPLE_UNASSALPHA};
    r.tileWidth = r.tileLength = 16;
    Put(c, "tiles-deflate-grey-alpha.tif", fx::MakeTiff(r));
  }
  // Headers that lie beyond the first 64 KB, which inspection reads from the file on demand.
  fx::JpegRecipe late = JpegSeed(8, 8);
  // Two comments of 40,000 bytes put the frame beyond byte 65,536; one would not be enough.
  AddComments(late, 2);
  Put(c, "late-frame.jpg", fx::MakeJpeg(late));
  // 160 x 140 x 3 is 67,200 bytes of uncompressed pixels, and libtiff writes the directory behind
  // them when the file is closed, so it falls past the first 64 KB.
  Put(c, "late-directory.tif", Tiff(scratch, 160, 140, 3, COMPRESSION_NONE, false));
  Put(c, "icon.ico", Icon(4, 4));
  Put(c, "placeable.wmf", PlaceableMetafile());
  Put(c, "enhanced.emf", EnhancedMetafile());

  // Each decoder starts from the small files of its own format.
  const std::pair<const char*, const char*> formats[] = {
      {".bmp", "bmp"}, {".jpg", "jpeg"}, {".tif", "tiff"}, {".png", "png"}, {".gif", "gif"}};
  // Icons and metafiles match no extension in the table, and the two late-header files are too
  // large, so these stay in the images corpus. The three pictures made for the conversion further
  // down do not exist yet and are not copied either.
  for (const auto& entry : fs::directory_iterator(g_root / c))
    for (const auto& [extension, corpus] : formats)
      if (entry.path().extension() == extension && entry.file_size() < 8192) {
        fs::create_directories(g_root / corpus);
        // copy_file fails if the target exists, which is one reason why main starts from an
        // emptied folder.
        fs::copy_file(entry.path(), g_root / corpus / entry.path().filename());
      }

  // The conversion takes one byte, the output chosen among those offered and the file's
  // extension (0x50: the type's own), then the file; the larger pictures are shrunk into the
  // JPEG profiles' boxes.
  const std::string conversion = "conversion";
  Put(c, "wide.png", Png(900, 300, PNG_COLOR_TYPE_RGB));
  Put(c, "tall.gif", Gif(200, 700, 1, false, false));
  Put(c, "large-exif6.jpg", [&] {
    fx::JpegRecipe exif = JpegSeed(660, 24);
    exif.jfif = false;
    exif.markers = {{0xE1, ExifBlock(false, 6, thumbnail)}};
    return fx::MakeJpeg(exif);  // turned: 24 x 660, taller than every box
  }());
  // The low four bits count through the outputs and start again after 16 files; files that are
  // skipped do not advance them. The order in which a folder is listed is not specified, so which
  // picture meets which output can differ from one system to another.
  uint8_t choice = 0;
  for (const auto& entry : fs::directory_iterator(g_root / c)) {
    const std::string extension = entry.path().extension().string();
    // Pictures of 16 KB or more are left out, among them the late-header files, and so are the
    // icon and the metafiles.
    if (entry.file_size() >= 16384 || extension == ".ico" || extension == ".wmf" || extension == ".emf") continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::string bytes(1, static_cast<char>(0x50 | (choice++ & 0xF)));
    bytes.append(std::istreambuf_iterator<char>(in), {});
    Put(conversion, entry.path().filename().string(), bytes);
  }
}

// ---- texts ----

void HeaderValues() {
  const std::string c = "dlna_headers";
  // The last three values are three lines each: a transfer mode, a MIME type and a row of
  // hexadecimal digits. The others are a single range or speed, with times given both in seconds
  // and as hours, minutes and seconds.
  const char* values[] = {
      "bytes=0-499",
      "bytes=1000-",
      "npt=0-",
      "npt=10.5-20.250",
      "NPT=0:00:10.5-1:02:03.456",
      "speed=2",
      "speed=-1/2",
      "Streaming\naudio/mpeg\n01700000000000000000000000000000",
      "Interactive\nimage/jpeg\n00f00000000000000000000000000000",
      "Background\nvideo/mp4\n01500000000000000000000000000000",
  };
  int i = 0;
  for (const char* v : values) Put(c, "value" + std::to_string(i++), std::string(v));
}

void UrlTexts() {
  const std::string c = "url_text";
  // The escapes cover a byte that is not UTF-8 (%ff), a zero byte, and characters of two, three
  // and four bytes. Escapes end after two digits, so %ffb is one byte and the letter b.
  const char* values[] = {
      "song%2ewav", "a%ffb%00c", "%e2%82%ac%20x", "caf%c3%a9", "audio/mpeg", "JPEG_SM",
      "text/plain; charset=\"utf-8\"", "%f0%9f%8e%b5",
  };
  int i = 0;
  for (const char* v : values) Put(c, "text" + std::to_string(i++), std::string(v));
  // This seed is raw 16-bit units, while the ones above are bytes.
  Put(c, "units", Utf16Le(u"Mus\u00e9e/\u30c6\\x"));
}

void ResourceUrls() {
  const std::string c = "resource_url";
  // The "t" form names a position in the server's format list; the "d" form spells out the MIME
  // type and may add a profile. A slash inside an id or a MIME type is written %ff:
  // dir%ffb%20c%2emp3 is the id dir/b c.mp3. The last two targets try doubled slashes, leading
  // zeros, capital letters and a negative number.
  const char* values[] = {
      "/0/a/t/3",
      "/0/dir%ffb%20c%2emp3/d/0/audio%ffmpeg/",
      "/0/a/d/1/image%ffjpeg/JPEG%5fSM",
      "http://127.0.0.1:8080/0/a/t/12",
      "/0/M%c3%bcsik%ff%c3%a9t%c3%a9%2emp3/d/1/audio%ffL16;rate=44100;channels=2/LPCM",
      "//00001//a//D//1x//image%ffpng//extra",
      "/-3/a/T/0",
  };
  int i = 0;
  for (const char* v : values) Put(c, "target" + std::to_string(i++), std::string(v));
}

void PlatformTexts() {
  const std::string c = "platform_text";
  // The first two numbers are the smallest signed and the largest unsigned 64-bit values. "-0" has
  // a sign that a bitwise comparison of doubles notices, and the bytes ED A0 80 would encode a
  // lone surrogate, which strict UTF-8 does not allow.
  const char* values[] = {
      "-9223372036854775808", "18446744073709551615", "1e+20", "0.1", "-0", "{02620E04-F6EC-4384-A950-A8E2AE0E7216}",
      "True", "\xc3\xa9t\xc3\xa9 \xf0\x9f\x8e\xb5", "\xed\xa0\x80", "  42  ",
  };
  int i = 0;
  for (const char* v : values) Put(c, "text" + std::to_string(i++), std::string(v));
}

void SectionTexts() {
  const std::string c = "section_text";
  // The second path contains a comma itself, so the first comma in the text is not always the one
  // before the offset. The third has the largest signed 64-bit offset and the largest 32-bit
  // length. The last two lack one or both numbers.
  const std::u16string values[] = {
      u"/media/pictures/holiday.jpg,100,2000",
      u"/media/a,b/c.d,0,0",
      u"x.y,9223372036854775807,4294967295",
      u"/media/plain.jpg",
      u"/media/only.one,5",
  };
  int i = 0;
  for (const auto& v : values) Put(c, "text" + std::to_string(i++), Utf16Le(v));
}

void SessionBodies() {
  const std::string c = "xltp_session";
  const std::string url = "http://127.0.0.1:8080/0/song%2ewav/t/3";
  Put(c, "plain", "Request XLTP/1.0\r\nMethod:InitiateSession\r\nSessionID:00112233445566778899AABBCCDDEEFF\r\n"
                  "StreamingURL:" + url + "\r\n\r\n");
  // The same fields with bare line feeds, names in other cases, blanks and a tab after the colon,
  // and a field of its own at the end. The next seed has a line that is a colon and nothing else.
  Put(c, "spaced", "Request XLTP/1.0\nmethod: InitiateSession\nsessionid:\t0a1b\nStreamingUrl: " + url + "\nExtra:1\n");
  Put(c, "colon", "Request XLTP/1.0\r\nMethod:InitiateSession\r\n:\r\nSessionID:ff\r\nStreamingURL:x\r\n");
}

void HttpRequests() {
  const std::string c = "http_request";
  Put(c, "get-range", "GET /0/pic%2ejpg/t/2?x=1 HTTP/1.1\r\nHost: 127.0.0.1:8080\r\nRange: bytes=0-99\r\n"
                      "transferMode.dlna.org: Interactive\r\n\r\n");
  Put(c, "head-10", "HEAD /0/song%2ewav/d HTTP/1.0\r\nTimeSeekRange.dlna.org: npt=10-\r\n\r\n");
  // The length has to match the body: "Request XLTP/1.0" is 16 bytes.
  Put(c, "post-length", "POST /XLTP.cgi HTTP/1.1\r\nHost: h\r\nContent-Type: application/x-vrbn; charset=UTF-8\r\n"
                        "Content-Length: 16\r\n\r\nRequest XLTP/1.0");
  // Two chunks of 5 and 3 bytes, the second with an extension, then the final chunk of size 0 with
  // a trailer field behind it.
  Put(c, "post-chunked", "POST /XLTP.cgi HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n"
                         "5\r\nhello\r\n3;ext=1\r\nabc\r\n0\r\nTrailer: t\r\n\r\n");
  // Three requests in one input, where the second asks for the connection to be closed while a
  // third already stands behind it.
  Put(c, "pipelined", "GET / HTTP/1.1\r\nHost: a\r\n\r\nGET http://127.0.0.1:8080/b#f HTTP/1.1\r\nHost: b\r\n"
                      "Connection: close\r\n\r\nGET /c HTTP/1.1\r\n\r\n");
  Put(c, "keep-alive-10", "GET /x HTTP/1.0\r\nConnection: keep-alive\r\nHost: [::1]:80\r\n\r\nHEAD /y HTTP/1.0\r\n\r\n");
}

// "target\nmethod\nversion\nname:value..." for the server's whole answer: the ids the fuzz
// program's resolver knows, served directly and in the formats of the server's list.
void ServerRequests() {
  const std::string c = "server_request";
  // The numbers after /t/ are positions in the server's format list. If that list changes its
  // order, these seeds still get written but ask for other formats, so they need to be adapted
  // along with it.
  const std::string requests[] = {
      "/0/a%2ebin/d/0/audio%ffmpeg/\nGET\nHTTP/1.1\nRange:bytes=100-199",
      "/0/a%2ebin/d/0/audio%ffmpeg/\nHEAD\nHTTP/1.0\ntransferMode.dlna.org:Interactive",
      "/0/missing/d/0/audio%ffmpeg/\nGET\nHTTP/1.1",
      "/0/p%2ebmp/t/2\nGET\nHTTP/1.1\ngetcontentFeatures.dlna.org:1",
      "/0/p%2ebmp/t/0\nGET\nHTTP/1.1\nRange:bytes=10-",
      "/0/p%2ebmp/t/10\nGET\nHTTP/1.1\ntransferMode.dlna.org:Interactive",
      "/0/p%2ebmp/t/9\nHEAD\nHTTP/1.1",
      "/0/song/t/6\nGET\nHTTP/1.1\nTimeSeekRange.dlna.org:npt=0.5-1.5\nPlaySpeed.dlna.org:speed=2",
      "/0/song/t/6\nGET\nHTTP/1.0\nTimeSeekRange.dlna.org:npt=0:00:01-",
      "/0/song/t/6\nGET\nHTTP/1.1\nRange:bytes=0-99\nrealTimeInfo.dlna.org:DLNA.ORG_TLAG=*",
      "/0/song/t/7\nGET\nHTTP/1.1\nTimeSeekRange.dlna.org:npt=1-",
      "/0/song/t/8\nGET\nHTTP/1.1\nX-LKMTransactionID:LKMTR-00000000-0000-0000-0000-000000000000",
      "http://127.0.0.1:8080/0/song/t/6\nget\nHTTP/1.1\ntransferMode.dlna.org:Streaming",
  };
  int i = 0;
  for (const std::string& r : requests) Put(c, "request" + std::to_string(i++), r);
}

// Whole connections to the host's HTTP server with the streaming server behind it: the ids
// its resolver knows, several requests to a connection, bodies, refusals.
void HttpConnections() {
  const std::string c = "http_connection";
  // The Host field that HTTP/1.1 demands, put into the requests that are meant to be complete.
  const std::string h = "Host: 127.0.0.1:8080\r\n";
  Put(c, "direct-range-then-head",
      "GET /0/a%2ebin/d/0/audio%ffmpeg/ HTTP/1.1\r\n" + h + "Range: bytes=100-199\r\n\r\n" +
          "HEAD /0/a%2ebin/d/0/audio%ffmpeg/ HTTP/1.1\r\n" + h + "\r\n");
  Put(c, "picture-http10-keep-alive",
      "GET /0/p%2ebmp/t/2 HTTP/1.0\r\nConnection: keep-alive\r\ngetcontentFeatures.dlna.org: 1\r\n\r\n"
      "GET /0/p%2ebmp/t/0 HTTP/1.0\r\nRange: bytes=10-\r\n\r\n");
  Put(c, "stream-time-seek", "GET /0/song/t/6 HTTP/1.1\r\n" + h +
                                 "TimeSeekRange.dlna.org: npt=0.5-1.5\r\nPlaySpeed.dlna.org: speed=2\r\n\r\n"
                                 "GET /0/song/t/6 HTTP/1.1\r\n" + h + "Range: bytes=0-99\r\nConnection: close\r\n\r\n");
  Put(c, "missing-and-protected",
      "GET /0/missing/d/0/audio%ffmpeg/ HTTP/1.1\r\n" + h + "\r\nGET /0/song/t/8 HTTP/1.1\r\n" + h +
          "X-LKMTransactionID: LKMTR-00000000-0000-0000-0000-000000000000\r\n\r\n");
  // The second request begins right after the 16th byte of the first body, with no line break
  // between them, so the server finds it only by counting the declared length.
  Put(c, "session-post",
      "POST /XLTP.cgi HTTP/1.1\r\n" + h + "Content-Length: 16\r\n\r\nRequest XLTP/1.0"
      "POST /XLTP.cgi HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n");
  Put(c, "absolute-target", "GET http://127.0.0.1:8080/0/a%2ebin/d/0/audio%ffmpeg/?x#f HTTP/1.1\r\n" + h + "\r\n");
  Put(c, "unknown-method-then-get", "PUT /0/a%2ebin/d/0/audio%ffmpeg/ HTTP/1.1\r\n" + h + "Content-Length: 3\r\n\r\nabc"
                                    "GET /0/a%2ebin/d/0/audio%ffmpeg/ HTTP/1.1\r\n" + h + "\r\n");
  // Announces 2,000,000 bytes and sends three.
  Put(c, "body-over-the-bound", "POST /XLTP.cgi HTTP/1.1\r\n" + h + "Content-Length: 2000000\r\n\r\nabc");
  Put(c, "bad-request-line", "GET\r\n\r\n");
  Put(c, "http12-then-head", "GET /0/a%2ebin/d/0/audio%ffmpeg/ HTTP/1.2\r\n" + h + "\r\n" +
                                 "HEAD /0/a%2ebin/d/0/audio%ffmpeg/ HTTP/1.5\r\n" + h + "\r\n");
  Put(c, "codings-and-line-ends",
      "POST /XLTP.cgi HTTP/1.1\r\n" + h + "Transfer-Encoding: gzip, chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n"
      "POST /XLTP.cgi HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n5\nhello\n0\n\n");
  // Each refused, and the request behind it never answered.
  const std::string behind = "GET /0/a%2ebin/d/0/audio%ffmpeg/ HTTP/1.1\r\n" + h + "\r\n";
  Put(c, "http10-chunked-kept-alive",
      "POST /XLTP.cgi HTTP/1.0\r\n" + h + "Connection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n"
      "5\r\nhello\r\n0\r\n\r\n" + behind);
  // If the bare line feed ended the size line, the five bytes after it, a 0 and two line ends,
  // would be the chunk's data. If the quoted text is read to its closing quote, the whole GET
  // belongs to the extension.
  Put(c, "line-feed-in-a-quoted-extension",
      "POST /XLTP.cgi HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n5;a=\"x\n0\r\n\r\n" + behind +
          "\"\r\nhello\r\n0\r\n\r\n");
  // The coding stands on a continuation line that starts with a blank, so a reader that takes
  // header lines one by one sees an empty Transfer-Encoding.
  Put(c, "folded-framing",
      "POST /XLTP.cgi HTTP/1.1\r\n" + h + "Transfer-Encoding:\r\n chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n" + behind);
  Put(c, "http2-version", "GET /0/a%2ebin/d/0/audio%ffmpeg/ HTTP/2.0\r\n" + h + "\r\n" + behind);
  Put(c, "http11-without-host", "GET /0/a%2ebin/d/0/audio%ffmpeg/ HTTP/1.1\r\n\r\n" + behind + behind);
  // The quote before the line end is escaped by a backslash, so the quoted text never closes on
  // that line.
  Put(c, "quoted-extension-not-closed",
      "POST /XLTP.cgi HTTP/1.1\r\n" + h + "Transfer-Encoding: chunked\r\n\r\n5;a=\"x\\\"\r\nhello\r\n0\r\n\r\n" +
          behind);
}

void VersionResources() {
  const std::string c = "version_resource";
  const compat::VersionString strings[] = {{u"FileVersion", u"9.5.1.2"}, {u"ProductName", u"Seed"}};
  compat::VersionResource r;
  r.fileVersion = compat::PackVersion(9, 5, 1, 2);
  r.fileType = 2;
  r.strings = strings;
  std::vector<uint8_t> blob = compat::BuildVersionBlob(r);
  std::string block(blob.begin(), blob.end());
  // First byte even: the block is wrapped in a file by the program; odd: a whole file.
  Put(c, "block", std::string(1, '\0') + block);
  std::vector<uint8_t> elf = fuzz::ElfWithSection(".haulserv_version", block);
  Put(c, "file", std::string(1, '\1') + std::string(elf.begin(), elf.end()));
  // The remaining fields keep their values, so this block differs from the first only in having no
  // strings.
  r.strings = {};
  std::vector<uint8_t> bare = compat::BuildVersionBlob(r);
  // The zero byte is made with a count because the literal "\0" would be taken as an empty text
  // and add nothing.
  Put(c, "no-strings", std::string(1, '\0') + std::string(bare.begin(), bare.end()));
}

void LogConfigurations() {
  const std::string c = "log_configuration";
  // The second filter has a blank before its lower bound and an upper bound that does not fit 32
  // bits.
  Put(c, "file", R"(<?xml version="1.0" encoding="UTF-8"?>
<CONFIG>
  <FACTORY name="IOutputLogSystemFactory" class="vnLogSys::File::COutputLogSystemFactory" autoflush="true"
           location="logs"/>
  <FILTERLIST>
    <FILTER subject="Default" minLevel="0" maxLevel="4"/>
    <FILTER subject="Other" minLevel=" -3" maxLevel="99999999999"/>
  </FILTERLIST>
</CONFIG>
)");
  // Two filters share the subject "Default" and split its levels, 1 alone and 2 to 4, under a root
  // element with a different name.
  Put(c, "debugger", "<root><!-- ods --><FACTORY name=\"IOutputLogSystemFactory\" "
                     "class=\"vnLogSys::Ods::COutputLogSystemFactory\"/><FILTERLIST><FILTER subject=\"Default\" "
                     "minLevel=\"1\" maxLevel=\"1\"/><FILTER subject=\"Default\" minLevel=\"2\" "
                     "maxLevel=\"4\"/></FILTERLIST></root>");
  // The FILTER inside the CDATA section is text and not an element. The subject has an accented
  // letter written as a character reference, the lower level has a plus sign and no upper one, and
  // the factory has no attributes.
  Put(c, "texts", "<?pi x?><r a='&amp;&#x41;'><![CDATA[<FILTER/>]]>text<FILTERLIST>\n<FILTER subject='D&#233;faut' "
                  "minLevel='+4'/>\n<NOTFILTER/></FILTERLIST><FACTORY/></r>");
}

// ---- writers' output ----

void RegistryStores() {
  using namespace compat::reg;
  const std::string c = "registry";
  Tree empty;
  Put(c, "empty", SerializeStore(empty));

  Tree tree;
  Key& software = *tree.RootKey(Root::LocalMachine).AddSubKey(u"SOFTWARE");
  Key& app = *software.AddSubKey(u"Haulserv [test]");
  // Turns a text into the bytes of a registry string: 16-bit units, low byte first, with the
  // ending NUL included. "one" becomes 8 bytes. The text is taken by value because the NUL is
  // added to it.
  auto wide = [](std::u16string s) {
    Bytes b;
    s.push_back(0);
    for (char16_t ch : s) b.insert(b.end(), {uint8_t(ch), uint8_t(ch >> 8)});
    return b;
  };
  // The second argument is the registry's type number: 1 a string, 2 a string with variables to
  // expand, 3 binary, 4 a 32-bit and 11 a 64-bit number, 7 a list of strings. An empty name is the
  // key's default value.
  app.SetValue(u"", 1, wide(u"default value"));
  app.SetValue(u"Count", 4, {0x2a, 0, 0, 0});
  // Eight bytes, low first: 0x10000002A, which is 4294967338 and needs more than 32 bits.
  app.SetValue(u"Big", 11, {0x2a, 0, 0, 0, 1, 0, 0, 0});
  app.SetValue(u"Path", 2, wide(u"%HOME%/x"));
  Bytes multi = wide(u"one");
  Bytes two = wide(u"two");
  multi.insert(multi.end(), two.begin(), two.end());
  // A list ends with one more NUL after the NUL of its last string, so this one is 8 + 8 + 2 = 18
  // bytes.
  multi.insert(multi.end(), {0, 0});
  app.SetValue(u"List", 7, multi);
  app.SetValue(u"Blob", 3, {0x00, 0xff, 0x7f});
  // A string of three bytes, one and a half units, so it cannot be shown as text without losing
  // its last byte. The next value has a type outside the standard ones and no data.
  app.SetValue(u"Odd", 1, {0x41, 0x00, 0x42});
  app.SetValue(u"Own", 12345, {});
  // The name is full of characters a text format may use for itself, and the value has a line
  // break and a lone surrogate; both have to come back unchanged from the store.
  app.SetValue(u"=\"odd,name\"@", 1, wide(u"line\nbreak \xd800 lone"));
  tree.RootKey(Root::ClassesRoot).AddSubKey(u"CLSID")->AddSubKey(u"{6B1D1D1E-3C0A-4E51-9F3B-2A7C5D9E0F11}");
  tree.RootKey(Root::CurrentUser).AddSubKey(u"\u00c9t\u00e9");
  Put(c, "values", SerializeStore(tree));
}

// A switch byte (bit 0: swap a folder before the open; bit 1: 16-bit units), then an id of
// the folder the resolver program builds.
void FolderIds() {
  const std::string c = "folder_ids";
  const char* ids[] = {"a.wav",        "sub/b.jpg",         "sub/deeper/c.png", "link_in.wav", "dir_in/b.jpg",
                       "link_out.wav", "dir_out/secret.wav", "abs_out.wav",      "sub/up.wav",  "sub/parent/a.wav",
                       "loop",         "dangling.wav",      "swap/f.wav",       ".hidden.wav", "../outside/f.wav",
                       "sub/../a.wav", "/etc/passwd",        "empty.wav"};
  int i = 0;
  for (const char* id : ids) {
    // Every id is written twice, without and with the swap, so even numbers have the switch off
    // and odd ones have it on: swap/f.wav, the thirteenth id, becomes id24 and id25.
    for (char flags : {'\0', '\1'}) Put(c, "id" + std::to_string(i++), std::string(1, flags) + id);
  }
  std::u16string wide = u"sub/b.jpg";
  // The byte 2 sets the bit for 16-bit units; the 3 on the next line sets the swap bit as well.
  Put(c, "units", "\2" + Utf16Le(wide));
  Put(c, "units-swapped", "\3" + Utf16Le(u"swap/f.wav"));
}

void Streams() {
  const std::string c = "stream_memory";
  // A script: its length, the operations, then the stream (see the program).
  auto script = [](std::initializer_list<uint8_t> ops, TStreamMemory& s) {
    Bytes b;
    // The count has to fit the one byte in front, so a script can hold at most 255 operations.
    b.push_back(static_cast<uint8_t>(ops.size()));
    b.insert(b.end(), ops);
    b.insert(b.end(), s.GetData(), s.GetData() + s.GetSize());
    return b;
  };
  const std::string text = "the quick brown fox jumps over the lazy dog, again and again and again";

  TStreamMemory nested;
  // Begin and End calls nest, the inner chunk and the compressed block being closed before the
  // outer chunk. The script below reads the parts back in the order in which they are written
  // here.
  nested.BeginChunk(0x46524D31);
  nested.WriteUInt32(7);
  nested.BeginChunk(0x54584554);
  nested.WriteWStringPrefixed(u"caption");
  nested.EndChunk();
  nested.BeginCompress();
  nested.WriteCompress(text.data(), static_cast<DWORD>(text.size()));
  nested.EndCompress();
  nested.EndChunk();
  // ReadChunk, u32, ReadChunk, string, SkipChunk, BeginDecompress, ReadCompress, End, Close
  Put(c, "nested", script({0x00, 0x0C, 0x00, 0x09, 0x01, 0x03, 0x24, 0x05, 0x02}, nested));

  TStreamMemory blocks;
  // The first block holds the text once and the second twice, so the two differ in length.
  for (int i = 0; i < 2; ++i) {
    blocks.BeginCompress();
    for (int k = 0; k <= i; ++k) blocks.WriteCompress(text.data(), static_cast<DWORD>(text.size()));
    blocks.EndCompress();
  }
  // DecompressTo twice; then from the start: Begin, ReadCompressTo, Abort.
  Put(c, "blocks", script({0x07, 0x07, 0x0A, 0x03, 0x18, 0x06}, blocks));

  // A compressed block that is opened and closed with nothing in it.
  TStreamMemory empty;
  empty.BeginCompress();
  empty.EndCompress();
  Put(c, "empty-block", script({0x03, 0x04, 0x05}, empty));
}

// WAV files as the host's transcoder reads them: plain and extensible 16-bit PCM, with the
// chunk layouts recorders write. The first byte is how much longer the file claims to be.
void WavHeaders() {
  const std::string c = "wav_header";
  using haulhost::test::MakeWav;
  using haulhost::test::WavRecipe;
  WavRecipe mono;
  mono.channels = 1;
  mono.rate = 48000;
  WavRecipe extensible;
  extensible.format = 0xFFFE;
  WavRecipe listFirst;
  // The chunk's length is 3, which is odd, so a padding byte follows that the length does not
  // count. The explicit 12 is needed because the text contains zero bytes and would otherwise end
  // at the first.
  listFirst.extraChunk = std::string("LIST\x03\0\0\0abc\0", 12);
  WavRecipe longData;
  // The header claims 100,000 bytes of data, far more than the loop below has MakeWav put in.
  longData.declaredData = 100000;
  // A copy of the extensible layout in which the first byte of the sub-format is 3, floating
  // point, instead of the 1 that stands for PCM.
  WavRecipe floats = extensible;
  floats.subFormat[0] = 3;
  const std::pair<const char*, WavRecipe> recipes[] = {
      {"stereo", WavRecipe{}}, {"mono-48k", mono},  {"extensible", extensible},
      {"list-first", listFirst}, {"long-data", longData}, {"extensible-float", floats},
  };
  for (const auto& [name, recipe] : recipes) Put(c, name, std::string(1, '\0') + MakeWav(recipe, 8));
  Put(c, "shrunk", std::string(1, '\x02') + MakeWav(WavRecipe{}, 8));
}

// Requests for the LPCM form of a WAV file: the request lines, an empty line, the file.
void LpcmRequests() {
  const std::string c = "lpcm_request";
  using haulhost::test::MakeWav;
  using haulhost::test::WavRecipe;
  // 25 ms of stereo at 44.1 kHz, and of mono at 48 kHz in the extensible layout.
  const std::string stereo = MakeWav(WavRecipe{}, 2205);
  WavRecipe monoRecipe;
  monoRecipe.format = 0xFFFE;
  monoRecipe.channels = 1;
  monoRecipe.rate = 48000;
  monoRecipe.channelMask = 4;
  const std::string mono = MakeWav(monoRecipe, 1200);
  // In "range-odd" bytes 1 and 2 belong to two different 16-bit samples, so the answer has to
  // start and stop in the middle of a byte-swapped pair. The suffix asks for the last 50 bytes,
  // and "ranges" for two stretches at once.
  const std::pair<const char*, std::string> requests[] = {
      {"whole", ""},
      {"range", "Range:bytes=100-199"},
      {"range-odd", "Range:bytes=1-2"},
      {"range-open", "Range:bytes=4000-"},
      {"range-suffix", "Range:bytes=-50"},
      {"ranges", "Range:bytes=0-9,20-29"},
      {"range-head", "HEAD\nRange:bytes=10-19"},
      {"time", "TimeSeekRange.dlna.org:npt=0.005-0.010"},
      {"time-open", "TimeSeekRange.dlna.org:npt=0.01-"},
      {"time-clock", "HTTP/1.0\nTimeSeekRange.dlna.org:npt=0:00:00.001-0:00:00.024"},
      {"time-speed", "TimeSeekRange.dlna.org:npt=0-\nPlaySpeed.dlna.org:speed=1"},
      {"time-features", "TimeSeekRange.dlna.org:npt=0.02-\ngetcontentFeatures.dlna.org:1"},
  };
  for (const auto& [name, lines] : requests) {
    // The program splits its input at the first empty line, so the request lines must not contain
    // one; the WAV may. For "whole" the input starts with the two line feeds, which leaves an
    // empty request part.
    Put(c, name, lines + "\n\n" + stereo);
    Put(c, std::string(name) + "-mono", lines + "\n\n" + mono);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT-FOLDER\n", argv[0]);
    return 2;
  }
  // The folder named here is deleted with all its contents on the next line, so it has to be one
  // that holds nothing but seeds.
  g_root = argv[1];
  fs::remove_all(g_root);  // no seed of an earlier version stays behind
  fs::create_directories(g_root);
  // The generators write to separate corpora and may run in any order among themselves; g_root has
  // to be set and the folder made before the first.
  Pictures();
  HeaderValues();
  UrlTexts();
  ResourceUrls();
  SectionTexts();
  PlatformTexts();
  SessionBodies();
  LogConfigurations();
  HttpRequests();
  ServerRequests();
  HttpConnections();
  VersionResources();
  RegistryStores();
  Streams();
  FolderIds();
  WavHeaders();
  LpcmRequests();
  return 0;
}
