#include "imagelib/formats/TImageTIFF.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/base/utf.h"
#include "compat/gdiplus/tiff_reading.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/core/DecodeScratch.h"
#include "imagelib/core/TImageShortage.h"
#include "imagelib/formats/TiffGlue.h"

namespace {

struct TextTag {
  ttag_t tag;
  const char16_t* key;
};

constexpr TextTag kTextTags[] = {
    {TIFFTAG_DATETIME, u"date_time"},     {TIFFTAG_MAKE, u"maker"},
    {TIFFTAG_MODEL, u"model"},            {TIFFTAG_SOFTWARE, u"software"},
    {TIFFTAG_COPYRIGHT, u"copyright"},    {TIFFTAG_DOCUMENTNAME, u"document_name"},
    {TIFFTAG_IMAGEDESCRIPTION, u"description"}, {TIFFTAG_ARTIST, u"artist"},
};

// Opens the memory and reads the first directory's width and length; a file without
// either is no picture, and gives null.
TiffPtr OpenWithSize(TiffClient& client, const void* bytes, size_t size, uint32_t* width, uint32_t* height) {
  TiffPtr tif(OpenTiffOnMemory(client, bytes, size));
  if (tif && (TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, width) != 1 ||
              TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, height) != 1))
    tif.reset();
  return tif;
}

// DotRange maps `low` to 0 and `high` to 255.
uint8_t ApplyDotRange(uint8_t v, int low, int high) {
  const int mapped = 255 + (int{v} + low - 255) * 255 / (high - low);
  return static_cast<uint8_t>(mapped <= 0 ? 0 : mapped > 255 ? 255 : mapped);
}

// Whether the pixels libtiff's RGBA reader makes carry alpha, as the header inspection says.
bool HasAlphaSample(TIFF* tif) {
  const compat::gdiplus::TiffRgbaReader reader(tif);
  return reader.begun() && compat::gdiplus::TiffReaderKeepsAlpha(reader.image());
}

}  // namespace

bool TImageTIFF::IsSignature(const void* bytes, size_t size) {
  const auto* p = static_cast<const uint8_t*>(bytes);
  if (!p || size <= 4) return false;
  return (p[0] == 'I' && p[1] == 'I' && p[2] == 0x2A && p[3] == 0) ||
         (p[0] == 'M' && p[1] == 'M' && p[2] == 0 && p[3] == 0x2A);
}

const char16_t* TImageTIFF::GetExtension(int index) {
  switch (index) {
    case 0: return u"tif";
    case 1: return u"tiff";
    default: return nullptr;
  }
}

void TImageTIFF::ReadTagProperties(TIFF* tif) {
  for (const TextTag& t : kTextTags) {
    char* text = nullptr;
    if (TIFFGetField(tif, t.tag, &text) == 1 && text)
      SetPropertyString(t.key, compat::Utf8ToUtf16Lossy(text).c_str());
  }
}

namespace {

// The bound on libtiff's strip or tile buffer that the header inspection applies too, so that
// what it lists is what is decoded.
constexpr uint64_t kMaxReadBuffer = compat::gdiplus::kTiffMostReadBuffer;

bool IsReadBufferAllowed(TIFF* tif) { return compat::gdiplus::TiffReadBufferAllowed(tif); }

// The flips that bring the file's rows, in its own orientation, to rows from the bottom left,
// as the RGBA reader works them out for that request.
struct Flips {
  bool vertical = false, horizontal = false;
};

Flips FlipsToBottomLeft(uint16_t orientation) {
  switch (orientation) {
    case ORIENTATION_TOPRIGHT:
    case ORIENTATION_RIGHTTOP: return {true, true};
    case ORIENTATION_BOTRIGHT:
    case ORIENTATION_RIGHTBOT: return {false, true};
    case ORIENTATION_BOTLEFT:
    case ORIENTATION_LEFTBOT: return {false, false};
    default: return {true, false};  // from the top left
  }
}

bool IsGrey(uint16_t photometric) {
  return photometric == PHOTOMETRIC_MINISWHITE || photometric == PHOTOMETRIC_MINISBLACK;
}

// libtiff's put routine for packed grey with alpha hands out the colours as they are stored,
// multiplied by their alpha or not, and its 16-bit grey routine drops the alpha; in separate
// planes both come multiplied, as in every other layout. This one puts packed grey so. The
// grey is looked up as libtiff's grey routines look it up (16 bits by the high byte), so that
// opaque pixels stay as they were.
void PutGreyWithAlpha(TIFFRGBAImage* img, uint32_t* to, uint32_t, uint32_t, uint32_t w, uint32_t h, int32_t fromskew,
                      int32_t toskew, unsigned char* from) {
  const size_t sampleBytes = img->bitspersample / 8;
  const size_t pixelBytes = sampleBytes * img->samplesperpixel;
  const bool multiply = img->alpha == EXTRASAMPLE_UNASSALPHA;
  auto sample = [sampleBytes](const unsigned char* p) -> uint32_t {
    if (sampleBytes == 1) return *p;
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
  };
  for (; h > 0; --h) {
    for (uint32_t x = w; x > 0; --x, from += pixelBytes) {
      const uint32_t grey = sample(from), alpha = sample(from + sampleBytes);
      const uint32_t a = sampleBytes == 1 ? alpha : (alpha + 128) / 257;
      uint32_t v = img->BWmap[sampleBytes == 1 ? grey : grey >> 8][0] & 0xFF;
      if (multiply) v = (v * a + 127) / 255;
      *to++ = v | v << 8 | v << 16 | a << 24;
    }
    to += toskew;
    // The rest of a tile's row, skipped by samples.
    from += static_cast<ptrdiff_t>(fromskew) * static_cast<ptrdiff_t>(pixelBytes);
  }
}

// Where the put routines' pixels go: the bitmap's rows, the file's rows turned as the RGBA
// reader turns them for rows from the bottom left, with the DotRange applied.
struct PixelSink {
  TImage* image;
  uint32_t width, height;
  int bytesPerPixel;
  Flips flips;
  bool dotRange;
  int low, high;

  void Put(const uint32_t* from, uint32_t fileRow, uint32_t col, uint32_t cols) const {
    uint8_t* line = image->GetScanline(static_cast<int32_t>(flips.vertical ? fileRow : height - 1 - fileRow));
    for (uint32_t j = 0; j < cols; ++j) {
      const uint32_t x = flips.horizontal ? width - 1 - (col + j) : col + j;
      uint8_t* dst = line + size_t{x} * static_cast<size_t>(bytesPerPixel);
      uint8_t r = static_cast<uint8_t>(TIFFGetR(from[j]));
      uint8_t g = static_cast<uint8_t>(TIFFGetG(from[j]));
      uint8_t b = static_cast<uint8_t>(TIFFGetB(from[j]));
      if (dotRange) {
        r = ApplyDotRange(r, low, high);
        g = ApplyDotRange(g, low, high);
        b = ApplyDotRange(b, low, high);
      }
      dst[0] = b;
      dst[1] = g;
      dst[2] = r;
      // Stored straight in the byte; the load turns it for pictures in inverted-alpha mode.
      if (bytesPerPixel == 4) dst[3] = static_cast<uint8_t>(TIFFGetA(from[j]));
    }
  }
};

// Whether the bytes a strip or tile's entry names lie in the file: libtiff fetches them whole
// before it decodes any.
bool PieceIsInFile(TIFF* tif, uint32_t piece, uint64_t fileSize) {
  int err = 0;
  const uint64_t offset = TIFFGetStrileOffsetWithErr(tif, piece, &err);
  if (err) return false;
  const uint64_t count = TIFFGetStrileByteCountWithErr(tif, piece, &err);
  return !err && count > 0 && offset <= fileSize && count <= fileSize - offset;
}

struct BufferFree {
  void operator()(void* p) const { std::free(p); }
};

// The RGBA reader's strip and tile loops, each piece read into a buffer of what the picture's
// own rows of it need (a row, for packed strips): a piece is declared by the file alone, and
// one far larger than the picture costs no more than its rows inside it. libtiff's loops
// take a whole tile, refuse every uncompressed tile whose size is not the 1 KiB multiple its
// raw buffer is rounded up to, and cut the last tiles of some layouts (and the last blocks
// of 4 x 4 YCbCr strips) wrongly. The put routines the reader chose for the layout turn the
// samples into pixels, a call at a time into a scratch row, so the picture is the one it
// would have made, made in the bitmap itself. As the reader does, a first piece whose bytes
// are not in the file fails the picture, and a later one that cannot be read is passed
// over, the last piece's samples standing in. A first piece that is in the file but does
// not read is the reader's to judge (its codec may not start on it, or only its data be
// damaged), where reading it as the reader does costs no more than the picture's rows of
// it; a declared piece larger than that is passed over.
enum class PiecesRead { kDone, kFailed, kReaderDecides };

PiecesRead ReadPieces(TIFFRGBAImage* img, uint64_t fileSize, const PixelSink& sink) {
  TIFF* tif = img->tif;
  const uint32_t w = sink.width, h = sink.height;
  const bool tiled = TIFFIsTiled(tif) != 0;
  uint32_t pw = w, ph = h;
  uint64_t pieceBytes = 0, rowBytes = 0;
  if (tiled) {
    if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &pw) != 1 || TIFFGetField(tif, TIFFTAG_TILELENGTH, &ph) != 1) return PiecesRead::kFailed;
    pieceBytes = TIFFTileSize64(tif);
    rowBytes = TIFFTileRowSize64(tif);
  } else {
    uint32_t rowsPerStrip = h;
    TIFFGetFieldDefaulted(tif, TIFFTAG_ROWSPERSTRIP, &rowsPerStrip);
    ph = std::min(rowsPerStrip, h);
    if (ph == 0) return PiecesRead::kFailed;
    pieceBytes = TIFFVStripSize64(tif, ph);
    rowBytes = TIFFScanlineSize64(tif);
  }
  if (pw == 0 || ph == 0 || pieceBytes == 0 || pieceBytes > kMaxReadBuffer) return PiecesRead::kFailed;
  // The put routines step by skews of int32: the piece's width and the picture's together
  // must fit.
  if (uint64_t{pw} + w > INT32_MAX) return PiecesRead::kFailed;
  // What one call of the put routine takes: one row of a sample in a separate plane, of all
  // samples otherwise; for packed YCbCr, one row of blocks, which spans as many rows as a
  // block is high. Whatever the layout, a call never skips to another row of the piece, so a
  // piece cut by the right edge is cut by the count of pixels alone.
  uint32_t step = 1;
  uint64_t stepBytes = rowBytes;
  if (img->photometric == PHOTOMETRIC_YCBCR && img->isContig) {
    uint16_t across = 1, down = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
    if (across == 0 || down == 0) return PiecesRead::kFailed;
    step = down;
    stepBytes = (uint64_t{pw} + across - 1) / across * (uint64_t{across} * down + 2);
  }
  auto bytesFor = [&](uint32_t rows) { return (uint64_t{rows} + step - 1) / step * stepBytes; };
  if (stepBytes == 0 || bytesFor(ph) > pieceBytes) return PiecesRead::kFailed;

  // A separate plane per colour sample (one for grey and palette), and alpha.
  const bool contig = img->isContig != 0;
  const int colourPlanes = IsGrey(img->photometric) || img->photometric == PHOTOMETRIC_PALETTE ? 1 : 3;
  const int planes = contig ? 1 : colourPlanes + (img->alpha ? 1 : 0);
  if (!contig && img->samplesperpixel < planes) return PiecesRead::kFailed;
  // Packed strips of whole pixels are read a row at a time, so that one strip of the whole
  // picture, as many files are, costs a row.
  const bool byRows = !tiled && contig && step == 1;
  const uint64_t planeBytes = byRows ? stepBytes : bytesFor(std::min(ph, h));
  // What the picture's rows of a piece take is bounded as a whole piece is, and kept below
  // the bound, as the largest bitmap is: under tiles 16384 wide, a picture a pixel wide and
  // 16384 high would take 512 MiB for 32 KiB of pixels.
  if (planeBytes * planes >= kMaxReadBuffer) return PiecesRead::kFailed;
  const uint32_t scratchCols = std::min(pw, w);
  const uint64_t scratchPixels = uint64_t{scratchCols} * step;
  DecodeScratch::Claim claim(planeBytes * planes + scratchPixels * sizeof(uint32_t));
  if (!claim.Granted()) {
    TImageShortage::Note();
    return PiecesRead::kFailed;
  }
  // Zeroed for a first piece that does not decode, as libtiff's loops zero theirs, but by
  // pages that are only touched when written.
  std::unique_ptr<uint8_t, BufferFree> buffer(
      static_cast<uint8_t*>(std::calloc(static_cast<size_t>(planes), static_cast<size_t>(planeBytes))));
  std::unique_ptr<uint32_t[]> scratch(new (std::nothrow) uint32_t[scratchPixels]);
  if (!buffer || !scratch) {
    TImageShortage::Note();
    return PiecesRead::kFailed;
  }
  uint8_t* plane[4] = {};
  for (int p = 0; p < planes; ++p) plane[p] = buffer.get() + planeBytes * p;

  bool first = true;
  for (uint32_t row = 0; row < h; row += ph) {
    const uint32_t rows = std::min(ph, h - row);
    const auto wanted = static_cast<tmsize_t>(bytesFor(rows));
    if (byRows) {
      for (uint32_t r = 0; r < rows; ++r) {
        if (TIFFReadScanline(tif, plane[0], row + r, 0) == -1 && first)
          return PieceIsInFile(tif, TIFFComputeStrip(tif, row, 0), fileSize) ? PiecesRead::kReaderDecides
                                                                             : PiecesRead::kFailed;
        first = false;
        img->put.contig(img, scratch.get(), 0, row + r, w, 1, 0, 0, plane[0]);
        sink.Put(scratch.get(), row + r, 0, w);
      }
      continue;
    }
    for (uint32_t col = 0; col < w; col += pw) {
      bool read = true, fetched = true;
      for (int p = 0; p < planes; ++p) {
        const uint16_t sample = static_cast<uint16_t>(p);
        const uint32_t piece = tiled ? TIFFComputeTile(tif, col, row, 0, sample) : TIFFComputeStrip(tif, row, sample);
        const bool ok = (tiled ? TIFFReadEncodedTile(tif, piece, plane[p], wanted)
                               : TIFFReadEncodedStrip(tif, piece, plane[p], wanted)) != -1;
        // Of the planes, the RGBA reader needs only the first piece of the first.
        if (p == 0 && !ok) {
          read = false;
          fetched = PieceIsInFile(tif, piece, fileSize);
        }
      }
      if (first && !fetched) return PiecesRead::kFailed;
      if (first && !read && bytesFor(std::min(ph, h)) >= pieceBytes) return PiecesRead::kReaderDecides;
      first = false;
      const uint32_t cols = std::min(pw, w - col);
      const int32_t fromskew = static_cast<int32_t>(pw - cols);
      for (uint32_t r = 0; r < rows; r += step) {
        const uint32_t count = std::min(step, rows - r);
        const size_t from = static_cast<size_t>(r / step * stepBytes);
        if (contig) {
          img->put.contig(img, scratch.get(), col, row + r, cols, count, fromskew, 0, plane[0] + from);
        } else {
          uint8_t* grey = plane[0] + from;
          img->put.separate(img, scratch.get(), col, row + r, cols, count, fromskew, 0, grey,
                            colourPlanes == 1 ? grey : plane[1] + from, colourPlanes == 1 ? grey : plane[2] + from,
                            img->alpha ? plane[colourPlanes] + from : nullptr);
        }
        for (uint32_t i = 0; i < count; ++i) sink.Put(scratch.get() + size_t{i} * cols, row + r + i, col, cols);
      }
    }
  }
  return PiecesRead::kDone;
}

// libtiff's own reader, for a picture whose first piece is in the file but does not read: it
// holds the whole picture as a raster, and a whole piece, both asked for first.
bool ReadThroughTheReader(TIFFRGBAImage* img, const PixelSink& sink) {
  TIFF* tif = img->tif;
  const uint64_t pixels = uint64_t{sink.width} * sink.height;
  const uint64_t piece = TIFFIsTiled(tif) ? TIFFTileSize64(tif) : TIFFStripSize64(tif);
  const DecodeScratch::Claim claim(pixels * sizeof(uint32_t) + piece);
  std::unique_ptr<uint32_t, BufferFree> raster(
      claim.Granted() ? static_cast<uint32_t*>(std::calloc(static_cast<size_t>(pixels), sizeof(uint32_t))) : nullptr);
  if (!raster) {
    TImageShortage::Note();
    return false;
  }
  img->req_orientation = ORIENTATION_BOTLEFT;
  if (TIFFRGBAImageGet(img, raster.get(), sink.width, sink.height) != 1) return false;
  // The raster's rows are turned already, from the bottom left.
  PixelSink turned = sink;
  turned.flips = Flips{};
  for (uint32_t i = 0; i < sink.height; ++i) turned.Put(raster.get() + size_t{i} * sink.width, i, 0, sink.width);
  return true;
}

struct RgbaImageEnd {
  void operator()(TIFFRGBAImage* img) const { TIFFRGBAImageEnd(img); }
};

}  // namespace

HRESULT TImageTIFF::ReadInfo(const void* bytes, size_t size, int32_t* width, int32_t* height, void*) {
  try {
    TiffClient client;
    uint32_t w = 0, h = 0;
    TiffPtr tif = OpenWithSize(client, bytes, size, &w, &h);
    if (!tif) return E_FAIL;
    if (width) *width = static_cast<int32_t>(w);
    if (height) *height = static_cast<int32_t>(h);
    ReadTagProperties(tif.get());
    return S_OK;
  } catch (...) {
    TImageShortage::NoteIfOutOfMemory();
    return E_FAIL;
  }
}

HRESULT TImageTIFF::Decode(const void* bytes, size_t size, int32_t, void*) {
  try {
    TiffClient client;
    uint32_t w = 0, h = 0;
    TiffPtr tif = OpenWithSize(client, bytes, size, &w, &h);
    if (!tif) return E_FAIL;
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_OJPEG) return E_FAIL;
    uint16_t low = 0, high = 0;
    // Equal bounds map nothing; such a range is left out rather than divided by.
    const bool dotRange = TIFFGetField(tif.get(), TIFFTAG_DOTRANGE, &low, &high) == 1 && low != high;
    if (!IsDecodeSizeAllowed(w, h)) return E_FAIL;

    char message[1024] = {};
    if (!TIFFRGBAImageOK(tif.get(), message)) return E_FAIL;
    if (!IsReadBufferAllowed(tif.get())) return E_FAIL;
    TIFFRGBAImage img;
    if (!TIFFRGBAImageBegin(&img, tif.get(), 0, message)) return E_FAIL;
    const std::unique_ptr<TIFFRGBAImage, RgbaImageEnd> end(&img);
    if (img.isContig && IsGrey(img.photometric) && img.alpha && img.samplesperpixel >= 2 && img.BWmap &&
        (img.bitspersample == 8 || img.bitspersample == 16))
      img.put.contig = PutGreyWithAlpha;
    const bool put = img.isContig ? img.put.contig != nullptr : img.put.separate != nullptr;
    if (!put || img.width != w || img.height != h) return E_FAIL;

    const int32_t width = static_cast<int32_t>(w);
    const int32_t height = static_cast<int32_t>(h);
    const int bytesPerPixel = m_keepAlpha && HasAlphaSample(tif.get()) ? 4 : 3;
    if (!Create(width, (GetSourceType() & kSourceTopDown) ? -height : height, 8 * bytesPerPixel)) return E_FAIL;
    const PixelSink sink{this, w, h, bytesPerPixel, FlipsToBottomLeft(img.orientation), dotRange, low, high};
    const PiecesRead read = ReadPieces(&img, client.length, sink);
    if (read == PiecesRead::kFailed || (read == PiecesRead::kReaderDecides && !ReadThroughTheReader(&img, sink))) {
      ReleaseBitmap();
      return E_FAIL;
    }
    ReadTagProperties(tif.get());
    return S_OK;
  } catch (...) {
    TImageShortage::NoteIfOutOfMemory();
    return E_FAIL;
  }
}

HRESULT TImageTIFF::EncodeStream(TImage* image, TStream* stream) {
  if (!image || !stream || !image->IsValid()) return E_FAIL;
  try {
    const int32_t width = image->GetWidth();
    const int32_t height = image->GetHeight();
    std::unique_ptr<TImage> rowImage;
    if (image->GetBitCount() != 24) {
      rowImage = std::make_unique<TImage>();
      if (!rowImage->Create(width, 1, 24)) return E_FAIL;
    }
    std::vector<uint8_t> buffer(size_t(width) * 3 + 4);

    TiffClient client;
    TiffPtr tif(OpenTiffOnStream(client, stream));
    if (!tif) return E_FAIL;
    TIFF* t = tif.get();
    TIFFSetField(t, TIFFTAG_IMAGEWIDTH, uint32_t(width));
    TIFFSetField(t, TIFFTAG_IMAGELENGTH, uint32_t(height));
    TIFFSetField(t, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_RGB);
    TIFFSetField(t, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, uint32_t(height));
    TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, 3);
    TIFFSetField(t, TIFFTAG_COMPRESSION, m_compress ? COMPRESSION_LZW : COMPRESSION_NONE);
    TIFFSetField(t, TIFFTAG_RESOLUTIONUNIT, RESUNIT_INCH);
    TIFFSetField(t, TIFFTAG_XRESOLUTION, 72.0);
    TIFFSetField(t, TIFFTAG_YRESOLUTION, 72.0);

    bool ok = true;
    for (int32_t i = 0; ok && i < height; ++i) {
      const uint8_t* row;
      if (rowImage) {
        ok = image->Draw(rowImage->GetDC(), 0, 0, 0, i, width, 1, SRCCOPY);
        row = rowImage->GetScanlineConst(0);
      } else {
        row = image->GetScanlineConst(i);
      }
      for (int32_t x = 0; ok && x < width; ++x) {
        buffer[3 * x] = row[3 * x + 2];
        buffer[3 * x + 1] = row[3 * x + 1];
        buffer[3 * x + 2] = row[3 * x];
      }
      ok = ok && TIFFWriteScanline(t, buffer.data(), uint32_t(i), 0) >= 1;
    }
    if (rowImage) rowImage->ReleaseDC();
    // The directory is written here, so that a failure to write it is seen.
    ok = ok && TIFFWriteDirectory(t) == 1;
    tif.reset();
    return ok ? S_OK : E_FAIL;
  } catch (...) {
    return E_FAIL;
  }
}
