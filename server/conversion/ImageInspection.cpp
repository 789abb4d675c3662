// Loading a converter's source and the questions inspection answers about it.
#include "server/conversion/ImageInspection.h"

#include <algorithm>
#include <cstdint>
#include <new>

#include "compat/base/hresult.h"
#include "compat/kernel/kernel.h"
#include "imagelib/core/DecodeLimits.h"
#include "imagelib/core/ImageFormatRegistry.h"
#include "imagelib/core/SectionText.h"
#include "imagelib/core/TException.h"
#include "imagelib/core/TImage.h"
#include "imagelib/core/TImageShortage.h"
#include "imagelib/formats/TImageTIFF.h"
#include "server/conversion/ConversionRules.h"
#include "server/conversion/ImageConverter.h"
#include "server/conversion/JpegOrientation.h"

HRESULT CImageConverter::ResultOfCurrentException() noexcept {
  try {
    throw;
  } catch (HRESULT hr) {
    return hr;
  } catch (const _com_error& e) {
    return e.Error();
  } catch (const CAtlException& e) {
    return static_cast<HRESULT>(e);
  } catch (TException* e) {
    delete e;
    return E_FAIL;
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

namespace {

// The format class of the picture the file holds, read from its header by content as the
// inspection reads it; kImageFormatNone when the inspection finds none.
ImageFormatId InspectedFormat(const std::u16string& path) {
  GpImage* image = nullptr;
  const Gdiplus::Status status = GdipLoadImageFromFile(path.c_str(), &image);
  if (status == Gdiplus::OutOfMemory) throw std::bad_alloc();
  if (status != Gdiplus::Ok || !image) return kImageFormatNone;
  GUID raw = ImageFormatUndefined;
  if (GdipGetImageRawFormat(image, &raw) != Gdiplus::Ok) raw = ImageFormatUndefined;
  GdipDisposeImage(image);
  return conversion::FormatIdForRawFormat(raw);
}

// One descriptor for every read of a step.
class OpenFile {
 public:
  explicit OpenFile(const std::u16string& path)
      : file_(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr)) {}
  ~OpenFile() {
    if (view_) UnmapViewOfFile(view_);
    if (mapping_) CloseHandle(mapping_);
    if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  }
  OpenFile(const OpenFile&) = delete;
  OpenFile& operator=(const OpenFile&) = delete;

  HANDLE handle() const { return file_ != INVALID_HANDLE_VALUE ? file_ : nullptr; }
  bool Identity(FILE_IDENTITY* identity) const { return handle() && GetFileIdentity(file_, identity); }
  // The whole file, read-only, as the image library's file sources map it (up to 4 GiB).
  // Null when it cannot be mapped; `shortage` tells whether memory (or address space) ran out.
  const void* Map(size_t* size, bool* shortage) {
    *shortage = false;
    LARGE_INTEGER length{};
    if (!handle() || !GetFileSizeEx(file_, &length) || length.QuadPart <= 0 || length.QuadPart > UINT32_MAX)
      return nullptr;
    mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (mapping_) view_ = MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
    if (!view_) {
      *shortage = GetLastError() == ERROR_NOT_ENOUGH_MEMORY || GetLastError() == ERROR_OUTOFMEMORY;
      return nullptr;
    }
    *size = static_cast<size_t>(length.QuadPart);
    return view_;
  }
  // The file was cut short under the view: what was read past its new end was zeros.
  bool Cut() const { return view_ && IsViewOfFileCut(view_); }

 private:
  HANDLE file_;
  HANDLE mapping_ = nullptr;
  void* view_ = nullptr;
};

// The format classes that read only the bytes they are handed (movie frames read their file).
bool DecodesFromMemory(ImageFormatId format) {
  return format == kImageFormatBMP || format == kImageFormatJPEG || format == kImageFormatPNG ||
         format == kImageFormatGIF || format == kImageFormatTIFF;
}

}  // namespace

namespace conversion {

HRESULT InspectFile(const std::u16string& path, GpImage** image, int* orientation, FILE_IDENTITY* identity,
                    bool* identityKnown) {
  OpenFile file(path);
  // A file that cannot be opened, or whose header is no picture, has no known type; one that
  // could not be read for lack of memory is a shortage.
  if (!file.handle()) return E_FAIL;
  const Gdiplus::Status status = GdipLoadImageFromOpenFile(file.handle(), image);
  if (status == Gdiplus::OutOfMemory) return E_OUTOFMEMORY;
  if (status != Gdiplus::Ok || !*image) return E_FAIL;
  Gdiplus::ImageType type = Gdiplus::ImageTypeUnknown;
  if (GdipGetImageType(*image, &type) != Gdiplus::Ok || type == Gdiplus::ImageTypeUnknown) return E_FAIL;
  GUID raw = ImageFormatUndefined;
  // Only the orientation, and only of a JPEG: a conversion serves the picture turned.
  if (GdipGetImageRawFormat(*image, &raw) == Gdiplus::Ok && raw == ImageFormatJPEG) {
    *orientation = ReadJpegOrientationFrom(file.handle());
  }
  *identityKnown = file.Identity(identity);
  return S_OK;
}

HRESULT DecodeFile(const std::u16string& path, ImageFormatId inspected, TImage** image, FILE_IDENTITY* identity,
                   bool* identityKnown) {
  // The class of the format the content was inspected as, so that a picture under a
  // misleading extension (or none) decodes as what it was listed as; the class is
  // handed over by its format, since the inspection reads forms the classes' own
  // signature tests do not. The extension decides only when inspection found nothing.
  if (inspected != kImageFormatNone) *image = CreateImageById(inspected);
  if (!*image) *image = CreateImageForFile(path.c_str(), kAllImageFormats);
  TImage* picture = *image;
  if (!picture) return E_FAIL;
  // Dropped, a TIFF's alpha would leave the colours under transparent pixels showing;
  // kept, the encoding sees them over white.
  if (auto* tiff = dynamic_cast<TImageTIFF*>(picture)) tiff->SetKeepAlpha(true);
  // The header read and the decode share one open and one reading of the file's bytes;
  // a name that is no plain file path, or a file that cannot be mapped so, goes the
  // image library's own way.
  OpenFile file(path);
  const void* bytes = nullptr;
  size_t size = 0;
  FileSectionParts section;
  if (DecodesFromMemory(picture->GetFormatId()) && ParseFileSectionText(path.c_str(), &section) == SectionText::kNone) {
    bool shortage = false;
    bytes = file.Map(&size, &shortage);
    // The library's own way would want the same memory again.
    if (shortage) return E_OUTOFMEMORY;
  }
  HRESULT hr = bytes ? picture->SetSource(bytes, kSourceMemory, size, 0)
                     : picture->SetSource(path.c_str(), kSourceFile, static_cast<size_t>(-1), 0);
  if (FAILED(hr)) return hr;
  int32_t width = 0, height = 0;
  hr = picture->GetInfo(&width, &height);
  if (FAILED(hr)) return hr;
  // One request must not be able to take the memory of a picture beyond the decode limits.
  // That is the picture's fault, not a shortage: E_OUTOFMEMORY would have it asked again.
  if (!IsDecodeSizeAllowed(width, height)) return E_FAIL;
  const TImageShortage shortage;
  hr = picture->LoadScaled(width, height);
  // A whole-size decode would want more of the memory that just ran out.
  if (FAILED(hr) && !shortage.Happened()) hr = picture->Load(0);
  if (FAILED(hr)) return hr;
  if (file.Cut()) return E_FAIL;
  // Taken after the decode: a file written meanwhile tells so.
  *identityKnown = file.Identity(identity);
  // The view goes with this step; the image names its file as the library's own way
  // leaves it.
  if (bytes) picture->SetSource(path.c_str(), kSourceFile, static_cast<size_t>(-1), 0);
  return S_OK;
}

PictureFacts InspectedFacts(GpImage* image, int orientation) {
  PictureFacts facts;
  GUID raw = ImageFormatUndefined;
  const bool rawKnown = GdipGetImageRawFormat(image, &raw) == Gdiplus::Ok;
  if (rawKnown) {
    facts.mimeType = MimeForRawFormat(raw);
    facts.inspectedFormat = FormatIdForRawFormat(raw);
  }
  UINT w = 0, h = 0;
  const bool widthKnown = GdipGetImageWidth(image, &w) == Gdiplus::Ok;
  const bool heightKnown = GdipGetImageHeight(image, &h) == Gdiplus::Ok;
  // The header reader states no side of 2^31 or more; should one come, it is never
  // published as a negative size.
  facts.width = static_cast<int32_t>(std::min<UINT>(widthKnown ? w : 0, INT32_MAX));
  facts.height = static_cast<int32_t>(std::min<UINT>(heightKnown ? h : 0, INT32_MAX));
  Gdiplus::PixelFormat pixelFormat = PixelFormatUndefined;
  const bool formatKnown = GdipGetImagePixelFormat(image, &pixelFormat) == Gdiplus::Ok;
  if (formatKnown) {
    facts.colorDepth = ColorDepthForPixelFormat(pixelFormat);
    facts.alpha = (pixelFormat & PixelFormatAlpha) != 0;
  }
  facts.decodable = rawKnown && formatKnown && widthKnown && heightKnown && IsDecodable(raw, pixelFormat, w, h);
  // Inspection reports the size as stored; a converted JPEG comes out turned by its Exif
  // orientation, so that is the size it is served at.
  facts.turnedSidesSwap = OrientationSwapsSides(orientation);
  return facts;
}

PictureFacts DecodedFacts(TImage* image) {
  PictureFacts facts;
  facts.mimeType = MimeForFormatId(image->GetFormatId());
  facts.width = image->GetWidth();
  const int64_t h = image->GetHeight();
  facts.height = static_cast<int32_t>(std::min<int64_t>(h < 0 ? -h : h, INT32_MAX));
  facts.colorDepth = image->GetBitCount();
  facts.decodable = true;  // it is decoded
  return facts;
}

int64_t FileSizeAt(const std::u16string& path) {
  TStreamFile file;
  if (!file.Open(path.c_str(), TStream::kModeRead)) return -1;
  return file.GetSize();
}

}  // namespace conversion

HRESULT CImageConverter::Load(const VARIANT& source, int mode) {
  try {
    // What an inspection of this same file found decides the decoder of a later decode.
    ImageFormatId inspected = Facts().inspectedFormat;
    const std::u16string inspectedPath = m_sourcePath;

    delete m_image;
    m_image = nullptr;
    if (m_gdipImage) GdipDisposeImage(m_gdipImage);
    m_gdipImage = nullptr;
    m_sourcePath.clear();
    m_fileReady = false;
    m_convertedReady = false;
    m_mode = LoadModeNone;
    m_orientation = 1;
    m_identityKnown = false;

    if (source.vt != VT_BSTR) return E_INVALIDARG;
    const std::u16string path(source.bstrVal ? source.bstrVal : u"");

    HRESULT hr = E_FAIL;
    if (mode == LoadModeInspected) {
      hr = conversion::InspectFile(path, &m_gdipImage, &m_orientation, &m_identity, &m_identityKnown);
    } else if (mode == LoadModeDecoded) {
      if (inspected == kImageFormatNone || inspectedPath != path) inspected = InspectedFormat(path);
      const TImageShortage shortage;
      hr = conversion::DecodeFile(path, inspected, &m_image, &m_identity, &m_identityKnown);
      // The image library fails a bitmap it had no memory for as it fails a broken file.
      if (FAILED(hr) && shortage.Happened()) hr = E_OUTOFMEMORY;
    }
    if (FAILED(hr)) return hr;
    m_mode = static_cast<LoadMode>(mode);
    m_sourcePath = path;
    return S_OK;
  } catch (...) {
    return ResultOfCurrentException();
  }
}

conversion::PictureFacts CImageConverter::Facts() {
  switch (m_mode) {
    case LoadModeInspected:
      return m_gdipImage ? conversion::InspectedFacts(m_gdipImage, m_orientation) : conversion::PictureFacts{};
    case LoadModeDecoded:
      return m_image ? conversion::DecodedFacts(m_image) : conversion::PictureFacts{};
    default:
      return {};
  }
}

std::u16string CImageConverter::GetMimeType() {
  if (!IsHolding()) return {};
  return std::u16string(Facts().mimeType);
}

HRESULT CImageConverter::GetResolution(int32_t* width, int32_t* height) {
  if (!IsHolding() || !width || !height) return E_INVALIDARG;
  const conversion::PictureFacts facts = Facts();
  *width = facts.width;
  *height = facts.height;
  return S_OK;
}

std::u16string CImageConverter::GetProfileName() {
  int32_t width = 0, height = 0;
  if (FAILED(GetResolution(&width, &height))) return {};
  return std::u16string(conversion::ProfileForSize(width, height));
}

int CImageConverter::GetColorDepth() {
  if (!IsHolding()) return -1;
  return Facts().colorDepth;
}

bool CImageConverter::HasAlpha() { return IsHolding() && Facts().alpha; }

int64_t CImageConverter::GetSize() {
  if (!IsHolding()) return -1;
  try {
    switch (m_mode) {
      case LoadModeInspected:
        // The file being served is the one opened for it.
        return m_fileReady ? m_fileStream.GetSize() : conversion::FileSizeAt(m_sourcePath);
      case LoadModeDecoded:
        if (!m_image) return -1;
        if (m_convertedReady) return m_memoryStream.GetSize();
        if (m_fileReady) return m_fileStream.GetSize();
        return m_image->GetImageSize();
      default:
        return -1;
    }
  } catch (TException* e) {
    delete e;
  }
  return -1;
}

ImageFormatId CImageConverter::MimeToFormatCode(std::u16string_view mimeType) {
  return conversion::MimeToFormatCode(mimeType);
}
