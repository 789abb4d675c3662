#include <tiffio.h>

#include <algorithm>
#include <cstdarg>

#include "compat/gdiplus/image_header.h"

namespace compat::gdiplus {
namespace {

// What the codec library may read and allocate while it reads the first directory; a
// directory that needs more is taken as one the decoder would not get through cheaply.
constexpr uint64_t kMostDirectoryBytes = 16u << 20;

struct DirectoryClient {
  ByteSource* source;
  uint64_t position = 0;
  uint64_t read = 0;
};

DirectoryClient* ClientOf(thandle_t h) { return static_cast<DirectoryClient*>(h); }

tmsize_t ReadSome(thandle_t h, void* buffer, tmsize_t size) {
  DirectoryClient* c = ClientOf(h);
  const uint64_t total = c->source->Size();
  if (size <= 0 || c->position >= total) return 0;
  uint64_t want = std::min<uint64_t>({static_cast<uint64_t>(size), total - c->position, kMostDirectoryBytes - c->read});
  uint64_t done = 0;
  while (done < want) {
    const size_t piece = static_cast<size_t>(std::min<uint64_t>(want - done, ByteSource::kMaxRead));
    if (!c->source->Read(c->position + done, static_cast<uint8_t*>(buffer) + done, piece)) break;
    done += piece;
  }
  c->position += done;
  c->read += done;
  return static_cast<tmsize_t>(done);
}
tmsize_t WriteNone(thandle_t, void*, tmsize_t) { return 0; }
toff_t SeekTo(thandle_t h, toff_t offset, int whence) {
  DirectoryClient* c = ClientOf(h);
  if (whence == SEEK_SET) c->position = offset;
  if (whence == SEEK_CUR) c->position += offset;
  if (whence == SEEK_END) c->position = c->source->Size() + offset;
  return c->position;
}
int CloseNone(thandle_t) { return 0; }
toff_t SizeOf(thandle_t h) { return ClientOf(h)->source->Size(); }
int MapNone(thandle_t, void**, toff_t*) { return 0; }
void UnmapNone(thandle_t, void*, toff_t) {}
int Quiet(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// Whether the codec that decompresses the pixels can undo their predictor: the codec library
// finds out only when it reads the first strip or tile.
bool PredictorUndone(TIFF* tif) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  switch (compression) {
    case COMPRESSION_LZW:
    case COMPRESSION_ADOBE_DEFLATE:
    case COMPRESSION_DEFLATE:
    case COMPRESSION_LZMA:
    case COMPRESSION_ZSTD: break;
    default: return true;  // a codec without a predictor: the tag means nothing to it
  }
  uint16_t predictor = PREDICTOR_NONE, bits = 1, format = SAMPLEFORMAT_UINT;
  TIFFGetFieldDefaulted(tif, TIFFTAG_PREDICTOR, &predictor);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLEFORMAT, &format);
  switch (predictor) {
    case PREDICTOR_NONE: return true;
    case PREDICTOR_HORIZONTAL: return bits == 8 || bits == 16 || bits == 32 || bits == 64;
    case PREDICTOR_FLOATINGPOINT:
      return format == SAMPLEFORMAT_IEEEFP && (bits == 16 || bits == 24 || bits == 32 || bits == 64);
    default: return false;
  }
}

// Whether the codec takes samples of this size and number: libtiff's codecs check that only
// as they set up to decode.
bool CodecTakesSamples(TIFF* tif) {
  uint16_t compression = COMPRESSION_NONE, bits = 1, samples = 1;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  TIFFGetFieldDefaulted(tif, TIFFTAG_BITSPERSAMPLE, &bits);
  TIFFGetFieldDefaulted(tif, TIFFTAG_SAMPLESPERPIXEL, &samples);
  switch (compression) {
    case COMPRESSION_JPEG: return bits == 8;
    case COMPRESSION_CCITTRLE:
    case COMPRESSION_CCITTRLEW:
    case COMPRESSION_CCITTFAX3:
    case COMPRESSION_CCITTFAX4: return bits == 1;
    case COMPRESSION_NEXT: return bits == 2;
    case COMPRESSION_THUNDERSCAN: return bits == 4;
    case COMPRESSION_WEBP: return samples == 3 || samples == 4;
    // Log-encoded light only, which has no pixel format here.
    case COMPRESSION_SGILOG:
    case COMPRESSION_SGILOG24: return false;
    default: return true;
  }
}

// Whether the first strip or tile can be read: it starts inside the file and holds bytes;
// an uncompressed tile is read whole from where it starts, whatever its count says.
bool FirstPieceReadable(TIFF* tif, uint64_t fileSize) {
  int error = 0;
  const uint64_t at = TIFFGetStrileOffsetWithErr(tif, 0, &error);
  const uint64_t count = error ? 0 : TIFFGetStrileByteCountWithErr(tif, 0, &error);
  if (error || count == 0 || at >= fileSize || count > fileSize - at) return false;
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  if (compression != COMPRESSION_NONE || !TIFFIsTiled(tif)) return true;
  const uint64_t tile = TIFFTileSize64(tif);
  return tile != 0 && tile <= fileSize - at;
}

// Whether the codec library opens the file at the first directory of this size and would
// read its pixels as RGBA: many a directory it refuses (counts, types, values per sample it
// cannot handle) is one this reader would take.
bool LibraryReadsDirectory(ByteSource& source, uint32_t width, uint32_t height) {
  DirectoryClient client{&source};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMostDirectoryBytes));
  TIFF* tif = TIFFClientOpenExt("tmp", "rm", &client, ReadSome, WriteNone, SeekTo, CloseNone, SizeOf, MapNone,
                                UnmapNone, options);
  TIFFOpenOptionsFree(options);
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  char message[1024] = {};
  bool ok = TIFFGetField(tif, TIFFTAG_IMAGEWIDTH, &w) == 1 && TIFFGetField(tif, TIFFTAG_IMAGELENGTH, &h) == 1 &&
            w == width && h == height && TIFFRGBAImageOK(tif, message) == 1;
  // The RGBA reader gets past any later strip or tile that cannot be read, but not the first.
  ok = ok && FirstPieceReadable(tif, source.Size()) && PredictorUndone(tif) && CodecTakesSamples(tif);
  TIFFClose(tif);
  return ok;
}

enum Tag : uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kSamplesPerPixel = 277,
  kExtraSamples = 338,
  kJpegTables = 347,
};
enum FieldType : uint16_t { kByte = 1, kShort = 3, kLong = 4 };

// The bytes of one value of an entry's type; 0 for a type the codec library does not know.
uint32_t TypeSize(uint16_t type) {
  switch (type) {
    case 1: case 2: case 6: case 7: return 1;     // bytes, text, signed bytes, undefined
    case 3: case 8: return 2;                     // shorts
    case 4: case 9: case 11: case 13: return 4;   // longs, floats, directory offsets
    case 5: case 10: case 12: return 8;           // rationals, doubles
    default: return 0;
  }
}

// Whether the values of an entry lie past the end of the file. The codec library drops such
// an entry as it reads the directory, and what needs it fails only at the pixels.
bool ValuesPastTheEnd(FieldReader& f, uint64_t entry, uint64_t fileSize) {
  const uint64_t bytes = uint64_t{TypeSize(f.U16(entry + 2))} * f.U32(entry + 4);
  if (bytes <= 4) return false;
  const uint64_t at = f.U32(entry + 8);
  return at > fileSize || bytes > fileSize - at;
}

constexpr uint32_t kAbsent = 0xFFFFFFFFu;
constexpr uint32_t kOldJpeg = 6;
constexpr uint32_t kJpeg = 7;
constexpr uint32_t kMaxSide = 0x7FFFFFFFu;

// The first value of an entry of integer type; kAbsent for any other type or no value.
uint32_t FirstValue(FieldReader& f, uint64_t entry) {
  const uint16_t type = f.U16(entry + 2);
  const uint32_t count = f.U32(entry + 4);
  if (count == 0) return kAbsent;
  const uint32_t size = type == kByte ? 1 : type == kShort ? 2 : type == kLong ? 4 : 0;
  if (size == 0) return kAbsent;
  // Values of up to four bytes sit in the entry; larger ones at the offset it holds.
  uint64_t at = entry + 8;
  if (static_cast<uint64_t>(size) * count > 4) at = f.U32(entry + 8);
  switch (size) {
    case 1: return f.U8(at);
    case 2: return f.U16(at);
    default: return f.U32(at);
  }
}

}  // namespace

bool ReadTiffHeader(ByteSource& source, ImageHeader* out) {
  uint8_t order[2] = {};
  if (!source.Read(0, order, 2)) return false;
  const bool bigEndian = order[0] == 'M';
  FieldReader f(source, bigEndian ? ByteOrder::kBigEndian : ByteOrder::kLittleEndian);
  if (f.U16(2) != 42) return false;
  const uint32_t ifd = f.U32(4);
  const uint16_t count = f.U16(ifd);
  if (!f.ok() || ifd < 8 || count == 0) return false;

  uint32_t width = kAbsent, height = kAbsent, bits = 1, samples = 1, photometric = kAbsent, extra = kAbsent,
           compression = kAbsent;
  // The codec library keeps the first of two entries with one tag and ignores the rest; so
  // does this reader, or the size it announces would not be the size that is decoded.
  bool seenWidth = false, seenHeight = false, seenBits = false, seenSamples = false, seenPhotometric = false,
       seenExtra = false, seenCompression = false;
  bool seenTables = false, tablesPastTheEnd = false;
  const auto keepFirst = [&](bool& seen, uint32_t& field, uint64_t entry) {
    if (seen) return;
    seen = true;
    field = FirstValue(f, entry);
  };
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t entry = static_cast<uint64_t>(ifd) + 2 + 12 * static_cast<uint64_t>(i);
    const uint16_t tag = f.U16(entry);
    if (!f.ok()) return false;
    switch (tag) {
      case kImageWidth: keepFirst(seenWidth, width, entry); break;
      case kImageLength: keepFirst(seenHeight, height, entry); break;
      case kBitsPerSample: keepFirst(seenBits, bits, entry); break;
      case kSamplesPerPixel: keepFirst(seenSamples, samples, entry); break;
      case kPhotometric: keepFirst(seenPhotometric, photometric, entry); break;
      case kExtraSamples: keepFirst(seenExtra, extra, entry); break;
      case kCompression: keepFirst(seenCompression, compression, entry); break;
      case kJpegTables:
        if (!seenTables) tablesPastTheEnd = ValuesPastTheEnd(f, entry, source.Size());
        seenTables = true;
        break;
      default: break;
    }
    if (!f.ok()) return false;
  }
  // A side of 2^31 or more cannot be stated as a signed size.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  if (bits == kAbsent || bits == 0 || bits > 32 || samples == kAbsent || samples == 0 || samples > 16) return false;
  if (photometric == kAbsent) photometric = samples >= 3 ? 2 : 1;

  // Associated (1) and unassociated (2) extra samples are alpha; unspecified ones are not.
  const bool alpha = extra == 1 || extra == 2;
  PixelLayout layout;
  layout.bitsPerPixel = static_cast<int>(bits * samples);
  switch (photometric) {
    case 0:  // white is zero
    case 1:  // black is zero
      layout.model = PixelLayout::Model::kGray;
      if (samples == 2 && alpha) {
        layout.alpha = PixelLayout::Alpha::kChannel;
      } else if (samples != 1) {
        layout.bitsPerPixel = 0;
      }
      break;
    case 2:
      layout.model = PixelLayout::Model::kRgb;
      if (samples == 4 && alpha) {
        layout.alpha = PixelLayout::Alpha::kChannel;
      } else if (samples != 3) {
        layout.bitsPerPixel = 0;
      }
      break;
    case 3:
      layout.model = PixelLayout::Model::kPalette;
      if (samples != 1) layout.bitsPerPixel = 0;
      break;
    case 5:  // separated inks
      layout.model = PixelLayout::Model::kCmyk;
      if (samples != 4) layout.bitsPerPixel = 0;
      break;
    case 6:  // YCbCr, decoded to RGB
      layout.model = PixelLayout::Model::kRgb;
      layout.bitsPerPixel = samples == 3 && bits == 8 ? 24 : 0;
      break;
    default:
      layout.bitsPerPixel = 0;
      break;
  }
  // The decoder refuses the old form of JPEG compression: such a file is offered only as it is.
  if (compression == kOldJpeg) layout.bitsPerPixel = 0;
  // Nor JPEG whose tables are not there: the codec library reads the directory without them.
  if (compression == kJpeg && tablesPastTheEnd) layout.bitsPerPixel = 0;
  // Nor a directory that the decoder's library refuses.
  if (layout.bitsPerPixel != 0 && !LibraryReadsDirectory(source, width, height)) layout.bitsPerPixel = 0;
  SetBitmap(out, ImageFormatTIFF, layout, width, height);
  return true;
}

}  // namespace compat::gdiplus
