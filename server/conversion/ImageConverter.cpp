#include "server/conversion/ImageConverter.h"

#include "server/base/OutsideObjects.h"

namespace {

struct BuiltInFormat {
  std::u16string_view profile;  // empty: the profile is never set
  std::u16string_view mimeType;
  bool converted;
};

// Every entry: no time seek, byte ranges.
constexpr BuiltInFormat kBuiltInFormats[] = {
    {u"", u"image/jpeg", false},         {u"JPEG_SM", u"image/jpeg", false}, {u"JPEG_MED", u"image/jpeg", false},
    {u"JPEG_LRG", u"image/jpeg", false}, {u"JPEG_SM", u"image/jpeg", true},  {u"JPEG_MED", u"image/jpeg", true},
    {u"JPEG_LRG", u"image/jpeg", true},  {u"", u"image/bmp", false},         {u"", u"image/tiff", false},
    {u"", u"image/gif", false},          {u"", u"image/png", false},
};

}  // namespace

CImageConverter::CImageConverter() {
  Gdiplus::GdiplusStartupInput input;
  // Without GDI+ nothing can be inspected later, but the object must still be made and
  // destroyed; it shuts down only what it started.
  m_gdiplusStarted = GdiplusStartup(&m_gdiplusToken, &input, nullptr) == Gdiplus::Ok;
  try {
    CComSafeArray<VARIANT> list;
    list.Create(0, 0);
    for (const BuiltInFormat& f : kBuiltInFormats) {
      CComPtr<IMediaFormat> format = CreateCapability(f.profile, f.mimeType, false, true, f.converted);
      _variant_t element(static_cast<IUnknown*>(format.p), true);
      list.Add(element);
    }
    m_capabilities = list.Detach();
  } catch (...) {
    // The converter lives on without its list; what needs the list answers why it is missing,
    // so that a shortage stays one.
    m_capabilities = nullptr;
    m_capabilitiesFailure = ResultOfCurrentException() == E_OUTOFMEMORY ? E_OUTOFMEMORY : E_FAIL;
  }
}

CImageConverter::~CImageConverter() {
  delete m_image;
  m_image = nullptr;
  if (m_gdipImage) GdipDisposeImage(m_gdipImage);
  m_gdipImage = nullptr;
  if (m_gdiplusStarted) GdiplusShutdown(m_gdiplusToken);
  m_sourcePath.clear();
  if (m_capabilities) SafeArrayDestroy(m_capabilities);
  m_capabilities = nullptr;
}

HRESULT CImageConverter::CopyCapabilities(SAFEARRAY** capabilities) {
  if (!capabilities) return E_INVALIDARG;
  *capabilities = nullptr;
  if (!m_capabilities) AtlThrow(m_capabilitiesFailure);
  HRESULT hr = SafeArrayCopy(m_capabilities, capabilities);
  if (FAILED(hr)) throw hr;
  return S_OK;
}

CComPtr<IMediaFormat> CImageConverter::CreateCapability(std::u16string_view profile, std::u16string_view mimeType,
                                                        bool timeSeek, bool byteRanges, bool converted) {
  CComPtr<IMediaFormat> format = CreateOutsideObject<IMediaFormat>(CLSID_MediaFormat);
  if (!profile.empty()) PutText(format.p, &IMediaFormat::put_ProfileName, profile);
  PutText(format.p, &IMediaFormat::put_MimeType, mimeType);
  PutFlag(format.p, &IMediaFormat::put_TimeSeekSupported, timeSeek ? VARIANT_TRUE : VARIANT_FALSE);
  PutFlag(format.p, &IMediaFormat::put_ByteRangesSupported, byteRanges ? VARIANT_TRUE : VARIANT_FALSE);
  PutFlag(format.p, &IMediaFormat::put_Converted, converted ? VARIANT_TRUE : VARIANT_FALSE);
  return format;
}
