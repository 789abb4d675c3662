/*
 * Holds one set of format values behind a COM object and copies them in and out under the object's
 * lock. Create fills the values through an initializer, and the property puts then replace single
 * ones. Speeds cross the interface as a one-dimensional array of doubles, read in full before the
 * stored list changes.
 */
#include "host/components/MediaFormat.h"

#include "compat/atl/make_com_object.h"
#include "host/common/ComText.h"

namespace haulhost {

// The vendor profile name and transport tag have no put method, so they are set only through here.
HRESULT MediaFormat::Create(const Values& values, IMediaFormat** format) {
  return MakeComObject<MediaFormat>(format, [&](MediaFormat& object) { object.values_ = values; });
}

HRESULT MediaFormat::get_MimeType(BSTR* out) {
  ObjectLock lock(this);
  return ReturnBstr(values_.mimeType, out);
}
HRESULT MediaFormat::put_MimeType(BSTR v) {
  ObjectLock lock(this);
  values_.mimeType = std::u16string(BstrView(v));
  return S_OK;
}
HRESULT MediaFormat::get_ProfileName(BSTR* out) {
  ObjectLock lock(this);
  return ReturnBstr(values_.profile, out);
}
HRESULT MediaFormat::put_ProfileName(BSTR v) {
  ObjectLock lock(this);
  values_.profile = std::u16string(BstrView(v));
  return S_OK;
}

// The getter tests its pointer before locking; the text getters leave that test to ReturnBstr.
#define HAULHOST_BOOL_PROPERTY(Name, member)           \
  HRESULT MediaFormat::get_##Name(VARIANT_BOOL* out) { \
    if (!out) return E_POINTER;                        \
    ObjectLock lock(this);                             \
    *out = values_.member;                             \
    return S_OK;                                       \
  }                                                    \
  HRESULT MediaFormat::put_##Name(VARIANT_BOOL v) {    \
    ObjectLock lock(this);                             \
    values_.member = v;                                \
    return S_OK;                                       \
  }
HAULHOST_BOOL_PROPERTY(Converted, converted)
HAULHOST_BOOL_PROPERTY(TimeSeekSupported, timeSeek)
HAULHOST_BOOL_PROPERTY(ByteRangesSupported, byteRanges)
#undef HAULHOST_BOOL_PROPERTY

HRESULT MediaFormat::get_PlaySpeeds(VARIANT* out) {
  if (!out) return E_POINTER;
  // From here on a failure leaves the caller an empty variant.
  VariantInit(out);
  ObjectLock lock(this);
  SAFEARRAY* array = SafeArrayCreateVector(VT_R8, 0, static_cast<ULONG>(values_.playSpeeds.size()));
  if (!array) return E_OUTOFMEMORY;
  for (LONG i = 0; i < static_cast<LONG>(values_.playSpeeds.size()); ++i) {
    double v = values_.playSpeeds[static_cast<size_t>(i)];
    HRESULT hr = SafeArrayPutElement(array, &i, &v);
    if (FAILED(hr)) {
      SafeArrayDestroy(array);
      return hr;
    }
  }
  // The array passes to the caller here, so only the failure path above destroys it.
  out->vt = VT_ARRAY | VT_R8;
  out->parray = array;
  return S_OK;
}

HRESULT MediaFormat::put_PlaySpeeds(VARIANT v) {
  std::vector<double> speeds;
  if (v.vt != VT_EMPTY && v.vt != VT_NULL) {
    // Element types are not converted: an array of 4-byte integers is refused.
    if (v.vt != (VT_ARRAY | VT_R8) || !v.parray || SafeArrayGetDim(v.parray) != 1) return E_INVALIDARG;
    LONG lower = 0, upper = -1;
    SafeArrayGetLBound(v.parray, 1, &lower);
    SafeArrayGetUBound(v.parray, 1, &upper);
    // The bounds come from the array, so one running from 1 to 3 gives three speeds. An empty
    // array has its upper bound below its lower one and clears the list.
    for (LONG i = lower; i <= upper; ++i) {
      double d = 0;
      if (FAILED(SafeArrayGetElement(v.parray, &i, &d))) return E_INVALIDARG;
      speeds.push_back(d);
    }
  }
  ObjectLock lock(this);
  values_.playSpeeds = std::move(speeds);
  return S_OK;
}

HRESULT MediaFormat::get_VendorProfileName(BSTR* out) {
  ObjectLock lock(this);
  return ReturnBstr(values_.vendorProfileName, out);
}

HRESULT MediaFormat::get_TransportTag(BSTR* out) {
  ObjectLock lock(this);
  return ReturnBstr(values_.transportTag, out);
}

}  // namespace haulhost
