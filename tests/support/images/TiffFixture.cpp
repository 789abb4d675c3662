/*
 * Writes TIFFs through libtiff into a growing memory buffer, and patches directory entries in
 * finished files. OpenTiffForWriting connects libtiff to a TiffMemoryFile through the Sink
 * callbacks, which share its bytes and position. MakeTiff sets the tags, asks Block for the
 * samples of each strip or tile, writes them plane by plane and ends with the directory.
 * SetTiffEntry works on the bytes alone, without libtiff, to give an entry a count and value that
 * the encoder would not have written.
 */
#include "tests/support/images/TiffFixture.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <stdexcept>

namespace haulserv::fixture {
namespace {

using Sink = TiffMemoryFile;

Sink* SinkOf(thandle_t h) { return static_cast<Sink*>(h); }

tmsize_t SinkRead(thandle_t h, void* buffer, tmsize_t size) {
  Sink* s = SinkOf(h);
  // At or past the end a read gives 0 bytes, and one that crosses the end is cut short.
  if (size <= 0 || s->position >= s->bytes.size()) return 0;
  const uint64_t n = std::min<uint64_t>(uint64_t(size), s->bytes.size() - s->position);
  std::memcpy(buffer, s->bytes.data() + s->position, n);
  s->position += n;
  return tmsize_t(n);
}
tmsize_t SinkWrite(thandle_t h, void* buffer, tmsize_t size) {
  Sink* s = SinkOf(h);
  if (size <= 0) return 0;
  // libtiff may seek past the end before it writes; resize fills such a gap with zeros. Writes
  // inside the existing bytes overwrite them, as when an offset is filled in later.
  if (s->bytes.size() < s->position + uint64_t(size)) s->bytes.resize(s->position + uint64_t(size));
  std::memcpy(s->bytes.data() + s->position, buffer, size_t(size));
  s->position += uint64_t(size);
  return size;
}
// toff_t is unsigned, so a negative offset arrives as a huge number and the addition wraps round
// to the right place: -8 from position 20 gives 12.
toff_t SinkSeek(thandle_t h, toff_t offset, int whence) {
  Sink* s = SinkOf(h);
  if (whence == SEEK_SET) s->position = offset;
  if (whence == SEEK_CUR) s->position += offset;
  if (whence == SEEK_END) s->position = s->bytes.size() + offset;
  return s->position;
}
int SinkClose(thandle_t) { return 0; }
toff_t SinkSize(thandle_t h) { return SinkOf(h)->bytes.size(); }
// Returning 0 says that the file cannot be mapped, so libtiff goes through the read callback.
int SinkMap(thandle_t, void**, toff_t*) { return 0; }
void SinkUnmap(thandle_t, void*, toff_t) {}
// Returning 1 marks the message as handled, which keeps libtiff from passing it on to its global
// handler.
int SinkQuiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Does not return. Closing may still write through the callbacks, so the sink must be alive at
// this point.
void Fail(TIFF* tif, const char* what) {
  if (tif) TIFFClose(tif);
  throw std::runtime_error(std::string("libtiff refused the recipe: ") + what);
}

// The samples of a block of pixels, as libtiff takes them for one strip or tile: all samples
// of a pixel together, or only sample `plane`.
Bytes Block(const TiffRecipe& r, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, int plane, int inputSamples) {
  // Uncompressed YCbCr as libtiff lays it out: blocks of the subsampling's Y, then Cb, Cr.
  if (r.photometric == PHOTOMETRIC_YCBCR && r.compression != COMPRESSION_JPEG && plane < 0 && r.bits == 8) {
    // Each block holds sx * sy luma samples and one Cb and Cr, taken from its top-left pixel
    // rather than averaged. With 2 x 2 subsampling, a 4 x 3 strip has 2 x 2 blocks of 6 bytes, 24
    // in all.
    Bytes out;
    // Blocks can reach over the right and lower edges of the picture; samples out there are 0 and
    // the recipe's callback is not asked for them.
    auto at = [&](uint32_t px, uint32_t py, int sample) {
      return uint8_t(px < r.width && py < r.height ? r.value(px, py, sample) : 0);
    };
    const uint32_t sx = r.subsamplingX, sy = r.subsamplingY;
    for (uint32_t y = 0; y < h; y += sy)
      for (uint32_t x = 0; x < w; x += sx) {
        const uint32_t px = x0 + x, py = y0 + y;
        for (uint32_t dy = 0; dy < sy; ++dy)
          for (uint32_t dx = 0; dx < sx; ++dx) out.push_back(at(px + dx, py + dy, 0));
        out.push_back(at(px, py, 1));
        out.push_back(at(px, py, 2));
      }
    return out;
  }
  const int perPixel = plane < 0 ? inputSamples : 1;
  // Each row starts on a new byte: 5 pixels of 3 samples at 4 bits are 60 bits, so 8 bytes.
  const uint64_t rowBits = uint64_t(w) * perPixel * r.bits;
  const size_t rowBytes = size_t((rowBits + 7) / 8);
  Bytes out(rowBytes * h, 0);
  for (uint32_t y = 0; y < h; ++y)
    for (uint32_t x = 0; x < w; ++x)
      for (int k = 0; k < perPixel; ++k) {
        const uint32_t px = x0 + x, py = y0 + y;
        const int sample = plane < 0 ? k : plane;
        const unsigned v = (px < r.width && py < r.height) ? r.value(px, py, sample) : 0;
        uint8_t* row = out.data() + rowBytes * y;
        const uint64_t index = uint64_t(x) * perPixel + k;
        if (r.bits == 16) {
          // Repeating the 8-bit value spreads it over the full range: 0xFF becomes 0xFFFF and 0x80
          // becomes 0x8080. It is stored in the machine's byte order, and libtiff swaps it if the
          // file's differs.
          const uint16_t wide = uint16_t(v << 8 | (v & 0xFF));
          std::memcpy(row + 2 * index, &wide, 2);
        } else if (r.bits == 8) {
          row[index] = uint8_t(v);
        } else {
          const uint64_t bit = index * r.bits;
          // Works for 1, 2 or 4 bits, which do not straddle bytes. At 4 bits, sample 0 is shifted
          // by 4 and sample 1 by 0, so the first lands in the high half.
          const unsigned shift = unsigned(8 - r.bits - bit % 8);
          row[bit / 8] |= uint8_t((v & ((1u << r.bits) - 1)) << shift);
        }
      }
  return out;
}

}  // namespace

TIFF* OpenTiffForWriting(TiffMemoryFile& file, bool bigEndian, bool quiet) {
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return nullptr;
  if (quiet) {
    // These handlers belong to this one handle, so other TIFFs keep their messages.
    TIFFOpenOptionsSetErrorHandlerExtR(options, SinkQuiet, nullptr);
    TIFFOpenOptionsSetWarningHandlerExtR(options, SinkQuiet, nullptr);
  }
  // The handle keeps the address of file, which must therefore outlive it. In the mode, "b" and
  // "l" set the byte order, big or little endian.
  TIFF* tif = TIFFClientOpenExt("memory", bigEndian ? "wb" : "wl", &file, SinkRead, SinkWrite, SinkSeek, SinkClose,
                                SinkSize, SinkMap, SinkUnmap, options);
  TIFFOpenOptionsFree(options);
  return tif;
}

Bytes MakeTiff(const TiffRecipe& r) {
  Sink sink;
  TIFF* tif = OpenTiffForWriting(sink, r.bigEndian);
  if (!tif) Fail(nullptr, "open");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, r.width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, r.height);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, r.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, r.samples);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, r.planar);
  // Comes before the predictor and JPEG settings, because libtiff knows those tags only once the
  // codec is chosen. It fails when libtiff was built without that codec.
  if (!TIFFSetField(tif, TIFFTAG_COMPRESSION, r.compression)) Fail(tif, "compression");
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, r.photometric);
  if (r.orientation) TIFFSetField(tif, TIFFTAG_ORIENTATION, r.orientation);
  const bool tiled = r.tileWidth && r.tileLength;
  if (tiled) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, r.tileWidth);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, r.tileLength);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, r.rowsPerStrip ? r.rowsPerStrip : r.height);
  }
  if (r.predictor) TIFFSetField(tif, TIFFTAG_PREDICTOR, r.predictor);
  // 2 x 2 is TIFF's default subsampling, so the tag is set only for other values.
  if (r.photometric == PHOTOMETRIC_YCBCR && (r.subsamplingX != 2 || r.subsamplingY != 2))
    TIFFSetField(tif, TIFFTAG_YCBCRSUBSAMPLING, r.subsamplingX, r.subsamplingY);
  if (r.compression == COMPRESSION_JPEG) {
    TIFFSetField(tif, TIFFTAG_JPEGQUALITY, r.jpegQuality);
    // libtiff then takes RGB and converts to YCbCr itself, which is why inputSamples is 3 in that
    // case.
    if (r.photometric == PHOTOMETRIC_YCBCR) TIFFSetField(tif, TIFFTAG_JPEGCOLORMODE, JPEGCOLORMODE_RGB);
    if (r.jpegTablesInTiles) TIFFSetField(tif, TIFFTAG_JPEGTABLESMODE, 0);
  }
  if (!r.extraSamples.empty())
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, uint16_t(r.extraSamples.size()), r.extraSamples.data());
  if (!r.colourMap.empty()) {
    // The map is three runs of equal length, red, green, blue: for 1 bit, 6 entries give n = 2.
    const size_t n = r.colourMap.size() / 3;
    TIFFSetField(tif, TIFFTAG_COLORMAP, r.colourMap.data(), r.colourMap.data() + n, r.colourMap.data() + 2 * n);
  }
  const bool separate = r.planar == PLANARCONFIG_SEPARATE;
  const int inputSamples = r.photometric == PHOTOMETRIC_YCBCR && r.compression == COMPRESSION_JPEG ? 3 : r.samples;
  const int planes = separate ? r.samples : 1;
  const uint32_t pieceWidth = tiled ? r.tileWidth : r.width;
  const uint32_t pieceLength = tiled ? r.tileLength : (r.rowsPerStrip ? r.rowsPerStrip : r.height);
  for (int plane = 0; plane < planes; ++plane)
    for (uint32_t y = 0; y < r.height; y += pieceLength)
      for (uint32_t x = 0; x < r.width; x += pieceWidth) {
        // The last strip holds just the rows that remain, so a height of 10 with 4 rows per strip
        // gives 4, 4 and 2. Tiles keep their full size, and Block pads them with zeros.
        const uint32_t rows = tiled ? pieceLength : std::min(pieceLength, r.height - y);
        Bytes block = Block(r, x, y, pieceWidth, rows, separate ? plane : -1, inputSamples);
        const tmsize_t n = tmsize_t(block.size());
        const tmsize_t written =
            tiled ? TIFFWriteEncodedTile(tif, TIFFComputeTile(tif, x, y, 0, uint16_t(plane)), block.data(), n)
                  : TIFFWriteEncodedStrip(tif, TIFFComputeStrip(tif, y, uint16_t(plane)), block.data(), n);
        if (written < 0) Fail(tif, "pixels");
      }
  // TIFFClose returns no result, so the directory is written explicitly to catch a failure.
  if (!TIFFWriteDirectory(tif)) Fail(tif, "directory");
  TIFFClose(tif);
  return std::move(sink.bytes);
}

bool SetTiffEntry(Bytes& file, uint16_t tag, uint32_t count, uint32_t value) {
  if (file.size() < 8) return false;
  const bool big = file[0] == 'M';
  // Reads n bytes in the file's own order: in a big-endian file, 01 2C gives 0x2C | 0x01 << 8 =
  // 300. at() throws std::out_of_range if an offset leads outside the file.
  auto get = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(file.at(at + (big ? n - 1 - i : i))) << (8 * i);
    return v;
  };
  auto put = [&](size_t at, int n, uint32_t v) {
    for (int i = 0; i < n; ++i) file.at(at + (big ? n - 1 - i : i)) = uint8_t(v >> (8 * i));
  };
  const uint32_t ifd = get(4, 4);
  const uint32_t entries = get(ifd, 2);
  bool found = false;
  for (uint32_t i = 0; i < entries; ++i) {
    // Entries follow a 2-byte count and take 12 bytes each: tag, type, count, value. With the
    // directory at 8, entry 1 starts at 22.
    const size_t entry = ifd + 2 + 12 * size_t(i);
    if (get(entry, 2) != tag) continue;
    found = true;
    put(entry + 4, 4, count);
    const uint32_t type = get(entry + 2, 2);
    // Type 3 is SHORT, and up to two fit in the field. In a big-endian file a 4-byte write of 7
    // would put 00 00 first, and a reader would see 0. Otherwise the field is written as one
    // 32-bit number, whether it serves as a value or as an offset.
    if (type == 3 && count <= 2) {
      put(entry + 8, 2, value);
      put(entry + 10, 2, 0);
    } else {
      put(entry + 8, 4, value);
    }
  }
  return found;
}

}  // namespace haulserv::fixture
