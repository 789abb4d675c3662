#include <tiffio.h>

#include <algorithm>
#include <cstdarg>
#include <memory>
#include <vector>

#include "compat/gdiplus/image_header.h"
#include "compat/gdiplus/tiff_reading.h"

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

struct Closer {
  void operator()(TIFF* tif) const { TIFFClose(tif); }
};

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

// What of the first strip or tile the codec is shown: enough for the header of any codec's
// own stream.
constexpr uint64_t kPieceHead = 64u << 10;

// Whether the codec sets up for the directory's samples and takes the start of the first strip
// or tile, as the decode's first read has it do. libtiff runs a codec's setup only as it starts
// to read a piece, so the piece's first bytes are handed to it with room for no pixel. A codec
// that needs more than the start for its header is shown the whole piece, if it is small.
bool CodecStartsFirstPiece(TIFF* tif) {
  uint16_t compression = COMPRESSION_NONE;
  TIFFGetFieldDefaulted(tif, TIFFTAG_COMPRESSION, &compression);
  // This codec's data cannot be had raw, so its start cannot be shown to it apart.
  if (compression == COMPRESSION_JBIG) return true;
  const uint64_t count = TIFFGetStrileByteCount(tif, 0);
  const auto startsOn = [tif](uint64_t bytes) {
    std::vector<uint8_t> head(static_cast<size_t>(bytes));
    const tmsize_t got = TIFFIsTiled(tif) ? TIFFReadRawTile(tif, 0, head.data(), static_cast<tmsize_t>(bytes))
                                          : TIFFReadRawStrip(tif, 0, head.data(), static_cast<tmsize_t>(bytes));
    uint8_t pixels[1];
    return got > 0 && TIFFReadFromUserBuffer(tif, 0, head.data(), got, pixels, 0) == 1;
  };
  if (startsOn(std::min(count, kPieceHead))) return true;
  return count > kPieceHead && count <= kMostDirectoryBytes && startsOn(count);
}

// The layout of the pixels a reader begun on the directory makes, in the samples the file stores
// them in: the samples the reader passes over are not counted.
PixelLayout ReaderLayout(const TIFFRGBAImage& img) {
  PixelLayout layout;
  int colours = 3;
  switch (img.photometric) {
    case PHOTOMETRIC_MINISWHITE:
    case PHOTOMETRIC_MINISBLACK:
      layout.model = PixelLayout::Model::kGray;
      colours = 1;
      break;
    case PHOTOMETRIC_PALETTE:
      layout.model = PixelLayout::Model::kPalette;
      colours = 1;
      break;
    case PHOTOMETRIC_SEPARATED:
      layout.model = PixelLayout::Model::kCmyk;
      colours = 4;
      break;
    default:  // RGB, and YCbCr and Lab turned into it
      layout.model = PixelLayout::Model::kRgb;
      break;
  }
  const bool alpha = TiffReaderKeepsAlpha(img);
  layout.alpha = alpha ? PixelLayout::Alpha::kChannel : PixelLayout::Alpha::kNone;
  layout.bitsPerPixel = img.bitspersample * (colours + (alpha ? 1 : 0));
  // Every layout the reader makes has a code; should one not, it is stated as it is decoded.
  if (PixelFormatFor(layout) == PixelFormatUndefined) {
    layout.model = PixelLayout::Model::kRgb;
    layout.bitsPerPixel = alpha ? 32 : 24;
  }
  return layout;
}

// The layout of the pixels the decode makes of the first directory of this size, read by the
// codec library as the decode reads it; false when the decode would not make them.
bool LibraryReadsDirectory(ByteSource& source, uint32_t width, uint32_t height, PixelLayout* layout) {
  DirectoryClient client{&source};
  TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
  if (!options) return false;
  TIFFOpenOptionsSetErrorHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetWarningHandlerExtR(options, Quiet, nullptr);
  TIFFOpenOptionsSetMaxSingleMemAlloc(options, static_cast<tmsize_t>(kMostDirectoryBytes));
  const std::unique_ptr<TIFF, Closer> tif(TIFFClientOpenExt("tmp", "rm", &client, ReadSome, WriteNone, SeekTo,
                                                            CloseNone, SizeOf, MapNone, UnmapNone, options));
  TIFFOpenOptionsFree(options);
  if (!tif) return false;
  uint32_t w = 0, h = 0;
  char message[1024] = {};
  if (TIFFGetField(tif.get(), TIFFTAG_IMAGEWIDTH, &w) != 1 || TIFFGetField(tif.get(), TIFFTAG_IMAGELENGTH, &h) != 1 ||
      w != width || h != height || TIFFRGBAImageOK(tif.get(), message) != 1 || !TiffReadBufferAllowed(tif.get()))
    return false;
  const TiffRgbaReader reader(tif.get());
  if (!reader.begun()) return false;
  *layout = ReaderLayout(reader.image());
  // The reader gets past any later strip or tile that cannot be read, but not the first.
  return FirstPieceReadable(tif.get(), source.Size()) && CodecStartsFirstPiece(tif.get());
}

enum Tag : uint16_t {
  kImageWidth = 256,
  kImageLength = 257,
  kBitsPerSample = 258,
  kCompression = 259,
  kPhotometric = 262,
  kSamplesPerPixel = 277,
  kExtraSamples = 338,
};
enum FieldType : uint16_t { kByte = 1, kShort = 3, kLong = 4 };

constexpr uint32_t kAbsent = 0xFFFFFFFFu;
constexpr uint32_t kOldJpeg = 6;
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
  // does this reader, or the size it announces would not be the size that is decoded. The
  // fields of the layout are read too, only so that a directory cut short inside them is no
  // picture: what the layout is, the codec library says.
  bool seenWidth = false, seenHeight = false, seenBits = false, seenSamples = false, seenPhotometric = false,
       seenExtra = false, seenCompression = false;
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
      default: break;
    }
    if (!f.ok()) return false;
  }
  // A side of 2^31 or more cannot be stated as a signed size.
  if (width == 0 || height == 0 || width > kMaxSide || height > kMaxSide) return false;
  if (bits == kAbsent || bits == 0 || bits > 32 || samples == kAbsent || samples == 0 || samples > 16) return false;

  // A picture of no pixel format, offered only as it is, unless the decode makes its pixels;
  // the decoder refuses the old form of JPEG compression.
  PixelLayout layout;
  if (compression == kOldJpeg || !LibraryReadsDirectory(source, width, height, &layout)) layout = PixelLayout{};
  SetBitmap(out, ImageFormatTIFF, layout, width, height);
  return true;
}

}  // namespace compat::gdiplus
