// One image file under inspection or conversion, and the built-in list of the eleven image
// formats the server offers. Every user makes its own converter on the heap, uses it for one
// task on one thread and deletes it.
#pragma once

#include <string>
#include <string_view>

#include "compat/atl/atl.h"
#include "compat/gdiplus/gdiplus.h"
#include "compat/kernel/files.h"
#include "idl/MediaFormat.h"
#include "imagelib/core/ImageTypes.h"
#include "imagelib/core/TImage.h"
#include "imagelib/core/TStreamFile.h"
#include "imagelib/core/TStreamMemory.h"
#include "server/conversion/ImageConversion.h"
#include "server/conversion/ImageInspection.h"

class CImageConverter {
 public:
  enum LoadMode : int32_t {
    LoadModeInspected = 0,  // inspected with GDI+: served unchanged
    LoadModeDecoded = 1,    // decoded with the image library: converted
    LoadModeNone = 2,
  };

  // Starts GDI+ for this object and builds the built-in list; a list that cannot be built
  // leaves the converter without one, and only the operations that need it fail: with
  // E_OUTOFMEMORY when memory ran short, else E_FAIL.
  CImageConverter();
  virtual ~CImageConverter();
  CImageConverter(const CImageConverter&) = delete;
  CImageConverter& operator=(const CImageConverter&) = delete;

  // A copy of the built-in list: a SAFEARRAY of VARIANT, each VT_UNKNOWN holding an
  // IMediaFormat. A null out-argument gives E_INVALIDARG; a converter without a list raises
  // CAtlException(E_FAIL), or CAtlException(E_OUTOFMEMORY) when memory ran short as it was
  // built; a failing copy raises its HRESULT.
  HRESULT CopyCapabilities(SAFEARRAY** capabilities);

  // A new media-format object with these values; an empty profile is never set. Raises a
  // failing creation or setter as a _com_error.
  static CComPtr<IMediaFormat> CreateCapability(std::u16string_view profile, std::u16string_view mimeType,
                                                bool timeSeek, bool byteRanges, bool converted);

  LoadMode GetMode() const { return m_mode; }
  // The Exif orientation a mode-0 Load read from a JPEG (1 for anything else).
  int GetOrientation() const { return m_orientation; }
  // The file as the last Load read it, from the descriptor it read through: at the
  // inspection (mode 0), after the decode (mode 1). Null when it could not be taken.
  const FILE_IDENTITY* GetSourceIdentity() const { return m_identityKnown ? &m_identity : nullptr; }

  // Inspection. The source must be a VT_BSTR path (else E_INVALIDARG); mode 0 reads the
  // file's header only, mode 1 decodes the whole picture (a picture beyond the decode limits
  // is refused before anything is allocated). Any other mode gives E_FAIL. Every call first
  // discards what an earlier Load made.
  HRESULT Load(const VARIANT& source, int mode);
  // "image/bmp", "image/jpeg", "image/png", "image/gif", "image/tiff" or empty.
  std::u16string GetMimeType();
  // "JPEG_SM", "JPEG_MED", "JPEG_LRG", "JPEG_OVER_LRG" or empty, from GetResolution.
  std::u16string GetProfileName();
  // Bits per pixel; -1 when unknown.
  int GetColorDepth();
  // Whether the picture has an alpha channel; false when nothing is held.
  bool HasAlpha();
  // As stored in mode 0, as decoded (turned by a JPEG's Exif orientation) in mode 1.
  // E_INVALIDARG when nothing is loaded or an out-argument is null.
  HRESULT GetResolution(int32_t* width, int32_t* height);
  // Bytes of the file (mode 0), of the converted or opened result, or of the decoded rows
  // (mode 1); -1 when unknown. 64-bit, so files of 2 GiB and more keep their size.
  int64_t GetSize();
  // Exact and case-sensitive; kImageFormatNone for anything else.
  static ImageFormatId MimeToFormatCode(std::u16string_view mimeType);

  // Conversion outputs. The unconverted form first, then the JPEG profiles the picture can be
  // converted to (none when the decode would refuse the picture: too large for the decode
  // limits, or of a layout no decoder reads); E_FAIL (nothing appended) for a picture of
  // none of the five MIME types.
  // A failing outside object raises its _com_error.
  HRESULT BuildConversionList(CComSafeArray<VARIANT>& list);
  // A new array owned by the caller; null with the failure.
  HRESULT GetConversionList(SAFEARRAY** list);
  // "size" (unconverted outputs only), "colorDepth", "resolution", as INameValue objects.
  // Takes over the caller's reference to `output` and releases it on every path.
  HRESULT GetResAttributes(IMediaFormat* output, SAFEARRAY** attributes);
  // The loaded picture's resolution fitted into the profile's box; each out-argument is
  // written only when given.
  void FitToProfile(std::u16string_view profile, int32_t* width, int32_t* height);

  // Conversion. Nothing loaded, an empty MIME type or an empty profile needs none.
  bool NeedsConversion(std::u16string_view mimeType, std::u16string_view profile);
  // Prepares the bytes served for this format: the file itself after a mode-0 Load, the
  // re-encoded picture after a mode-1 Load. E_FAIL for a format outside the built-in list.
  // The file served as it is under a MIME type that is not its own would be announced
  // falsely: that raises HTTP_ERROR_NOT_ACCEPTABLE (server/base/HttpError.h) out of the call.
  HRESULT Convert(std::u16string_view mimeType, std::u16string_view profile);
  // Bytes read, 0 at the end or with nothing prepared; E_INVALIDARG when nothing is loaded
  // or the buffer is null.
  int32_t Read(void* buffer, int32_t count);
  // From the start of the prepared bytes; a converted picture is never sought past its end.
  void Seek(int64_t offset);

 private:
  bool IsHolding() const { return m_image != nullptr || m_gdipImage != nullptr; }
  // The one place the load mode decides what the picture's facts are read from.
  conversion::PictureFacts Facts();
  // Whether the decode a conversion needs would accept the loaded picture (always, once it
  // is decoded); converted forms are listed only when it would.
  bool CanBeDecoded();
  // With `turned`, a JPEG inspected in mode 0 is fitted at the size its Exif orientation
  // gives it, which is the size a conversion serves.
  void FitTurnedToProfile(std::u16string_view profile, bool turned, int32_t* width, int32_t* height);
  // The HRESULT of the exception being handled: what Load and Convert answer for a failure
  // raised inside them.
  static HRESULT ResultOfCurrentException() noexcept;

  TImage* m_image = nullptr;  // the decoded picture
  GpImage* m_gdipImage = nullptr;  // the inspected file
  TStreamFile m_fileStream;
  TStreamMemory m_memoryStream;
  SAFEARRAY* m_capabilities = nullptr;
  HRESULT m_capabilitiesFailure = E_FAIL;  // why m_capabilities is null: E_OUTOFMEMORY or E_FAIL
  std::u16string m_sourcePath;
  bool m_fileReady = false;
  bool m_convertedReady = false;
  LoadMode m_mode = LoadModeNone;
  ULONG_PTR m_gdiplusToken = 0;
  bool m_gdiplusStarted = false;
  int m_orientation = 1;  // the Exif orientation read at a mode-0 Load of a JPEG
  FILE_IDENTITY m_identity{};
  bool m_identityKnown = false;
};
