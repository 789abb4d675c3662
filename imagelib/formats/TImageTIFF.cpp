#include "imagelib/formats/TImageTIFF.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/base/utf.h"
#include "compat/gdiplus/tiff_reading.h"
#include "imagelib/core/DecodeLimits.h"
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

struct RasterFree {
  void operator()(uint32_t* p) const { _TIFFfree(p); }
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

struct BufferFree {
  void operator()(uint8_t* p) const { _TIFFfree(p); }
};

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

// The layouts whose put routines libtiff's tile loop gives a wrong count to skip at a tile cut
// by the picture's right edge: packed grey or palette samples skipped by pixels where a pixel
// has more than one byte, and 4 x 4 blocks of YCbCr skipped at 10 bytes a block instead of 18.
bool TileLoopCutsWrongly(const TIFFRGBAImage& img) {
  if (!img.isContig) return false;
  if (IsGrey(img.photometric) || img.photometric == PHOTOMETRIC_PALETTE)
    return img.bitspersample == 16 || (img.bitspersample == 8 && img.samplesperpixel > 1);
  if (img.photometric != PHOTOMETRIC_YCBCR) return false;
  uint16_t across = 2, down = 2;
  TIFFGetFieldDefaulted(img.tif, TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
  return across == 4 && down == 4;
}

// The RGBA reader's tile loop, with each tile read whole into a buffer of exactly one tile:
// libtiff's own loop refuses every uncompressed tile whose size is not the 1 KiB multiple its
// raw buffer is rounded up to, and cuts the last tiles of some layouts wrongly. The put
// routines the reader chose for the layout turn the samples into pixels, so the picture is
// the one it would have made. As the reader does, a tile that cannot be read fails the picture
// when it is the first, and is passed over (the last tile's samples standing in) when it is a
// later one.
bool ReadTilesIntoRaster(TIFFRGBAImage* img, uint32_t* raster, uint32_t w, uint32_t h) {
  TIFF* tif = img->tif;
  uint32_t tw = 0, th = 0;
  if (TIFFGetField(tif, TIFFTAG_TILEWIDTH, &tw) != 1 || TIFFGetField(tif, TIFFTAG_TILELENGTH, &th) != 1) return false;
  const uint64_t tileBytes = TIFFTileSize64(tif);
  if (tw == 0 || th == 0 || tileBytes == 0 || tileBytes > kMaxReadBuffer) return false;
  // The put routines step through the raster by skews of int32: the tile's width and the
  // picture's together must fit.
  if (uint64_t{tw} + w > INT32_MAX) return false;
  // What one call of the put routine takes: one row of a sample in a separate plane, of all
  // samples otherwise; for packed YCbCr, one row of blocks, which spans as many rows as a
  // block is high. Whatever the layout, a call never skips to another row of the tile, so a
  // tile cut by the right edge is cut by the count of pixels alone.
  uint32_t step = 1;
  uint64_t stepBytes = TIFFTileRowSize64(tif);
  if (img->photometric == PHOTOMETRIC_YCBCR && img->isContig) {
    uint16_t across = 1, down = 1;
    TIFFGetFieldDefaulted(tif, TIFFTAG_YCBCRSUBSAMPLING, &across, &down);
    if (across == 0 || down == 0) return false;
    step = down;
    stepBytes = (uint64_t{tw} + across - 1) / across * (uint64_t{across} * down + 2);
  }
  if (stepBytes == 0 || stepBytes * ((th + step - 1) / step) > tileBytes) return false;

  // A separate plane per colour sample (one for grey and palette), and alpha.
  const bool contig = img->isContig != 0;
  const int colourPlanes = IsGrey(img->photometric) || img->photometric == PHOTOMETRIC_PALETTE ? 1 : 3;
  const int planes = contig ? 1 : colourPlanes + (img->alpha ? 1 : 0);
  if (!contig && img->samplesperpixel < planes) return false;
  const size_t bufferBytes = static_cast<size_t>(tileBytes * planes);
  std::unique_ptr<uint8_t, BufferFree> buffer(static_cast<uint8_t*>(_TIFFmalloc(static_cast<tmsize_t>(bufferBytes))));
  if (!buffer) {
    TImageShortage::Note();
    return false;
  }
  std::memset(buffer.get(), 0, bufferBytes);
  uint8_t* plane[4] = {};
  for (int p = 0; p < planes; ++p) plane[p] = buffer.get() + tileBytes * p;

  const Flips flips = FlipsToBottomLeft(img->orientation);
  const int32_t toskew = flips.vertical ? -static_cast<int32_t>(tw + w) : -static_cast<int32_t>(tw - w);
  bool first = true;
  for (uint32_t row = 0; row < h; row += th) {
    const uint32_t rows = std::min(th, h - row);
    const uint32_t y = flips.vertical ? h - 1 - row : row;
    for (uint32_t col = 0; col < w; col += tw) {
      bool read = true;
      for (int p = 0; p < planes; ++p) {
        const ttile_t tile = TIFFComputeTile(tif, col, row, 0, static_cast<uint16_t>(p));
        const bool ok = TIFFReadEncodedTile(tif, tile, plane[p], static_cast<tmsize_t>(tileBytes)) != -1;
        // Of the planes, the RGBA reader needs only the first tile of the first.
        if (p == 0) read = ok;
      }
      if (first && !read) return false;
      first = false;
      const uint32_t cols = std::min(tw, w - col);
      const int32_t fromskew = static_cast<int32_t>(tw - cols);
      for (uint32_t r = 0; r < rows; r += step) {
        const uint32_t count = std::min(step, rows - r);
        const uint32_t at = flips.vertical ? y - r : y + r;
        uint32_t* to = raster + static_cast<size_t>(at) * w + col;
        const size_t from = static_cast<size_t>(r / step * stepBytes);
        if (contig) {
          img->put.contig(img, to, col, at, cols, count, fromskew, toskew + fromskew, plane[0] + from);
        } else {
          uint8_t* grey = plane[0] + from;
          img->put.separate(img, to, col, at, cols, count, fromskew, toskew + fromskew, grey,
                            colourPlanes == 1 ? grey : plane[1] + from, colourPlanes == 1 ? grey : plane[2] + from,
                            img->alpha ? plane[colourPlanes] + from : nullptr);
        }
      }
    }
  }
  if (flips.horizontal) {
    for (uint32_t line = 0; line < h; ++line) std::reverse(raster + size_t(line) * w, raster + size_t(line + 1) * w);
  }
  return true;
}

// The picture as libtiff's RGBA reader makes it, rows from the bottom left, with packed grey
// and alpha put as above; uncompressed tiles, and the tiles libtiff's loop would cut wrongly,
// through the tile loop above.
bool ReadRgbaRaster(TIFF* tif, uint32_t w, uint32_t h, uint32_t* raster) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFRGBAImage img;
  char message[1024] = {};
  if (!TIFFRGBAImageBegin(&img, tif, 0, message)) return false;
  img.req_orientation = ORIENTATION_BOTLEFT;
  if (img.isContig && IsGrey(img.photometric) && img.alpha && img.samplesperpixel >= 2 && img.BWmap &&
      (img.bitspersample == 8 || img.bitspersample == 16))
    img.put.contig = PutGreyWithAlpha;
  bool ok;
  if (!TIFFIsTiled(tif) || (compression != COMPRESSION_NONE && !TileLoopCutsWrongly(img))) {
    ok = TIFFRGBAImageGet(&img, raster, w, h) == 1;
  } else {
    const bool put = img.isContig ? img.put.contig != nullptr : img.put.separate != nullptr;
    ok = put && img.width == w && img.height == h && ReadTilesIntoRaster(&img, raster, w, h);
    // The loop above fails before it puts a pixel. libtiff's loop passes over a first tile
    // whose compressed data does not decode, and fails only one it cannot fetch: such a
    // picture is its to make, as it was.
    if (!ok && compression != COMPRESSION_NONE) ok = TIFFRGBAImageGet(&img, raster, w, h) == 1;
  }
  TIFFRGBAImageEnd(&img);
  return ok;
}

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

    char message[1024];
    if (!TIFFRGBAImageOK(tif.get(), message)) return E_FAIL;
    if (!IsReadBufferAllowed(tif.get())) return E_FAIL;
    const tmsize_t rasterBytes = static_cast<tmsize_t>(uint64_t{w} * h * sizeof(uint32_t));
    std::unique_ptr<uint32_t, RasterFree> raster(static_cast<uint32_t*>(_TIFFmalloc(rasterBytes)));
    if (!raster) {
      TImageShortage::Note();
      return E_FAIL;
    }
    std::memset(raster.get(), 0, static_cast<size_t>(rasterBytes));
    if (!ReadRgbaRaster(tif.get(), w, h, raster.get())) return E_FAIL;

    const int32_t width = static_cast<int32_t>(w);
    const int32_t height = static_cast<int32_t>(h);
    const int bytesPerPixel = m_keepAlpha && HasAlphaSample(tif.get()) ? 4 : 3;
    if (!Create(width, (GetSourceType() & kSourceTopDown) ? -height : height, 8 * bytesPerPixel)) return E_FAIL;
    // The raster's first row is the bottom of the picture.
    for (int32_t i = 0; i < height; ++i) {
      const uint32_t* src = raster.get() + size_t(i) * w;
      uint8_t* dst = GetScanline(height - i - 1);
      for (uint32_t x = 0; x < w; ++x, dst += bytesPerPixel) {
        uint8_t r = static_cast<uint8_t>(TIFFGetR(src[x]));
        uint8_t g = static_cast<uint8_t>(TIFFGetG(src[x]));
        uint8_t b = static_cast<uint8_t>(TIFFGetB(src[x]));
        if (dotRange) {
          r = ApplyDotRange(r, low, high);
          g = ApplyDotRange(g, low, high);
          b = ApplyDotRange(b, low, high);
        }
        dst[0] = b;
        dst[1] = g;
        dst[2] = r;
        // Stored straight in the byte; the load turns it for pictures in inverted-alpha mode.
        if (bytesPerPixel == 4) dst[3] = static_cast<uint8_t>(TIFFGetA(src[x]));
      }
    }
    raster.reset();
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
