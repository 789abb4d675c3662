// One image file under inspection or conversion, and the built-in list of the eleven image
// formats the server offers. Every user makes its own converter on the heap, uses it for one
// task on one thread and deletes it.
#pragma once

#include <string>
#include <string_view>

#include "compat/atl/atl.h"
#include "compat/gdiplus/gdiplus.h"
#include "idl/MediaFormat.h"
#include "imagelib/core/TImage.h"
#include "imagelib/core/TStreamFile.h"
#include "imagelib/core/TStreamMemory.h"

class CImageConverter {
 public:
  enum LoadMode : int32_t {
    LoadModeInspected = 0,  // inspected with GDI+: served unchanged
    LoadModeDecoded = 1,    // decoded with the image library: converted
    LoadModeNone = 2,
  };

  // Starts GDI+ for this object and builds the built-in list; a list that cannot be built
  // leaves the converter without one, and only the operations that need it fail.
  CImageConverter();
  virtual ~CImageConverter();
  CImageConverter(const CImageConverter&) = delete;
  CImageConverter& operator=(const CImageConverter&) = delete;

  // A copy of the built-in list: a SAFEARRAY of VARIANT, each VT_UNKNOWN holding an
  // IMediaFormat. A null out-argument gives E_INVALIDARG; a converter without a list raises
  // CAtlException(E_FAIL); a failing copy raises its HRESULT.
  HRESULT CopyCapabilities(SAFEARRAY** capabilities);

  // A new media-format object with these values; an empty profile is never set. Raises a
  // failing creation or setter as a _com_error.
  static CComPtr<IMediaFormat> CreateCapability(std::u16string_view profile, std::u16string_view mimeType,
                                                bool timeSeek, bool byteRanges, bool converted);

  LoadMode GetMode() const { return m_mode; }

 private:
  TImage* m_image = nullptr;  // the decoded picture
  GpImage* m_gdipImage = nullptr;  // the inspected file
  TStreamFile m_fileStream;
  TStreamMemory m_memoryStream;
  SAFEARRAY* m_capabilities = nullptr;
  std::u16string m_sourcePath;
  bool m_fileReady = false;
  bool m_convertedReady = false;
  LoadMode m_mode = LoadModeNone;
  ULONG_PTR m_gdiplusToken = 0;
  bool m_gdiplusStarted = false;
};
