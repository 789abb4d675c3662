// Loading a converter's source and the questions inspection answers about it.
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
  if (GdipLoadImageFromFile(path.c_str(), &image) != Gdiplus::Ok || !image) return kImageFormatNone;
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
  const void* Map(size_t* size) {
    LARGE_INTEGER length{};
    if (!handle() || !GetFileSizeEx(file_, &length) || length.QuadPart <= 0 || length.QuadPart > UINT32_MAX)
      return nullptr;
    mapping_ = CreateFileMappingW(file_, nullptr, PAGE_READONLY, 0, 0, nullptr);
    if (!mapping_) return nullptr;
    view_ = MapViewOfFile(mapping_, FILE_MAP_READ, 0, 0, 0);
    *size = static_cast<size_t>(length.QuadPart);
    return view_;
  }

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

HRESULT CImageConverter::Load(const VARIANT& source, int mode) {
  try {
    // What an inspection of this same file found decides the decoder of a later decode.
    ImageFormatId inspected = kImageFormatNone;
    GUID raw = ImageFormatUndefined;
    if (m_mode == LoadModeInspected && m_gdipImage && GdipGetImageRawFormat(m_gdipImage, &raw) == Gdiplus::Ok)
      inspected = conversion::FormatIdForRawFormat(raw);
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

    if (mode == LoadModeInspected) {
      // The header, the orientation and the file's identity through one open.
      OpenFile file(path);
      // A file that cannot be opened, or whose header is no picture, has no known type.
      if (!file.handle() || GdipLoadImageFromOpenFile(file.handle(), &m_gdipImage) != Gdiplus::Ok || !m_gdipImage)
        return E_FAIL;
      Gdiplus::ImageType type = Gdiplus::ImageTypeUnknown;
      if (GdipGetImageType(m_gdipImage, &type) != Gdiplus::Ok || type == Gdiplus::ImageTypeUnknown) return E_FAIL;
      raw = ImageFormatUndefined;
      // Only the orientation, and only of a JPEG: a conversion serves the picture turned.
      if (GdipGetImageRawFormat(m_gdipImage, &raw) == Gdiplus::Ok && raw == ImageFormatJPEG) {
        m_orientation = conversion::ReadJpegOrientationFrom(file.handle());
      }
      m_identityKnown = file.Identity(&m_identity);
    } else if (mode == LoadModeDecoded) {
      // The class of the format the content was inspected as, so that a picture under a
      // misleading extension (or none) decodes as what it was listed as; the class is
      // handed over by its format, since the inspection reads forms the classes' own
      // signature tests do not. The extension decides only when inspection found nothing.
      if (inspected == kImageFormatNone || inspectedPath != path) inspected = InspectedFormat(path);
      if (inspected != kImageFormatNone) m_image = CreateImageById(inspected);
      if (!m_image) m_image = CreateImageForFile(path.c_str(), kAllImageFormats);
      if (!m_image) return E_FAIL;
      // Dropped, a TIFF's alpha would leave the colours under transparent pixels showing;
      // kept, the encoding sees them over white.
      if (auto* tiff = dynamic_cast<TImageTIFF*>(m_image)) tiff->SetKeepAlpha(true);
      // The header read and the decode share one open and one reading of the file's bytes;
      // a name that is no plain file path, or a file that cannot be mapped so, goes the
      // image library's own way.
      OpenFile file(path);
      const void* bytes = nullptr;
      size_t size = 0;
      FileSectionParts section;
      if (DecodesFromMemory(m_image->GetFormatId()) &&
          ParseFileSectionText(path.c_str(), &section) == SectionText::kNone)
        bytes = file.Map(&size);
      HRESULT hr = bytes ? m_image->SetSource(bytes, kSourceMemory, size, 0)
                         : m_image->SetSource(path.c_str(), kSourceFile, static_cast<size_t>(-1), 0);
      if (FAILED(hr)) return hr;
      int32_t width = 0, height = 0;
      hr = m_image->GetInfo(&width, &height);
      if (FAILED(hr)) return hr;
      // One request must not be able to take the memory of a picture beyond the decode limits.
      if (!IsDecodeSizeAllowed(width, height)) return E_OUTOFMEMORY;
      hr = m_image->LoadScaled(width, height);
      if (FAILED(hr)) hr = m_image->Load(0);
      if (FAILED(hr)) return hr;
      // Taken after the decode: a file written meanwhile tells so.
      m_identityKnown = file.Identity(&m_identity);
      // The view goes with this step; the image names its file as the library's own way
      // leaves it.
      if (bytes) m_image->SetSource(path.c_str(), kSourceFile, static_cast<size_t>(-1), 0);
    } else {
      return E_FAIL;
    }
    m_mode = static_cast<LoadMode>(mode);
    m_sourcePath = path;
    return S_OK;
  } catch (...) {
    return ResultOfCurrentException();
  }
}

std::u16string CImageConverter::GetMimeType() {
  if (!IsHolding()) return {};
  if (m_mode == LoadModeInspected && m_gdipImage) {
    GUID raw = ImageFormatUndefined;
    if (GdipGetImageRawFormat(m_gdipImage, &raw) != Gdiplus::Ok) return {};
    return std::u16string(conversion::MimeForRawFormat(raw));
  }
  if (m_mode == LoadModeDecoded && m_image) return std::u16string(conversion::MimeForFormatId(m_image->GetFormatId()));
  return {};
}

HRESULT CImageConverter::GetResolution(int32_t* width, int32_t* height) {
  if (!IsHolding() || !width || !height) return E_INVALIDARG;
  if (m_mode == LoadModeInspected && m_gdipImage) {
    UINT w = 0, h = 0;
    if (GdipGetImageWidth(m_gdipImage, &w) != Gdiplus::Ok) w = 0;
    if (GdipGetImageHeight(m_gdipImage, &h) != Gdiplus::Ok) h = 0;
    // The header reader states no side of 2^31 or more; should one come, it is never
    // published as a negative size.
    *width = static_cast<int32_t>(std::min<UINT>(w, INT32_MAX));
    *height = static_cast<int32_t>(std::min<UINT>(h, INT32_MAX));
  } else if (m_mode == LoadModeDecoded && m_image) {
    *width = m_image->GetWidth();
    const int64_t h = m_image->GetHeight();
    *height = static_cast<int32_t>(std::min<int64_t>(h < 0 ? -h : h, INT32_MAX));
  } else {
    *width = -1;
    *height = -1;
  }
  return S_OK;
}

std::u16string CImageConverter::GetProfileName() {
  int32_t width = 0, height = 0;
  if (FAILED(GetResolution(&width, &height))) return {};
  return std::u16string(conversion::ProfileForSize(width, height));
}

int CImageConverter::GetColorDepth() {
  if (!IsHolding()) return -1;
  if (m_mode == LoadModeInspected && m_gdipImage) {
    Gdiplus::PixelFormat format = PixelFormatUndefined;
    if (GdipGetImagePixelFormat(m_gdipImage, &format) != Gdiplus::Ok) return -1;
    return conversion::ColorDepthForPixelFormat(format);
  }
  if (m_mode == LoadModeDecoded && m_image) return m_image->GetBitCount();
  return -1;
}

int64_t CImageConverter::GetSize() {
  if (!IsHolding()) return -1;
  try {
    if (m_mode == LoadModeInspected) {
      // The file being served is the one opened for it.
      if (m_fileReady) return m_fileStream.GetSize();
      TStreamFile file;
      if (!file.Open(m_sourcePath.c_str(), TStream::kModeRead)) return -1;
      return file.GetSize();
    }
    if (m_mode == LoadModeDecoded && m_image) {
      if (m_convertedReady) return m_memoryStream.GetSize();
      if (m_fileReady) return m_fileStream.GetSize();
      return m_image->GetImageSize();
    }
  } catch (TException* e) {
    delete e;
  }
  return -1;
}

ImageFormatId CImageConverter::MimeToFormatCode(std::u16string_view mimeType) {
  return conversion::MimeToFormatCode(mimeType);
}
