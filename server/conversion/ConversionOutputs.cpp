// The forms a loaded picture is offered in, and the attributes of each.
#include "compat/base/hresult.h"
#include "compat/base/text.h"
#include "idl/NameValue.h"
#include "logging/CatchChain.h"
#include "server/base/DecimalText.h"
#include "server/base/LogSites.h"
#include "server/base/OutsideObjects.h"
#include "server/conversion/ConversionRules.h"
#include "server/conversion/ImageConverter.h"
#include "server/conversion/JpegOrientation.h"

namespace {

// The variant takes a reference of its own and the array stores a copy, so the caller's smart
// pointer can let go of the object afterwards. A failed Add is thrown as a bare HRESULT, not
// returned.
void AppendUnknown(CComSafeArray<VARIANT>& list, IUnknown* object) {
  _variant_t element(object, true);
  HRESULT hr = list.Add(element);
  if (FAILED(hr)) throw hr;
}

void AppendAttribute(CComSafeArray<VARIANT>& list, std::u16string_view name, std::u16string_view value) {
  CComPtr<INameValue> attribute = CreateOutsideObject<INameValue>(CLSID_NameValue);
  PutText(attribute.p, &INameValue::put_Name, name);
  PutText(attribute.p, &INameValue::put_Value, value);
  AppendUnknown(list, attribute.p);
}

}  // namespace

HRESULT CImageConverter::BuildConversionList(CComSafeArray<VARIANT>& list) {
  const std::u16string mimeType = GetMimeType();
  // OutputsFor would answer an unknown type with an empty list; this check turns that case into a
  // failure.
  if (conversion::MimeToFormatCode(mimeType) == kImageFormatNone) return E_FAIL;
  const std::u16string profile = GetProfileName();
  // A converted form that the decode would refuse could never be served: only the file is.
  const bool convertible = CanBeDecoded();
  for (const conversion::ConversionOutput& output : conversion::OutputsFor(mimeType, profile)) {
    if (output.converted && !convertible) continue;
    CComPtr<IMediaFormat> format = CreateCapability(output.profile, output.mimeType, false, true, output.converted);
    AppendUnknown(list, format.p);
  }
  return S_OK;
}

bool CImageConverter::CanBeDecoded() { return Facts().decodable; }

HRESULT CImageConverter::GetConversionList(SAFEARRAY** list) {
  if (!IsHolding() || !list) return E_INVALIDARG;
  *list = nullptr;
  // Built in a local array and detached only on success, so a failure frees the partial list and
  // leaves the caller's pointer null.
  CComSafeArray<VARIANT> outputs;
  HRESULT hr = outputs.Create(0, 0);
  if (FAILED(hr)) return hr;
  hr = BuildConversionList(outputs);
  if (FAILED(hr)) return hr;
  *list = outputs.Detach();
  return S_OK;
}

void CImageConverter::FitToProfile(std::u16string_view profile, int32_t* width, int32_t* height) {
  FitTurnedToProfile(profile, false, width, height);
}

// The sides are swapped before fitting because the small and medium boxes are wider than high. A
// 4000x3000 picture turned a quarter is fitted as 3000x4000, which gives 360x480 for the small
// profile; swapping afterwards would give 480x640, too high for the box. Either output pointer may
// be null.
void CImageConverter::FitTurnedToProfile(std::u16string_view profile, bool turned, int32_t* width, int32_t* height) {
  int32_t w = 0, h = 0;
  GetResolution(&w, &h);
  if (turned && Facts().turnedSidesSwap) std::swap(w, h);
  const conversion::FittedSize fitted = conversion::FitSizeToProfile(w, h, profile);
  if (width) *width = fitted.width;
  if (height) *height = fitted.height;
}

HRESULT CImageConverter::GetResAttributes(IMediaFormat* output, SAFEARRAY** attributes) {
  CComPtr<IMediaFormat> held;
  held.Attach(output);  // the caller's reference is ours now, whatever happens
  if (!IsHolding() || !attributes) return E_INVALIDARG;
  *attributes = nullptr;
  try {
    Need(output);
    const std::u16string profile = GetText(output, &IMediaFormat::get_ProfileName);
    const bool converted = GetFlag(output, &IMediaFormat::get_Converted) != VARIANT_FALSE;
    int32_t width = 0, height = 0;
    // The converted flag doubles as the turned one: the file itself goes out with its stored
    // sides, while a converted form has its orientation applied.
    FitTurnedToProfile(profile, converted, &width, &height);

    CComSafeArray<VARIANT> list;
    HRESULT hr = list.Create(0, 0);
    if (FAILED(hr)) throw hr;
    // The length of a JPEG is not known until it has been encoded, so a converted form carries no
    // size.
    if (!converted) AppendAttribute(list, u"size", Int64ToString(GetSize()));
    const std::u16string resolution = compat::ToWide(width) + u"x" + compat::ToWide(height);
    // An empty profile marks a file offered without one, which reports its own depth. With a
    // profile the answer is 24, even for a JPEG served as it is.
    AppendAttribute(list, u"colorDepth", profile.empty() ? compat::ToWide(GetColorDepth()) : u"24");
    AppendAttribute(list, u"resolution", resolution);
    *attributes = list.Detach();
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kConverterGetResAttributes)
}
