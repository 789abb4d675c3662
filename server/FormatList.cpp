/*
 * Builds descriptors for what the server can serve and gathers the served formats into one ordered
 * list. BuildFormatList takes an array of format objects from the transcode host, then one from
 * the image converter; both are checked, unpacked, described and placed in the same temporary
 * deque, and only the finished deque reaches the caller's list. A format's descriptor is filled
 * from the format's own properties, while MakeDirectDescriptor needs only a MIME type and a
 * profile. Nothing is kept between calls; what callers share is the order of the list.
 */
#include "server/FormatList.h"

#include <deque>
#include <iterator>

#include "compat/base/text.h"
#include "server/DlnaHeaderValues.h"
#include "server/base/OutsideObjects.h"
#include "server/conversion/ImageConverter.h"

#ifndef HAULSERV_VENDOR_PREFIX
#error "HAULSERV_VENDOR_PREFIX comes from the build"
#endif

namespace {

// The elements of a one-dimensional array of VARIANT with lower bound 0, as the host and the
// image list hand out formats; any other array is refused.
std::vector<CComPtr<IUnknown>> FormatObjects(SAFEARRAY* formats) {
  VARTYPE type = VT_EMPTY;
  // An empty array has an upper bound of -1, so the loop below does not run and the result is an
  // empty vector.
  LONG lower = 0, upper = -1;
  if (!formats || SafeArrayGetDim(formats) != 1 || FAILED(SafeArrayGetVartype(formats, &type)) ||
      type != VT_VARIANT || FAILED(SafeArrayGetLBound(formats, 1, &lower)) || lower != 0 ||
      FAILED(SafeArrayGetUBound(formats, 1, &upper)))
    throw E_INVALIDARG;
  std::vector<CComPtr<IUnknown>> objects;
  for (LONG i = 0; i <= upper; ++i) {
    _variant_t element;
    HRESULT hr = SafeArrayGetElement(formats, &i, &element);
    if (FAILED(hr)) throw hr;
    if ((element.vt != VT_UNKNOWN && element.vt != VT_DISPATCH) || !element.punkVal) throw E_INVALIDARG;
    // The smart pointer takes its own reference, because the variant drops its one at the end of
    // each pass and the array is destroyed later by its owner.
    objects.emplace_back(element.punkVal);
  }
  return objects;
}

// The format's speeds as texts.
CComSafeArray<VARIANT> SpeedTexts(IMediaFormat* format) {
  CComSafeArray<VARIANT> texts;
  // Created with no elements, so a format without speeds still hands over a valid empty array.
  texts.Create(0, 0);
  for (double speed : PlaySpeedValues(format)) {
    _variant_t text(speed);
    HRESULT hr = VariantChangeType(&text, &text, 0, VT_BSTR);
    if (FAILED(hr)) throw hr;
    texts.Add(text);
  }
  return texts;
}

// Reads the additional info, extends it and writes it back, so successive calls accumulate: two
// calls on an empty text give ";", prefix, first parameter, ";", prefix, second parameter.
void AppendVendorParameter(IProtocolInfo* descriptor, std::u16string_view parameter) {
  std::u16string info = GetText(descriptor, &IProtocolInfo::get_AdditionalInfo);
  info += u';';
  info += VendorParameterPrefix();
  info += parameter;
  PutText(descriptor, &IProtocolInfo::put_AdditionalInfo, info);
}

CComPtr<IProtocolInfo> MakeFormatDescriptor(IMediaFormat* format, bool hostFormat) {
  CComPtr<IProtocolInfo> d = CreateOutsideObject<IProtocolInfo>(CLSID_ProtocolInfo);
  PutText(d.p, &IProtocolInfo::put_Protocol, u"http-get");
  PutText(d.p, &IProtocolInfo::put_Network, u"*");
  PutText(d.p, &IProtocolInfo::put_ContentFormat, GetText(format, &IMediaFormat::get_MimeType));
  PutText(d.p, &IProtocolInfo::put_ProfileName, GetText(format, &IMediaFormat::get_ProfileName));
  PutFlag(d.p, &IProtocolInfo::put_TimeSeekSupported, GetFlag(format, &IMediaFormat::get_TimeSeekSupported));
  PutFlag(d.p, &IProtocolInfo::put_RangeSupported, GetFlag(format, &IMediaFormat::get_ByteRangesSupported));
  PutFlag(d.p, &IProtocolInfo::put_ConversionIndicator, GetFlag(format, &IMediaFormat::get_Converted));
  // The flags follow where the format came from, not its MIME type; only DlnaFlagsFor looks at the
  // type.
  PutText(d.p, &IProtocolInfo::put_DlnaFlags, hostFormat ? kDlnaFlagsAudioVideo : kDlnaFlagsOther);
  CComSafeArray<VARIANT> speeds = SpeedTexts(format);
  Check(d->put_PlaySpeeds(speeds), d.p);

  if (hostFormat) {
    if (IsSecureTransport(format)) {
      // Replaces the "http-get" set above. PlaceFormats reads the protocol back, so a secure
      // format goes behind the others even when it has a profile.
      PutText(d.p, &IProtocolInfo::put_Protocol, u"https-get");
      AppendVendorParameter(d, u"_SecureStreamingCA=1");
    }
    if (CComPtr<IFormatVendorProfile> vendor = QueryOptional<IFormatVendorProfile>(format)) {
      BSTR name = nullptr;
      HRESULT hr = vendor->get_VendorProfileName(&name);
      // Takes over the string without copying it, so it is freed on every way out, including a
      // failed getter.
      _bstr_t held(name, false);
      // An unreadable name is no name.
      if (SUCCEEDED(hr) && held.length() > 0)
        AppendVendorParameter(d, u"_PN=" + std::u16string(name, held.length()));
    }
  }
  return d;
}

// Adds the objects' entries to the placed list; an object without IMediaFormat gives its
// HRESULT.
HRESULT PlaceFormats(const std::vector<CComPtr<IUnknown>>& objects, bool hostFormats,
                     std::deque<FormatEntry>& placed) {
  for (const auto& object : objects) {
    CComPtr<IMediaFormat> format;
    HRESULT hr = object->QueryInterface(IMediaFormat::kIid, reinterpret_cast<void**>(&format));
    if (FAILED(hr)) return hr;
    if (!format) return E_NOINTERFACE;
    FormatEntry entry{format, MakeFormatDescriptor(format, hostFormats)};
    // A profile reported as NULL is as empty as an empty one.
    bool front = GetText(entry.descriptor.p, &IProtocolInfo::get_Protocol) == u"http-get" &&
                 !GetText(entry.descriptor.p, &IProtocolInfo::get_ProfileName).empty();
    // Each push to the front lands before the earlier ones, so front entries end up in reverse
    // order. With A and C having a profile over "http-get" and B having none, A, B, C becomes C,
    // A, B.
    if (front)
      placed.push_front(std::move(entry));
    else
      placed.push_back(std::move(entry));
  }
  return S_OK;
}

}  // namespace

bool IsSecureTransport(IMediaFormat* format) {
  CComPtr<IFormatTransportTag> tag = QueryOptional<IFormatTransportTag>(format);
  return tag && compat::WStrEqualsFold(GetText(tag.p, &IFormatTransportTag::get_TransportTag), u"qvw.https");
}

std::vector<double> PlaySpeedValues(IMediaFormat* format) {
  _variant_t speeds;
  Check(Need(format)->get_PlaySpeeds(&speeds), format);
  VARTYPE type = VT_EMPTY;
  // The variant's tag must match exactly, so an array passed by reference is refused too, and the
  // array must itself report doubles.
  if (speeds.vt != (VT_ARRAY | VT_R8) || !speeds.parray || SafeArrayGetDim(speeds.parray) != 1 ||
      FAILED(SafeArrayGetVartype(speeds.parray, &type)) || type != VT_R8)
    throw E_INVALIDARG;
  LONG lower = 0, upper = -1;
  if (FAILED(SafeArrayGetLBound(speeds.parray, 1, &lower)) || FAILED(SafeArrayGetUBound(speeds.parray, 1, &upper)))
    throw E_INVALIDARG;
  std::vector<double> values;
  // Any lower bound is accepted here. The 64-bit counter can step past the largest LONG, where a
  // LONG counter would overflow and the loop could not end properly.
  for (int64_t i = lower; i <= upper; ++i) {
    LONG at = static_cast<LONG>(i);
    double speed = 0;
    HRESULT hr = SafeArrayGetElement(speeds.parray, &at, &speed);
    if (FAILED(hr)) throw hr;
    values.push_back(speed);
  }
  return values;
}

std::u16string_view DlnaFlagsFor(std::u16string_view mimeType) {
  return IsAudioVideoMimeType(mimeType) ? kDlnaFlagsAudioVideo : kDlnaFlagsOther;
}

// The empty u"" literal joined to the macro makes the whole text UTF-16, so the macro must be a
// plain string literal. The view stays valid because literals live as long as the program.
std::u16string_view VendorParameterPrefix() { return u"" HAULSERV_VENDOR_PREFIX; }

HRESULT BuildFormatList(ITranscodeHost* transcodeHost, FormatList& list) {
  OwnedSafeArray hostFormats;
  Check(Need(transcodeHost)->GetFormats(&hostFormats.p), transcodeHost);
  std::deque<FormatEntry> placed;
  HRESULT hr = PlaceFormats(FormatObjects(hostFormats.p), true, placed);
  if (FAILED(hr)) return hr;

  OwnedSafeArray images;
  {
    CImageConverter converter;
    converter.CopyCapabilities(&images.p);
  }
  // The same deque is used again, so an image format with a profile over "http-get" goes ahead of
  // all the host's formats.
  hr = PlaceFormats(FormatObjects(images.p), false, placed);
  if (FAILED(hr)) return hr;

  // Room first, so that nothing below can fail halfway through the list.
  list.reserve(list.size() + placed.size());
  list.insert(list.end(), std::make_move_iterator(placed.begin()), std::make_move_iterator(placed.end()));
  return S_OK;
}

CComPtr<IProtocolInfo> MakeDirectDescriptor(std::u16string_view mimeType, std::u16string_view profile,
                                            bool converted) {
  CComPtr<IProtocolInfo> d = CreateOutsideObject<IProtocolInfo>(CLSID_ProtocolInfo);
  PutText(d.p, &IProtocolInfo::put_Protocol, u"http-get");
  PutText(d.p, &IProtocolInfo::put_Network, u"*");
  PutText(d.p, &IProtocolInfo::put_ContentFormat, mimeType);
  PutText(d.p, &IProtocolInfo::put_ProfileName, profile);
  PutFlag(d.p, &IProtocolInfo::put_RangeSupported, VARIANT_TRUE);
  PutFlag(d.p, &IProtocolInfo::put_TimeSeekSupported, VARIANT_FALSE);
  PutFlag(d.p, &IProtocolInfo::put_ConversionIndicator, converted ? VARIANT_TRUE : VARIANT_FALSE);
  PutText(d.p, &IProtocolInfo::put_DlnaFlags, DlnaFlagsFor(mimeType));
  return d;
}
