// The road of a requested picture file, as the image reader drives it: inspection, the
// outputs offered for the file and their attributes, then the chosen output: a form served
// as it is is the file itself; for a converted form, the picture is decoded (it must be,
// since a form was offered) and every converted form offered is made (fit, stretch and
// encode), served to the end and decoded again at the size that was announced for it.
// Pictures larger than kMaxFuzzPixels are not decoded, to stay inside the run's memory
// limit. The first byte chooses: its low four bits the output, its high four the file's
// extension: one of the five, or the one of the type inspection finds. The decoder is the
// class of the type inspection finds, whatever the name.
#include <zlib.h>

#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/ScratchFile.h"
#include "idl/NameValue.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/core/ImageFormatRegistry.h"
#include "imagelib/formats/TiffGlue.h"
#include "server/base/HttpError.h"
#include "server/ImageFormatRegistrar.h"
#include "server/base/OutsideObjects.h"
#include "server/conversion/ImageConverter.h"
#include "tests/support/HostDoubles.h"
#include "tests/support/images/TiffFixture.h"

namespace {

// Pictures up to this size are decoded; a larger one only slows the run, and the decode limit
// is reached only when the decoder's size is far above what inspection read.
constexpr int64_t kMaxFuzzPixels = 1 << 21;
constexpr int64_t kMaxServedBytes = 64 << 20;

using doubles::NameValue;

struct Setup {
  doubles::Components components;
  CComPtr<doubles::Factory<NameValue>> nameValues{new doubles::Factory<NameValue>};
  doubles::ClassRegistration nameValueClass{CLSID_NameValue, nameValues};
  CImageFormatRegistrar registrar;
  fuzz::ScratchFile files[5] = {fuzz::ScratchFile{"picture.bmp"}, fuzz::ScratchFile{"picture.jpg"},
                                fuzz::ScratchFile{"picture.png"}, fuzz::ScratchFile{"picture.gif"},
                                fuzz::ScratchFile{"picture.tif"}};
  Setup() { nameValues->Release(); }
};

// The file whose extension names the type, the first for any other.
const fuzz::ScratchFile& FileFor(Setup& setup, std::u16string_view mime) {
  static const char16_t* const kTypes[] = {u"image/bmp", u"image/jpeg", u"image/png", u"image/gif", u"image/tiff"};
  for (size_t i = 0; i < 5; ++i)
    if (mime == kTypes[i]) return setup.files[i];
  return setup.files[0];
}

struct Output {
  CComPtr<IMediaFormat> format;
  std::u16string mimeType, profile;
  bool converted = false;
};

std::vector<Output> Outputs(CImageConverter& converter) {
  std::vector<Output> outputs;
  SAFEARRAY* list = nullptr;
  if (FAILED(converter.GetConversionList(&list))) {
    FUZZ_CHECK(list == nullptr);
    return outputs;
  }
  FUZZ_CHECK(list != nullptr);
  CComSafeArray<VARIANT> elements;
  elements.Attach(list);
  for (LONG i = 0; i < static_cast<LONG>(elements.GetCount()); ++i) {
    const VARIANT& element = elements.GetAt(i);
    FUZZ_CHECK(element.vt == VT_UNKNOWN && element.punkVal);
    Output o;
    FUZZ_CHECK(SUCCEEDED(element.punkVal->QueryInterface(IMediaFormat::kIid, reinterpret_cast<void**>(&o.format))));
    o.mimeType = GetText(o.format.p, &IMediaFormat::get_MimeType);
    o.profile = GetText(o.format.p, &IMediaFormat::get_ProfileName);
    o.converted = GetFlag(o.format.p, &IMediaFormat::get_Converted) == VARIANT_TRUE;
    outputs.push_back(std::move(o));
  }
  return outputs;
}

// The "resolution" attribute announced for an output, "" when there is none.
std::u16string AnnouncedResolution(CImageConverter& converter, IMediaFormat* format) {
  format->AddRef();  // the call takes over one reference
  SAFEARRAY* list = nullptr;
  if (FAILED(converter.GetResAttributes(format, &list)) || !list) return u"";
  CComSafeArray<VARIANT> elements;
  elements.Attach(list);
  std::u16string resolution;
  for (LONG i = 0; i < static_cast<LONG>(elements.GetCount()); ++i) {
    const VARIANT& element = elements.GetAt(i);
    FUZZ_CHECK(element.vt == VT_UNKNOWN && element.punkVal);
    CComQIPtr<INameValue> pair(element.punkVal);
    FUZZ_CHECK(pair != nullptr);
    auto* object = static_cast<NameValue*>(pair.p);
    if (object->name == u"resolution") resolution = object->value.value_or(u"");
  }
  return resolution;
}

std::u16string Resolution(int32_t width, int32_t height) {
  std::string text = std::to_string(width) + "x" + std::to_string(height);
  return std::u16string(text.begin(), text.end());
}

// The prepared bytes, read to the end in pieces as the reader serves them.
std::string Serve(CImageConverter& converter) {
  std::string served;
  char buffer[4096];
  for (int32_t n; (n = converter.Read(buffer, sizeof buffer)) > 0;) {
    served.append(buffer, static_cast<size_t>(n));
    FUZZ_CHECK(static_cast<int64_t>(served.size()) <= kMaxServedBytes);
  }
  return served;
}

// One listed converted form of the decoded picture: it converts, its bytes are what the size
// says, and they decode at the fitted size, the resolution the listing announced.
void CheckConverted(CImageConverter& converter, const Output& output, const std::u16string& announced) {
  FUZZ_CHECK(SUCCEEDED(converter.Convert(output.mimeType, output.profile)));
  const int64_t announcedSize = converter.GetSize();
  const std::string served = Serve(converter);
  FUZZ_CHECK(announcedSize == static_cast<int64_t>(served.size()));
  int32_t fittedWidth = 0, fittedHeight = 0;
  converter.FitToProfile(output.profile, &fittedWidth, &fittedHeight);
  const uint32_t format = static_cast<uint32_t>(CImageConverter::MimeToFormatCode(output.mimeType));
  const auto* servedBytes = reinterpret_cast<const uint8_t*>(served.data());
  std::unique_ptr<TImage> again(CreateImageByData(servedBytes, served.size(), format));
  FUZZ_CHECK(again != nullptr);
  FUZZ_CHECK(again->SetSource(servedBytes, kSourceMemory, served.size(), 0) == S_OK);
  int32_t servedWidth = 0, servedHeight = 0;
  FUZZ_CHECK(SUCCEEDED(again->GetInfo(&servedWidth, &servedHeight)));
  FUZZ_CHECK(servedWidth == fittedWidth && servedHeight == fittedHeight);
  if (output.converted) FUZZ_CHECK(announced == Resolution(servedWidth, servedHeight));
}

uint32_t Le32(std::string_view b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return uint32_t{uint8_t(b[at])} | uint32_t{uint8_t(b[at + 1])} << 8 | uint32_t{uint8_t(b[at + 2])} << 16 |
         uint32_t{uint8_t(b[at + 3])} << 24;
}
uint32_t Be32(std::string_view b, size_t at) {
  if (at + 4 > b.size()) return 0;
  return uint32_t{uint8_t(b[at])} << 24 | uint32_t{uint8_t(b[at + 1])} << 16 | uint32_t{uint8_t(b[at + 2])} << 8 |
         uint8_t(b[at + 3]);
}
void PutBe32(std::string& out, uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>(v >> shift));
}

// Run-length BMP: the runs, wherever they stop, go on into zeros and an end of bitmap (read
// at either byte parity). None when the runs do not start inside the file with one item.
std::string BmpRunsEnded(std::string_view b) {
  const uint32_t headerSize = Le32(b, 14);
  const uint32_t compression = Le32(b, 30);
  if (headerSize < 40 || (compression != 1 && compression != 2)) return {};
  const uint32_t bits = compression == 1 ? 8 : 4;
  const uint64_t used = Le32(b, 46);
  uint64_t runsAt = 14 + uint64_t{headerSize} + 4 * (used ? used : uint64_t{1} << bits);
  const uint32_t bitsOffset = Le32(b, 10);
  if (bitsOffset > runsAt && bitsOffset - runsAt <= 15) runsAt = bitsOffset;
  if (runsAt + 2 > b.size()) return {};
  std::string out(b);
  out.append(256, '\0');
  out.append({0, 1, 0, 0, 1});
  return out;
}

// JPEG: everything up to the end of the first scan header, found as the codec finds markers,
// where the codec's source ends the stream.
std::string JpegCutAfterFirstScanHeader(std::string_view b) {
  auto at = [&](size_t i) { return static_cast<uint8_t>(b[i]); };
  if (b.size() < 2 || at(0) != 0xFF || at(1) != 0xD8) return {};
  for (size_t p = 2; p < b.size();) {
    while (p < b.size() && at(p) != 0xFF) ++p;
    while (p < b.size() && at(p) == 0xFF) ++p;
    if (p + 3 > b.size()) return {};
    const uint8_t marker = at(p++);
    if (marker == 0) continue;  // a stuffed byte: the codec hunts on
    if (marker == 0xD8 || marker == 0x01 || (marker >= 0xD0 && marker <= 0xD7)) continue;
    if (marker == 0xD9) return {};
    const size_t length = size_t{at(p)} << 8 | at(p + 1);
    if (marker == 0xDA) return p + length <= b.size() ? std::string(b.substr(0, p + length)) : std::string();
    p += length;
  }
  return {};
}

// PNG: the chunks before the first image data, then image data of zero rows of the header's
// size and an end. None when the first image data is not there whole.
std::string PngRowsOfZeros(std::string_view b) {
  if (b.size() < 33) return {};
  const uint64_t width = Be32(b, 16), height = Be32(b, 20);
  const unsigned depth = uint8_t(b[24]), colorType = uint8_t(b[25]), interlace = uint8_t(b[28]);
  const unsigned channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
  const uint64_t pixelBits = uint64_t{channels} * depth;
  auto rows = [&](uint64_t w, uint64_t h) { return w && h ? h * (1 + (w * pixelBits + 7) / 8) : 0; };
  uint64_t raw = 0;
  if (interlace == 0) {
    raw = rows(width, height);
  } else {
    static constexpr int kPasses[7][4] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                          {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
    for (const auto& pass : kPasses) {
      const uint64_t w = width > uint64_t(pass[0]) ? (width - pass[0] + pass[2] - 1) / pass[2] : 0;
      const uint64_t h = height > uint64_t(pass[1]) ? (height - pass[1] + pass[3] - 1) / pass[3] : 0;
      raw += rows(w, h);
    }
  }
  if (raw == 0 || raw > (uint64_t{64} << 20)) return {};
  size_t p = 8;
  for (;;) {
    if (p + 8 > b.size()) return {};
    const uint64_t length = Be32(b, p);
    if (b.substr(p + 4, 4) == "IDAT") {
      if (p + 12 + length > b.size()) return {};
      break;
    }
    p += 12 + length;
  }
  std::vector<uint8_t> zeros(raw, 0);
  uLongf packedSize = compressBound(static_cast<uLong>(raw));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, zeros.data(), static_cast<uLong>(raw), 1) != Z_OK) return {};
  std::string out(b.substr(0, p));
  auto chunk = [&](const char* type, const uint8_t* data, size_t n) {
    PutBe32(out, static_cast<uint32_t>(n));
    const size_t typeAt = out.size();
    out.append(type, 4);
    out.append(reinterpret_cast<const char*>(data), n);
    PutBe32(out, static_cast<uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(out.data() + typeAt), 4 + n)));
  };
  chunk("IDAT", packed.data(), packedSize);
  chunk("IEND", nullptr, 0);
  return out;
}

// TIFF: each strip or tile, and the JPEG tables, replaced by ones libtiff writes of zero
// samples under the same directory, appended to the file, the first directory's entries for
// them pointed there; the rest of the directory is left as it is. None for a file of no
// compressed data (uncompressed, or a compression libtiff does not write) or when libtiff
// cannot write such data for the directory.
bool HasPredictor(uint16_t compression) {
  return compression == COMPRESSION_LZW || compression == COMPRESSION_ADOBE_DEFLATE ||
         compression == COMPRESSION_DEFLATE || compression == COMPRESSION_LZMA || compression == COMPRESSION_ZSTD;
}

// The zero data of the original's directory, written anew: its pieces and JPEG tables.
struct SoundTiffData {
  std::vector<std::string> pieces;
  std::string tables;
};

// The directory's fields that shape compressed data.
struct PieceLayout {
  uint16_t bits = 1, samples = 1, planar = PLANARCONFIG_CONTIG, photometric = 0, compression = 0,
           format = SAMPLEFORMAT_UINT, fill = FILLORDER_MSB2LSB, predictor = PREDICTOR_NONE, subH = 2, subV = 2,
           extraCount = 0;
  const uint16_t* extra = nullptr;
  bool tables = false;
  bool bigEndian = false;
};

// One piece of zeros, `width` x `rows`, of plane `plane`, written as the single strip of a
// file of that size: libtiff's writer holds strips and tiles of JPEG to multiples of 8 or 16
// rows that its reader does not ask for, and a single strip is free of that.
bool WritePiece(const PieceLayout& l, uint32_t width, uint32_t rows, uint16_t plane, std::string* piece,
                std::string* tables) {
  haulserv::fixture::TiffMemoryFile sink;
  TIFF* t = haulserv::fixture::OpenTiffForWriting(sink, l.bigEndian, true);
  if (!t) return false;
  bool ok = TIFFSetField(t, TIFFTAG_IMAGEWIDTH, width) && TIFFSetField(t, TIFFTAG_IMAGELENGTH, rows) &&
            TIFFSetField(t, TIFFTAG_ROWSPERSTRIP, rows) && TIFFSetField(t, TIFFTAG_BITSPERSAMPLE, l.bits) &&
            TIFFSetField(t, TIFFTAG_SAMPLESPERPIXEL, l.samples) && TIFFSetField(t, TIFFTAG_PLANARCONFIG, l.planar) &&
            TIFFSetField(t, TIFFTAG_COMPRESSION, l.compression) &&
            TIFFSetField(t, TIFFTAG_PHOTOMETRIC, l.photometric) && TIFFSetField(t, TIFFTAG_SAMPLEFORMAT, l.format) &&
            TIFFSetField(t, TIFFTAG_FILLORDER, l.fill);
  if (ok && l.extraCount) ok = TIFFSetField(t, TIFFTAG_EXTRASAMPLES, l.extraCount, l.extra);
  if (ok && l.photometric == PHOTOMETRIC_YCBCR) ok = TIFFSetField(t, TIFFTAG_YCBCRSUBSAMPLING, l.subH, l.subV);
  if (ok && l.predictor != PREDICTOR_NONE) ok = TIFFSetField(t, TIFFTAG_PREDICTOR, l.predictor);
  if (ok && l.compression == COMPRESSION_JPEG && !l.tables) ok = TIFFSetField(t, TIFFTAG_JPEGTABLESMODE, 0);
  const uint32_t strips = ok ? TIFFNumberOfStrips(t) : 0;
  ok = ok && plane < strips;
  const uint64_t bytes = ok ? TIFFStripSize64(t) : 0;
  ok = ok && bytes != 0 && bytes <= (uint64_t{64} << 20);
  std::vector<uint8_t> zeros(ok ? bytes : 0, 0);
  for (uint32_t i = 0; ok && i < strips; ++i) ok = TIFFWriteEncodedStrip(t, i, zeros.data(), tmsize_t(bytes)) >= 0;
  ok = ok && TIFFWriteDirectory(t);
  TIFFClose(t);
  if (!ok) return false;

  TiffClient client;
  TiffPtr written(OpenTiffOnMemory(client, sink.bytes.data(), sink.bytes.size()));
  if (!written || TIFFNumberOfStrips(written.get()) != strips) return false;
  const uint64_t at = TIFFGetStrileOffset(written.get(), plane), n = TIFFGetStrileByteCount(written.get(), plane);
  if (at > sink.bytes.size() || n > sink.bytes.size() - at) return false;
  piece->assign(reinterpret_cast<const char*>(sink.bytes.data()) + at, n);
  if (l.tables) {
    uint32_t count = 0;
    void* data = nullptr;
    if (TIFFGetField(written.get(), TIFFTAG_JPEGTABLES, &count, &data) != 1 || !count) return false;
    tables->assign(static_cast<const char*>(data), count);
  }
  return true;
}

bool WriteSoundData(TIFF* in, SoundTiffData* out) {
  PieceLayout l;
  uint32_t w = 0, h = 0, tw = 0, th = 0, rps = 0;
  TIFFGetField(in, TIFFTAG_IMAGEWIDTH, &w);
  TIFFGetField(in, TIFFTAG_IMAGELENGTH, &h);
  TIFFGetFieldDefaulted(in, TIFFTAG_BITSPERSAMPLE, &l.bits);
  TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLESPERPIXEL, &l.samples);
  TIFFGetFieldDefaulted(in, TIFFTAG_PLANARCONFIG, &l.planar);
  TIFFGetFieldDefaulted(in, TIFFTAG_COMPRESSION, &l.compression);
  TIFFGetFieldDefaulted(in, TIFFTAG_SAMPLEFORMAT, &l.format);
  TIFFGetFieldDefaulted(in, TIFFTAG_FILLORDER, &l.fill);
  uint16_t* extra = nullptr;
  TIFFGetFieldDefaulted(in, TIFFTAG_EXTRASAMPLES, &l.extraCount, &extra);
  l.extra = extra;
  // Without the tag, the RGBA reader takes the colour samples for grey or RGB.
  if (TIFFGetField(in, TIFFTAG_PHOTOMETRIC, &l.photometric) != 1) {
    const int colours = int{l.samples} - l.extraCount;
    if (colours != 1 && colours != 3) return false;
    l.photometric = colours == 1 ? PHOTOMETRIC_MINISBLACK : PHOTOMETRIC_RGB;
  }
  const bool tiled = TIFFIsTiled(in);
  if (tiled) {
    TIFFGetField(in, TIFFTAG_TILEWIDTH, &tw);
    TIFFGetField(in, TIFFTAG_TILELENGTH, &th);
  } else {
    TIFFGetFieldDefaulted(in, TIFFTAG_ROWSPERSTRIP, &rps);
    rps = std::min(rps, h);
  }
  if (HasPredictor(l.compression)) TIFFGetFieldDefaulted(in, TIFFTAG_PREDICTOR, &l.predictor);
  if (l.photometric == PHOTOMETRIC_YCBCR) TIFFGetFieldDefaulted(in, TIFFTAG_YCBCRSUBSAMPLING, &l.subH, &l.subV);
  uint32_t tablesCount = 0;
  void* tables = nullptr;
  l.tables = l.compression == COMPRESSION_JPEG && TIFFGetField(in, TIFFTAG_JPEGTABLES, &tablesCount, &tables) == 1 &&
             tablesCount > 0;
  l.bigEndian = TIFFIsBigEndian(in);
  const uint32_t pieces = TIFFNumberOfStrips(in);
  const uint16_t planes = l.planar == PLANARCONFIG_SEPARATE ? l.samples : 1;
  if (pieces == 0 || pieces > 65536 || pieces % planes || (tiled ? tw == 0 || th == 0 : rps == 0)) return false;
  const uint32_t perPlane = pieces / planes;

  // Zeros of one size compress alike: each size is written once.
  std::map<std::tuple<uint32_t, uint32_t, uint16_t>, std::string> written;
  for (uint32_t i = 0; i < pieces; ++i) {
    const uint16_t plane = static_cast<uint16_t>(i / perPlane);
    const uint32_t row = (i % perPlane) * rps;
    const uint32_t width = tiled ? tw : w;
    const uint32_t rows = tiled ? th : std::min(rps, h - std::min(row, h));
    if (rows == 0) return false;
    auto [at, added] = written.try_emplace({width, rows, plane});
    if (added && !WritePiece(l, width, rows, plane, &at->second, &out->tables)) return false;
    out->pieces.push_back(at->second);
  }
  return true;
}

std::string TiffWithSoundData(std::string_view b) {
  if (b.size() < 8 || b.size() > (uint64_t{1} << 31)) return {};
  SoundTiffData sound;
  {
    TiffClient client;
    TiffPtr tif(OpenTiffOnMemory(client, b.data(), b.size()));
    if (!tif || TIFFIsBigTIFF(tif.get())) return {};
    uint16_t compression = COMPRESSION_NONE;
    TIFFGetFieldDefaulted(tif.get(), TIFFTAG_COMPRESSION, &compression);
    if (compression == COMPRESSION_NONE || compression == COMPRESSION_OJPEG) return {};
    if (!WriteSoundData(tif.get(), &sound)) return {};
  }
  const bool big = b[0] == 'M';
  auto get = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = 0; i < n; ++i) v |= uint32_t(uint8_t(b[at + (big ? n - 1 - i : i)])) << (8 * i);
    return v;
  };
  std::string out(b);
  auto put = [&](size_t at, int n, uint32_t v) {
    for (int i = 0; i < n; ++i) out[at + (big ? n - 1 - i : i)] = static_cast<char>(v >> (8 * i));
  };
  auto append = [&](std::string_view data) {
    if (out.size() % 2) out.push_back('\0');
    const uint32_t at = static_cast<uint32_t>(out.size());
    out.append(data);
    return at;
  };
  std::string offsets, counts;
  auto word = [&](std::string& to, uint32_t v) {
    for (int i = 0; i < 4; ++i) to.push_back(static_cast<char>(big ? v >> (24 - 8 * i) : v >> (8 * i)));
  };
  uint32_t firstAt = 0;
  for (const std::string& piece : sound.pieces) {
    const uint32_t at = append(piece);
    if (offsets.empty()) firstAt = at;
    word(offsets, at);
    word(counts, static_cast<uint32_t>(piece.size()));
  }
  const uint32_t n = static_cast<uint32_t>(sound.pieces.size());
  // One value sits in the entry itself.
  const uint32_t offsetsValue = n == 1 ? firstAt : append(offsets);
  const uint32_t countsValue = n == 1 ? static_cast<uint32_t>(sound.pieces[0].size()) : append(counts);
  const uint32_t tablesAt = sound.tables.empty() ? 0 : append(sound.tables);
  if (out.size() > UINT32_MAX) return {};
  const uint32_t ifd = get(4, 4);
  if (uint64_t{ifd} + 2 > b.size()) return {};
  const uint32_t entries = get(ifd, 2);
  if (uint64_t{ifd} + 2 + 12 * uint64_t{entries} > b.size()) return {};
  for (uint32_t i = 0; i < entries; ++i) {
    const size_t e = ifd + 2 + 12 * size_t{i};
    const uint32_t tag = get(e, 2);
    const bool isOffsets = tag == TIFFTAG_STRIPOFFSETS || tag == TIFFTAG_TILEOFFSETS;
    const bool isCounts = tag == TIFFTAG_STRIPBYTECOUNTS || tag == TIFFTAG_TILEBYTECOUNTS;
    if (isOffsets || isCounts) {
      put(e + 2, 2, TIFF_LONG);
      put(e + 4, 4, n);
      put(e + 8, 4, isOffsets ? offsetsValue : countsValue);
    } else if (tag == TIFFTAG_JPEGTABLES && tablesAt) {
      put(e + 2, 2, TIFF_UNDEFINED);
      put(e + 4, 4, static_cast<uint32_t>(sound.tables.size()));
      put(e + 8, 4, tablesAt);
    }
  }
  return out;
}

// What only a full decode finds: damage inside compressed pixel data. The file with that
// data replaced by sound data and its header left as it is, or none for any other file.
std::string WithSoundPixelData(std::u16string_view mime, std::string_view bytes) {
  if (mime == u"image/bmp") return BmpRunsEnded(bytes);
  if (mime == u"image/jpeg") return JpegCutAfterFirstScanHeader(bytes);
  if (mime == u"image/png") return PngRowsOfZeros(bytes);
  if (mime == u"image/tiff") return TiffWithSoundData(bytes);
  return {};
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  if (size < 1) return 0;
  const uint8_t choice = data[0];
  const std::string_view bytes = fuzz::Bytes(data + 1, size - 1);
  const unsigned extension = (choice >> 4) % 6;
  const fuzz::ScratchFile* file = &setup.files[extension % 5];
  file->Write(bytes);
  _variant_t source(file->Path());

  CImageConverter converter;
  if (FAILED(converter.Load(source, CImageConverter::LoadModeInspected))) return 0;
  const std::u16string mime = converter.GetMimeType();
  if (extension == 5 && &FileFor(setup, mime) != file) {
    file = &FileFor(setup, mime);
    file->Write(bytes);
    source = file->Path();
    FUZZ_CHECK(converter.Load(source, CImageConverter::LoadModeInspected) == S_OK && converter.GetMimeType() == mime);
  }
  const std::u16string profile = converter.GetProfileName();
  converter.GetColorDepth();
  int32_t width = 0, height = 0;
  FUZZ_CHECK(converter.GetResolution(&width, &height) == S_OK);
  const std::vector<Output> outputs = Outputs(converter);
  if (outputs.empty()) return 0;
  // What the listing promises, read before the decode replaces the inspection.
  std::vector<std::u16string> announced;
  std::vector<bool> needed;
  for (const Output& o : outputs) {
    announced.push_back(AnnouncedResolution(converter, o.format));
    needed.push_back(converter.NeedsConversion(o.mimeType, o.profile));
  }

  const size_t pick = (choice & 0xF) % outputs.size();
  const Output& chosen = outputs[pick];
  if (!needed[pick]) {
    HRESULT hr = E_FAIL;
    try {
      hr = converter.Convert(chosen.mimeType, chosen.profile);
    } catch (_HAULSERV_HTTP_ERROR) {
      // served as it is under a type that is not its own: refused, which is the client's answer
      FUZZ_CHECK(chosen.mimeType != mime);
      return 0;
    }
    if (FAILED(hr)) return 0;
    FUZZ_CHECK(Serve(converter) == bytes);  // the file itself
    return 0;
  }

  if (int64_t{width} * height > kMaxFuzzPixels) {
    // Only a picture the decode limit refuses is worth loading here.
    if (IsDecodeSizeAllowed(width, height)) return 0;
    FUZZ_CHECK(FAILED(converter.Load(source, CImageConverter::LoadModeDecoded)));
    return 0;
  }
  // Every converted form the listing offers comes out of the decode at the size it
  // announced; a picture the decode refuses must not have been offered one. The one
  // exception is what the header cannot show: damage inside compressed pixel data (BMP
  // runs that end before the bitmap does, a JPEG's data from its first scan on, a PNG's
  // image data and what follows it, a TIFF's compressed strips or tiles and JPEG tables).
  // Such a picture must then decode, with that data alone made sound, to every form at its
  // size.
  if (FAILED(converter.Load(source, CImageConverter::LoadModeDecoded))) {
    const std::string sound = WithSoundPixelData(mime, bytes);
    FUZZ_CHECK(!sound.empty());
    file->Write(sound);
    FUZZ_CHECK(SUCCEEDED(converter.Load(source, CImageConverter::LoadModeDecoded)));
  }
  for (size_t i = 0; i < outputs.size(); ++i) {
    if (needed[i]) CheckConverted(converter, outputs[i], announced[i]);
  }
  return 0;
}
