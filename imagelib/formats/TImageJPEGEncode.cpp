// Writing: the baseline encoder, the Exif block of a written file and its thumbnail.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "compat/base/hresult.h"
#include "compat/base/utf.h"
#include "compat/kernel/systime.h"
#include "imagelib/core/TImage.h"
#include "imagelib/core/TRect.h"
#include "imagelib/core/TStreamMemory.h"
#include "imagelib/exif/ExifDateTime.h"
#include "imagelib/formats/JpegGlue.h"
#include "imagelib/formats/TImageJPEG.h"

namespace {

// The most an APP1 segment can carry: its length field counts itself.
constexpr size_t kMaxMarkerPayload = 65533;
constexpr int32_t kThumbnailWidth = 160;
constexpr int32_t kThumbnailHeight = 120;
// Rows of a picture of another depth converted to 24 bits at a time for the encoder.
constexpr JDIMENSION kBandRows = 32;

j_common_ptr Common(jpeg_compress_struct* cinfo) { return reinterpret_cast<j_common_ptr>(cinfo); }

struct Encoder {
  JpegErrorManager err;
  jpeg_compress_struct cinfo;
  bool created = false;

  ~Encoder() {
    if (created) jpeg_destroy_compress(&cinfo);
  }
  template <typename Body>
  bool Guarded(Body&& body) {
    return JpegGuarded(Common(&cinfo), body);
  }
};

// The property as text, or null when the image has no such property; a property without a
// text form is an empty text.
const char16_t* PropertyText(const TImage& image, const char16_t* name) {
  if (!image.HasProperty(name)) return nullptr;
  const char16_t* text = image.GetPropertyString(name);
  return text ? text : u"";
}

// A date property whose whole text reads as an Exif date, else `fallback`.
void SetDate(char (&field)[20], const TImage& image, const char16_t* name, const char* fallback) {
  std::string date = fallback;
  if (const char16_t* text = PropertyText(image, name)) {
    std::string converted = compat::Utf16ToUtf8Lossy(text);
    if (IsExifDateTime(converted.c_str())) date = std::move(converted);
  }
  std::memset(field, 0, sizeof(field));
  std::memcpy(field, date.data(), std::min(date.size(), sizeof(field) - 1));
}

}  // namespace

bool TExifTagManager::SetThumbnail(TImage* image) {
  m_thumbnail.reset();
  if (image == nullptr || !image->IsValid()) return false;
  int32_t w = 0, h = 0;
  FitInside(image->GetWidth(), image->GetHeight(), kThumbnailWidth, kThumbnailHeight, &w, &h);
  // A very thin picture still gets a line.
  w = std::max(w, 1);
  h = std::max(h, 1);

  TImage fitted;
  if (!fitted.Create(w, h, 24)) return false;
  const bool drawn = image->StretchDraw(fitted.GetDC(), 0, 0, w, h, SRCCOPY);
  fitted.ReleaseDC();
  TImage box;
  if (!drawn || !box.Create(kThumbnailWidth, kThumbnailHeight, 24)) return false;
  std::memset(box.GetBits(), 0, box.GetImageSize());
  const bool placed = fitted.DrawAt(box.GetDC(), (kThumbnailWidth - w) / 2, (kThumbnailHeight - h) / 2, SRCCOPY);
  box.ReleaseDC();
  if (!placed) return false;

  auto stream = std::make_unique<TStreamMemory>();
  // A thumbnail that did not encode is no thumbnail.
  if (FAILED(box.SaveToStream(new TImageJPEG(TImageJPEG::kHeaderNone, 70, 0, 0), stream.get(), true)) ||
      stream->GetSize() == 0) {
    return false;
  }
  m_thumbnail = std::move(stream);

  if (TExifTagIFD* ifd1 = GetThumbnailIFD()) {
    static constexpr uint16_t kUncompressedTags[] = {kExifImageWidth,  kExifImageLength,
                                                     kExifBitsPerSample, kExifPhotometricInterpretation,
                                                     kExifStripOffsets,  kExifSamplesPerPixel,
                                                     kExifRowsPerStrip,  kExifStripByteCounts};
    for (uint16_t tag : kUncompressedTags) {
      for (int32_t i; (i = ifd1->FindIndex(tag)) >= 0;) ifd1->RemoveAt(i);
    }
    if (auto* orientation = ExifTagAs<TExifTagShort>(ifd1->Find(kExifOrientation, true));
        orientation && orientation->GetCount() > 0) {
      orientation->SetAt(1, 0);
    }
  }
  return true;
}

bool TImageJPEG::BuildExif(TImage* image, TExifTagManager* held, TStreamMemory* out) {
  if (image == nullptr || out == nullptr) return false;
  std::unique_ptr<TExifTagManager> built;
  TExifTagManager* block = held;
  if (held != nullptr && held->HasThumbnailIFD()) {
    if (TExifTagIFD* exif = held->GetExifIFD()) {
      exif->AddLong(kExifPixelXDimension, static_cast<uint32_t>(image->GetWidth()));
      exif->AddLong(kExifPixelYDimension, static_cast<uint32_t>(image->GetHeight()));
    }
    // Pixels that the decode already turned must not be turned again by a viewer.
    const int32_t turned = image->GetPropertyInt(u"orientation");
    if (turned >= 2 && turned <= 8 && !(image->GetSourceType() & kSourceNoOrientation)) {
      if (TExifTagIFD* ifd0 = held->GetMainIFD()) {
        if (auto* orientation = ExifTagAs<TExifTagShort>(ifd0->Find(kExifOrientation, false));
            orientation && orientation->GetCount() > 0) {
          orientation->SetAt(1, 0);
        }
      }
    }
  } else {
    built = std::make_unique<TExifTagManager>();
    built->Create();
    auto info = std::make_unique<ExifInfo>();
    std::memset(info.get(), 0, sizeof(ExifInfo));
    info->size = kExifInfoSize3;
    const char16_t* maker = PropertyText(*image, u"maker");
    SetExifInfoText(info->make, maker ? maker : u"Kovo Corporation");
    const char16_t* model = PropertyText(*image, u"model");
    SetExifInfoText(info->model, model ? model : u"Wlib");
    SYSTEMTIME now;
    GetLocalTime(&now);
    char nowText[20] = {};
    FormatExifDateTime(now, nowText);
    SetDate(info->dateTime, *image, u"date_time", nowText);
    SetDate(info->dateTimeOriginal, *image, u"date_time_original", info->dateTime);
    SetDate(info->dateTimeDigitized, *image, u"date_time_digitized", info->dateTime);
    info->orientation = 1;
    if (const char16_t* software = PropertyText(*image, u"software")) SetExifInfoText(info->software, software);
    if (const char16_t* description = PropertyText(*image, u"description")) {
      SetExifInfoText(info->imageDescription, description);
    }
    info->pixelX = image->GetWidth();
    info->pixelY = image->GetHeight();
    built->SetInfo(*info);
    block = built.get();
  }
  return block->SetThumbnail(image) && block->Store(out) > 0;
}

HRESULT TImageJPEG::EncodeStream(TImage* image, TStream* stream) {
  if (image == nullptr || stream == nullptr || image->GetBitsConst() == nullptr || !image->IsValid()) return E_FAIL;
  auto e = std::make_unique<Encoder>();
  jpeg_compress_struct* cinfo = &e->cinfo;
  cinfo->err = InitSilentErrorMgr(&e->err);
  if (!e->Guarded([&] { jpeg_create_compress(cinfo); })) return E_FAIL;
  e->created = true;

  const JDIMENSION width = static_cast<JDIMENSION>(image->GetWidth());
  const JDIMENSION height = static_cast<JDIMENSION>(image->GetHeight());
  const bool configured = e->Guarded([&] {
    SetStreamDestination(cinfo, stream);
    cinfo->image_width = width;
    cinfo->image_height = height;
    cinfo->input_components = 3;
    cinfo->in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(cinfo);
    jpeg_set_quality(cinfo, m_quality, TRUE);
    cinfo->dct_method = JDCT_FLOAT;
    if (m_xDensity > 0 && m_yDensity > 0) {
      cinfo->density_unit = 1;
      cinfo->X_density = static_cast<UINT16>(m_xDensity);
      cinfo->Y_density = static_cast<UINT16>(m_yDensity);
    }
    cinfo->comp_info[0].h_samp_factor = 2;
    cinfo->comp_info[0].v_samp_factor = 1;
    for (int c = 1; c < 3; ++c) {
      cinfo->comp_info[c].h_samp_factor = 1;
      cinfo->comp_info[c].v_samp_factor = 1;
    }
    if (m_mode == kHeaderJfif102) {
      cinfo->JFIF_major_version = 1;
      cinfo->JFIF_minor_version = 2;
    }
  });
  if (!configured) return E_FAIL;

  // The Exif block replaces the JFIF header only when it fits one marker segment.
  TStreamMemory exif;
  bool withExif = false;
  if (m_mode == kHeaderExif) {
    withExif = BuildExif(image, m_exif.get(), &exif) && exif.GetSize() <= LONGLONG{kMaxMarkerPayload};
    if (withExif) cinfo->write_JFIF_header = FALSE;
  } else if (m_mode == kHeaderNone) {
    cinfo->write_JFIF_header = FALSE;
  }

  // Rows other than 24-bit are drawn, a band at a time, into a 24-bit image of a few rows:
  // one drawing call per band instead of per row, and never a copy of the whole picture.
  const bool direct = image->GetBitCount() == 24;
  const JDIMENSION bandRows = direct ? 0 : std::min<JDIMENSION>(height, kBandRows);
  TImage band;
  HDC bandDC = nullptr;
  std::vector<JSAMPROW> rows(direct ? height : bandRows);
  if (direct) {
    for (JDIMENSION y = 0; y < height; ++y) {
      rows[y] = const_cast<JSAMPROW>(image->GetScanlineConst(static_cast<int32_t>(y)));
    }
  } else {
    // Top-down, so that the band's rows follow one another in memory as in the picture.
    if (!band.Create(static_cast<int32_t>(width), -static_cast<int32_t>(bandRows), 24)) return E_FAIL;
    bandDC = band.GetDC();
    for (JDIMENSION i = 0; i < bandRows; ++i) rows[i] = band.GetScanline(static_cast<int32_t>(i));
  }
  const BITMAPINFO* info = image->GetBitmapInfo();
  const void* bits = image->GetBitsConst();
  const bool topDown = image->GetSignedHeight() < 0;

  HRESULT hr = S_OK;
  const bool written = e->Guarded([&] {
    jpeg_start_compress(cinfo, TRUE);
    if (withExif) {
      jpeg_write_marker(cinfo, JPEG_APP0 + 1, exif.GetData(), static_cast<unsigned>(exif.GetSize()));
    }
    while (cinfo->next_scanline < height) {
      const JDIMENSION y = cinfo->next_scanline;
      JDIMENSION done;
      if (direct) {
        done = jpeg_write_scanlines(cinfo, rows.data() + y, height - y);
      } else {
        const JDIMENSION n = std::min<JDIMENSION>(bandRows, height - y);
        // A bottom-up bitmap counts its source rows from the bottom.
        const int sourceY = topDown ? static_cast<int>(y) : static_cast<int>(height - y - n);
        StretchDIBits(bandDC, 0, 0, static_cast<int>(width), static_cast<int>(n), 0, sourceY,
                      static_cast<int>(width), static_cast<int>(n), bits, info, DIB_RGB_COLORS, SRCCOPY);
        // Rows the codec did not take are drawn again at the start of the next band.
        done = jpeg_write_scanlines(cinfo, rows.data(), n);
      }
      if (done == 0) {
        hr = E_ACCESSDENIED;
        break;
      }
    }
    jpeg_finish_compress(cinfo);
  });
  if (!direct) band.ReleaseDC();
  return written ? hr : E_FAIL;
}
