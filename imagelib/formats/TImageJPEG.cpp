// The JPEG class: options, Exif accessors, identification and the three reading entries.
#include "imagelib/formats/TImageJPEG.h"

#include <cstring>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/gdi/gdi.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/effects/TEffectImage.h"
#include "imagelib/exif/ExifProperties.h"
#include "imagelib/formats/JpegGlue.h"
#include "imagelib/formats/JpegScanCount.h"
#include "imagelib/platform/TFileMapping.h"
#include "imagelib/platform/TOSVersionInfo.h"

namespace {

// Reads JPEG data into a TImage bitmap through libjpeg. ReadInfo, Decode and DecodeScaled are thin
// entries to Run, which reads the header and then either reports the size or sets the scale,
// creates the bitmap and decodes rows into it. While the header is read, the APP1 callback stores
// the Exif block and its properties in the image; the orientation among them later decides whether
// the reported sides are exchanged and how Orient turns the finished bitmap. The library work in
// Run goes through Decoder::Guarded, and a false result there ends in E_FAIL.
j_common_ptr Common(jpeg_decompress_struct* cinfo) { return reinterpret_cast<j_common_ptr>(cinfo); }

// Adobe's inverted CMYK to B, G, R.
void CmykToBgr(const JSAMPLE* in, uint8_t* out, JDIMENSION width) {
  for (JDIMENSION x = 0; x < width; ++x, in += 4, out += 3) {
    const int k = in[3];
    // Inverted samples hold 255 for no ink, so a colour is the sample plus black less 255. Samples
    // 200, 180, 60 with black 155 give r 100, g 80 and b -40, which is stored as 0. The sum cannot
    // pass 255, so only the lower end is clamped.
    const int r = in[0] + k - 255, g = in[1] + k - 255, b = in[2] + k - 255;
    out[0] = static_cast<uint8_t>(b > 0 ? b : 0);
    out[1] = static_cast<uint8_t>(g > 0 ? g : 0);
    out[2] = static_cast<uint8_t>(r > 0 ? r : 0);
  }
}

// Orientations 5 to 8 include a quarter turn, which makes the stored width the shown height.
bool ExchangesSides(int32_t orientation) { return orientation >= 5 && orientation <= 8; }

// An Exif block met after the first scan is not the picture's own: the header read, and the
// size it gave, saw only the blocks before the scan.
boolean SkipLateExifMarker(j_decompress_ptr cinfo) {
  SkipMarkerSegment(cinfo);
  return TRUE;
}

}  // namespace

// One decompression object with its client records; destroyed with the object.
struct TImageJPEG::Decoder {
  // cinfo points to this record, so both live in one object that Run keeps on the heap and does
  // not move.
  JpegErrorManager err;
  jpeg_progress_mgr progress;
  jpeg_decompress_struct cinfo;
  // Set once jpeg_create_decompress has succeeded; until then the destructor must leave cinfo
  // alone, as its contents are not initialised.
  bool created = false;

  ~Decoder() {
    if (created) jpeg_destroy_decompress(&cinfo);
  }
  template <typename Body>
  bool Guarded(Body&& body) {
    return JpegGuarded(Common(&cinfo), body);
  }
};

TImageJPEG::TImageJPEG() = default;

TImageJPEG::TImageJPEG(int32_t quality, int32_t xDensity, int32_t yDensity)
    : m_quality(quality), m_xDensity(xDensity), m_yDensity(yDensity) {}

TImageJPEG::TImageJPEG(int32_t mode, int32_t quality, int32_t xDensity, int32_t yDensity)
    : m_mode(mode), m_quality(quality), m_xDensity(xDensity), m_yDensity(yDensity) {}

TImageJPEG::TImageJPEG(const TExifTagManager* exif, int32_t quality, int32_t xDensity, int32_t yDensity)
    : m_quality(quality), m_xDensity(xDensity), m_yDensity(yDensity) {
  if (exif) m_exif.reset(exif->Clone());
}

TImageJPEG::~TImageJPEG() = default;

// The object owns the result; the pointer ends with the next replacement of m_exif.
TExifTagManager* TImageJPEG::NewExif() {
  m_exif = std::make_unique<TExifTagManager>();
  m_exif->Create();
  return m_exif.get();
}

void TImageJPEG::SetExif(const TExifTagManager* exif) {
  // The caller keeps its own object, as a clone is stored. Null leaves the present Exif data in
  // place.
  if (exif) m_exif.reset(exif->Clone());
}

const char16_t* TImageJPEG::GetExtension(int index) {
  static const char16_t* const kExtensions[] = {u"jpg", u"jpeg", u"jpe"};
  return index >= 0 && index < 3 ? kExtensions[index] : nullptr;
}

// ---- identification ----

int TImageJPEG::GetJpegKind(const void* data, size_t size) {
  const auto* p = static_cast<const uint8_t*>(data);
  // Two bytes of FF D8 are not enough: a JPEG without a JFIF or Exif segment is kNotJpeg too.
  if (p == nullptr || size < 2 || p[0] != 0xFF || p[1] != 0xD8) return kNotJpeg;
  bool jfif = false, exif = false;
  size_t at = 2;
  while (at < size) {
    const size_t rest = size - at;
    if (rest < 4 || p[at] != 0xFF) break;
    const uint8_t marker = p[at + 1];
    // Big-endian, and it counts its own two bytes but not the marker's two. Bytes 00 10 mean 16,
    // so the next segment starts 18 bytes after this one.
    const size_t length = static_cast<size_t>(p[at + 2]) << 8 | p[at + 3];
    if (length <= 2 || rest <= 4) break;
    if (rest - 4 >= 4) {
      if (marker == 0xE0 && std::memcmp(p + at + 4, "JFIF", 4) == 0) jfif = true;
      if (marker == 0xE1 && std::memcmp(p + at + 4, "Exif", 4) == 0) exif = true;
    }
    // A segment that reaches the end of the data ends the walk, but only after its tag was
    // compared, so a long Exif segment is recognised from the start of a file alone.
    if (length + 2 >= rest) break;
    at += length + 2;
  }
  // Exif wins when both tags were met.
  return exif ? kExif : jfif ? kJfif : kNotJpeg;
}

int TImageJPEG::GetJpegFileKind(const char16_t* path) {
  TFileMapping mapping;
  if (path == nullptr || !mapping.Open(path, TRUE, 0)) return kNotJpeg;
  const BYTE* view = mapping.MapView(0, 1024);
  if (view == nullptr) return kNotJpeg;
  const DWORD available = mapping.GetAvailable();
  const int kind = GetJpegKind(view, available < 1024 ? available : 1024);
  // Asked after the bytes were read; a cut view discards whatever kind was found in it.
  return mapping.IsViewCut() ? kNotJpeg : kind;
}

bool TImageJPEG::IsSignature(const void* bytes, size_t size) { return GetJpegKind(bytes, size) != kNotJpeg; }

// ---- reading ----

int TImageJPEG::OnExifMarker(jpeg_decompress_struct* cinfo) {
  // client_data is the image, set by Run before the header is read.
  static_cast<TImageJPEG*>(cinfo->client_data)->TakeExifBlock(LoadExifSegment(PeekMarkerSegment(cinfo)));
  SkipMarkerSegment(cinfo);
  return TRUE;
}

// Called from inside the library's marker reading, so no exception may leave it. Null keeps the
// block already held; a later block replaces an earlier one.
void TImageJPEG::TakeExifBlock(std::unique_ptr<TExifTagManager> block) noexcept {
  if (!block) return;
  m_exif = std::move(block);
  if (m_exif->GetMainIFD() == nullptr) return;
  try {
    SetExifProperties(*m_exif, this);
  } catch (...) {
    // A malformed entry (an element outside its count) ends the properties here.
  }
}

void TImageJPEG::SetMarkerProperties(const Decoder& d) {
  SetPropertyBool(u"progressive", d.cinfo.progressive_mode != FALSE);
  if (d.cinfo.saw_JFIF_marker) {
    SetPropertyUInt(u"JFIF_major_version", d.cinfo.JFIF_major_version);
    SetPropertyUInt(u"JFIF_minor_version", d.cinfo.JFIF_minor_version);
  }
  if (d.cinfo.saw_Adobe_marker) SetPropertyBool(u"Adobe_marker", true);
}

void TImageJPEG::Orient() {
  const int32_t orientation = GetPropertyInt(u"orientation");
  // Turns the pixels themselves, so the bitmap must be complete by now.
  if (!(GetSourceType() & kSourceNoOrientation)) TEffectImage::RotateFlip(this, static_cast<uint32_t>(orientation));
  if (ExchangesSides(orientation)) {
    const int32_t w = GetPropertyInt(u"real_width"), h = GetPropertyInt(u"real_height");
    SetPropertyInt(u"real_width", h);
    SetPropertyInt(u"real_height", w);
  }
}

HRESULT TImageJPEG::ReadInfo(const void* bytes, size_t size, int32_t* width, int32_t* height, void*) {
  return Run(Read::kInfo, bytes, size, 0, 0, false, width, height);
}

HRESULT TImageJPEG::Decode(const void* bytes, size_t size, int32_t, void*) {
  return Run(Read::kFull, bytes, size, 0, 0, true, nullptr, nullptr);
}

HRESULT TImageJPEG::DecodeScaled(int32_t width, int32_t height, const void* bytes, size_t size, bool accurate) {
  return Run(Read::kScaled, bytes, size, width, height, accurate, nullptr, nullptr);
}

// Pictures of 64 MiB of 24-bit pixels or more are read at a reduced size on platforms
// other than NT.
HRESULT TImageJPEG::DecodeLarge(int32_t width, int32_t height, const void* bytes, size_t size) {
  HRESULT hr = E_FAIL;
  for (int32_t d : {2, 4, 8}) {
    const int64_t w = width / d, h = height / d;
    // The first divisor that brings the picture under 32 MiB is tried, and 8 is tried whatever the
    // size. For 8000 by 6000, halves still need 36,000,000 bytes and are passed over; quarters
    // need 9,000,000 and are decoded. A failed decode moves on to the next divisor.
    if (w * h * 3 < 0x2000000 || d == 8) {
      hr = DecodeScaled(static_cast<int32_t>(w), static_cast<int32_t>(h), bytes, size, true);
      if (SUCCEEDED(hr)) break;
    }
  }
  return hr;
}

HRESULT TImageJPEG::Run(Read read, const void* bytes, size_t size, int32_t wantWidth, int32_t wantHeight,
                        bool accurate, int32_t* outWidth, int32_t* outHeight) {
  auto d = std::make_unique<Decoder>();
  jpeg_decompress_struct* cinfo = &d->cinfo;
  // The library reports errors through err even during creation, so it is set first.
  cinfo->err = InitSilentErrorMgr(&d->err);
  if (!d->Guarded([&] { jpeg_create_decompress(cinfo); })) return E_FAIL;
  d->created = true;
  // Must come before the header is read, since OnExifMarker fills m_exif again there.
  DropExif();
  // Each file brings its own orientation, or none; an earlier file's must not turn this one.
  RemoveProperty(u"orientation");
  const auto* data = static_cast<const uint8_t*>(bytes);
  int header = 0;
  // The marker processor has to be in place before jpeg_read_header, which is what calls it.
  const bool set = d->Guarded([&] {
    SetMemorySource(cinfo, bytes, size);
    cinfo->client_data = this;
    jpeg_set_marker_processor(cinfo, JPEG_APP0 + 1, OnExifMarker);
    InstallScanLimit(cinfo, &d->progress);
  });
  if (!set || size <= 2 || data == nullptr || data[0] != 0xFF || data[1] != 0xD8) return E_FAIL;
  if (!d->Guarded([&] { header = jpeg_read_header(cinfo, TRUE); }) || header != JPEG_HEADER_OK) return E_FAIL;

  if (read == Read::kInfo) {
    int32_t w = static_cast<int32_t>(cinfo->image_width), h = static_cast<int32_t>(cinfo->image_height);
    SetMarkerProperties(*d);
    // Gives the size as shown, without turning anything: 4000 by 3000 with orientation 6 is
    // announced as 3000 by 4000.
    if (ExchangesSides(GetPropertyInt(u"orientation"))) std::swap(w, h);
    if (outWidth) *outWidth = w;
    if (outHeight) *outHeight = h;
    return S_OK;
  }

  // Both limits are tested on the header's size before jpeg_start_decompress, which allocates
  // working memory and, for a file of several scans, reads through them.
  if (!IsDecodeSizeAllowed(cinfo->image_width, cinfo->image_height)) return E_FAIL;
  if (!IsJpegScanWorkAllowed(bytes, size, cinfo->image_width, cinfo->image_height)) return E_FAIL;
  // Has to precede jpeg_start_decompress, which can already meet markers behind the first scan.
  if (!d->Guarded([&] { jpeg_set_marker_processor(cinfo, JPEG_APP0 + 1, SkipLateExifMarker); })) return E_FAIL;
  // Bitmaps store blue first, so this order lets the library write straight into the rows.
  if (cinfo->out_color_space == JCS_RGB) cinfo->out_color_space = JCS_EXT_BGR;
  if (read == Read::kFull) {
    cinfo->dct_method = JDCT_ISLOW;
  } else {
    cinfo->dct_method = accurate ? JDCT_ISLOW : JDCT_IFAST;
    cinfo->do_fancy_upsampling = FALSE;
    cinfo->do_block_smoothing = FALSE;
    cinfo->quantize_colors = FALSE;
    cinfo->dither_mode = JDITHER_NONE;
    cinfo->two_pass_quantize = FALSE;
    // Sizes below 1 count as 1, which keeps the divisions below from dividing by zero.
    const JDIMENSION w = wantWidth > 1 ? static_cast<JDIMENSION>(wantWidth) : 1;
    const JDIMENSION h = wantHeight > 1 ? static_cast<JDIMENSION>(wantHeight) : 1;
    const JDIMENSION rw = cinfo->image_width / w, rh = cinfo->image_height / h;
    // The smaller ratio decides, so neither side falls below the wanted one. For 4000 by 3000
    // wanted at 1000 by 500 the ratios are 4 and 6, and the result is 1000 by 750. A picture
    // smaller than wanted gives 0 and stays at full size.
    const JDIMENSION r = rw < rh ? rw : rh;
    cinfo->scale_num = 1;
    cinfo->scale_denom = r >= 8 ? 8 : r >= 4 ? 4 : r >= 2 ? 2 : 1;
  }
  if (!d->Guarded([&] { jpeg_start_decompress(cinfo); })) return E_FAIL;

  const JDIMENSION width = cinfo->output_width, height = cinfo->output_height;
  const int components = cinfo->output_components;
  // DecodeLarge comes back to Run with kScaled, so this branch cannot repeat.
  if (read == Read::kFull && uint64_t{width} * height * 3 >= 0x4000000 &&
      GetOSVersionInfo()->platform != TOSVersionInfo::kPlatformNT) {
    // Frees the first decompressor before a second one is made.
    d.reset();
    return DecodeLarge(static_cast<int32_t>(width), static_cast<int32_t>(height), bytes, size);
  }

  const bool cmyk = cinfo->out_color_space == JCS_CMYK && components == 4;
  const int32_t signedHeight = (GetSourceType() & kSourceTopDown) ? -static_cast<int32_t>(height)
                                                                   : static_cast<int32_t>(height);
  {
    // Every byte of the bitmap is written below, so it need not come zeroed.
    compat::ScopedUnclearedBitmaps uncleared;
    if (!Create(static_cast<int32_t>(width), signedHeight, cmyk ? 24 : 8 * components)) return E_FAIL;
  }
  const size_t rowBytes = size_t{width} * (cmyk ? 3 : static_cast<size_t>(components));
  const size_t stride = static_cast<size_t>(GetStride());
  // Rows are written through bare pointers, so a stride shorter than a row would let them run
  // over.
  if (stride < rowBytes) {
    Clear();
    return E_FAIL;
  }

  std::vector<JSAMPROW> rows(height);
  for (JDIMENSION y = 0; y < height; ++y) {
    // Taking each pointer from GetScanline keeps the loops below independent of the storage order.
    rows[y] = GetScanline(static_cast<int32_t>(y));
    if (stride > rowBytes) std::memset(rows[y] + rowBytes, 0, stride - rowBytes);
  }
  // CMYK goes through a buffer of the codec's preferred number of rows.
  const JDIMENSION bufferRows = cmyk ? static_cast<JDIMENSION>(cinfo->rec_outbuf_height) : 0;
  // Stays empty unless the picture is CMYK, whose four samples per pixel do not fit the 24-bit
  // rows.
  std::vector<JSAMPLE> buffer(size_t{bufferRows} * width * 4);
  std::vector<JSAMPROW> bufferRowPointers(bufferRows);
  for (JDIMENSION i = 0; i < bufferRows; ++i) bufferRowPointers[i] = buffer.data() + size_t{i} * width * 4;

  const bool read_ok = d->Guarded([&] {
    while (cinfo->output_scanline < height) {
      // Taken before the read, which advances output_scanline; the converted rows belong at the
      // old position.
      const JDIMENSION at = cinfo->output_scanline;
      if (cmyk) {
        const JDIMENSION n = jpeg_read_scanlines(cinfo, bufferRowPointers.data(), bufferRows);
        // No rows means no progress, and the loop would not end without this.
        if (n == 0) break;
        for (JDIMENSION i = 0; i < n; ++i) CmykToBgr(bufferRowPointers[i], rows[at + i], width);
      } else if (jpeg_read_scanlines(cinfo, rows.data() + at, height - at) == 0) {
        break;
      }
    }
    // Rows the data ran out before stay black.
    for (JDIMENSION y = cinfo->output_scanline; y < height; ++y) std::memset(rows[y], 0, rowBytes);
    if (read == Read::kScaled) {
      // The unscaled size from the header, which the reduced bitmap no longer shows.
      SetPropertyInt(u"real_width", static_cast<int32_t>(cinfo->image_width));
      SetPropertyInt(u"real_height", static_cast<int32_t>(cinfo->image_height));
    }
    jpeg_finish_decompress(cinfo);
  });
  if (!read_ok) {
    // Drops the partly written bitmap, so a failed read leaves no picture behind.
    Clear();
    return E_FAIL;
  }
  SetMarkerProperties(*d);
  // SetMarkerProperties still needs cinfo; after it the codec's memory is released before the
  // bitmap is turned.
  d.reset();
  Orient();
  return S_OK;
}
