// Preparing the bytes of one requested form, and serving them.
#include "server/conversion/ImageConversion.h"

#include "compat/base/hresult.h"
#include "imagelib/core/ImageFormatRegistry.h"
#include "imagelib/core/TException.h"
#include "imagelib/core/TImage.h"
#include "imagelib/core/TImageShortage.h"
#include "server/base/HttpError.h"
#include "server/base/OutsideObjects.h"
#include "server/conversion/ConversionRules.h"
#include "server/conversion/ImageConverter.h"
#include "server/conversion/PictureEncoding.h"

namespace conversion {

HRESULT OpenToServe(const std::u16string& path, TStreamFile* file) {
  return file->Open(path.c_str(), TStream::kModeRead) ? S_OK : E_FAIL;
}

// The converter passes the same memory stream on every Convert. It is therefore closed before the
// encode, and a failure returns before the rewind.
HRESULT EncodeToServe(TImage* image, int32_t fittedWidth, int32_t fittedHeight, std::u16string_view mimeType,
                      TStreamMemory* out) {
  TImage* encoder = CreateImageById(MimeToFormatCode(mimeType));
  if (!encoder) return E_FAIL;
  out->Close();
  const HRESULT hr = EncodeFitted(image, {fittedWidth, fittedHeight}, encoder, out);
  if (FAILED(hr)) return hr;
  // Read continues from the stream's current position, so without this rewind the first read would
  // start where the encoder stopped writing.
  out->SeekSet(0);
  return hr;
}

}  // namespace conversion

// A difference in either part is enough: for a picture held as image/jpeg with JPEG_LRG, asking
// for JPEG_SM gives true. The held profile is worked out from the resolution, which is the stored
// size in mode 0.
bool CImageConverter::NeedsConversion(std::u16string_view mimeType, std::u16string_view profile) {
  if (!IsHolding() || mimeType.empty() || profile.empty()) return false;
  return mimeType != GetMimeType() || profile != GetProfileName();
}

// Needs a successful Load first. The format is checked against the built-in list, then the load
// mode decides which stream is filled, and the matching ready flag tells Read and Seek which one
// to use.
HRESULT CImageConverter::Convert(std::u16string_view mimeType, std::u16string_view profile) {
  try {
    if (!IsHolding() || mimeType.empty()) return E_INVALIDARG;

    OwnedSafeArray list;
    // Without a built-in list this throws instead of returning, and the catch-all below turns the
    // exception into the result.
    HRESULT hr = CopyCapabilities(&list.p);
    if (FAILED(hr)) return hr;
    bool admitted = false;
    CComSafeArray<VARIANT> formats;
    formats.Attach(list.Detach());
    for (LONG i = 0; !admitted && i < static_cast<LONG>(formats.GetCount()); ++i) {
      const VARIANT& element = formats.GetAt(i);
      if (element.vt != VT_UNKNOWN || !element.punkVal) continue;
      CComPtr<IMediaFormat> format;
      hr = element.punkVal->QueryInterface(IMediaFormat::kIid, reinterpret_cast<void**>(&format));
      if (FAILED(hr)) return hr;
      // The Converted flag is not compared, so JPEG_SM matches whether the form is converted or
      // not.
      admitted = GetText(format.p, &IMediaFormat::get_MimeType) == mimeType &&
                 GetText(format.p, &IMediaFormat::get_ProfileName) == profile;
    }
    // JPEG_OVER_LRG ends here, as does image/png with JPEG_SM: no built-in entry has those pairs.
    if (!admitted) return E_FAIL;

    switch (m_mode) {
      case LoadModeInspected:
        // Served as the file is: under any type but its own the answer would lie about it.
        if (mimeType != GetMimeType()) throw HTTP_ERROR_NOT_ACCEPTABLE;
        hr = conversion::OpenToServe(m_sourcePath, &m_fileStream);
        m_fileReady = SUCCEEDED(hr);
        return hr;
      case LoadModeDecoded: {
        if (!m_image) return S_OK;
        int32_t width = 0, height = 0;
        FitToProfile(profile, &width, &height);
        // Has to exist before the encode starts, since it is asked afterwards whether memory ran
        // out meanwhile.
        const TImageShortage shortage;
        hr = conversion::EncodeToServe(m_image, width, height, mimeType, &m_memoryStream);
        // The image library fails a bitmap it had no memory for as it fails a broken file.
        if (FAILED(hr) && shortage.Happened()) hr = E_OUTOFMEMORY;
        m_convertedReady = SUCCEEDED(hr);
        return hr;
      }
      default:
        return S_OK;
    }
  } catch (_HAULSERV_HTTP_ERROR) {
    // Must come before the catch-all, which would reduce the HTTP error to a returned HRESULT.
    throw;  // the client is told
  } catch (...) {
    return ResultOfCurrentException();
  }
}

int32_t CImageConverter::Read(void* buffer, int32_t count) {
  if (!IsHolding() || !buffer) return E_INVALIDARG;
  // A negative count would become a huge one in the casts to DWORD below: -1 turns into
  // 4294967295.
  if (count <= 0) return 0;
  try {
    if (m_fileReady) return static_cast<int32_t>(m_fileStream.Read(buffer, static_cast<DWORD>(count)));
    if (m_convertedReady) return static_cast<int32_t>(m_memoryStream.Read(buffer, static_cast<DWORD>(count)));
  } catch (TException* e) {
    // The image library throws its exceptions by pointer, so the handler has to free them.
    delete e;
  } catch (...) {
  }
  // Reached with nothing prepared and after a read that threw, so a caller sees a failed read as
  // the end of the data.
  return 0;
}

void CImageConverter::Seek(int64_t offset) {
  if (!IsHolding()) return;
  try {
    if (m_fileReady) {
      m_fileStream.Seek(offset, 0);
    } else if (m_convertedReady) {
      // A memory stream grows when sought past its end; the picture must not.
      const int64_t size = m_memoryStream.GetSize();
      // With 1000 bytes prepared, offset -5 goes to 0 and 1500 goes to 1000, where the next Read
      // finds the end.
      m_memoryStream.Seek(offset < 0 ? 0 : (offset > size ? size : offset), 0);
    }
  } catch (TException* e) {
    delete e;
  }
}
