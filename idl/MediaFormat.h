// The media-format component: one servable form of a resource, with two optional
// interfaces; a format that does not answer one of them has none of that value.
// A number after a method ("// 3") is its vtable slot: 0 to 2 are IUnknown's.
#pragma once

#include "compat/com/com.h"

inline constexpr CLSID CLSID_MediaFormat = compat::MakeGuid("{77A3A473-1AD2-475F-97EC-1E90229770E9}");

struct IMediaFormat : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{E8DA6BAC-8204-4980-B213-74203CE928CD}");
  virtual HRESULT get_MimeType(BSTR* mimeType) = 0;  // 3
  virtual HRESULT put_MimeType(BSTR mimeType) = 0;
  virtual HRESULT get_ProfileName(BSTR* profile) = 0;  // 5
  virtual HRESULT put_ProfileName(BSTR profile) = 0;
  virtual HRESULT get_Converted(VARIANT_BOOL* converted) = 0;  // 7
  virtual HRESULT put_Converted(VARIANT_BOOL converted) = 0;
  virtual HRESULT get_TimeSeekSupported(VARIANT_BOOL* supported) = 0;  // 9
  virtual HRESULT put_TimeSeekSupported(VARIANT_BOOL supported) = 0;
  virtual HRESULT get_ByteRangesSupported(VARIANT_BOOL* supported) = 0;  // 11
  virtual HRESULT put_ByteRangesSupported(VARIANT_BOOL supported) = 0;
  // 13: a VARIANT holding a SAFEARRAY of 8-byte reals (VT_ARRAY | VT_R8).
  virtual HRESULT get_PlaySpeeds(VARIANT* speeds) = 0;
  virtual HRESULT put_PlaySpeeds(VARIANT speeds) = 0;
};

struct IFormatVendorProfile : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{A373A528-A118-445F-89EA-651351D1C3B0}");
  virtual HRESULT get_VendorProfileName(BSTR* name) = 0;  // 3
};

struct IFormatTransportTag : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{BD2043EF-8D58-455F-8CBC-9A5696B0B3FF}");
  // 3: "qvw.https", ignoring case, marks a format served over "https-get".
  virtual HRESULT get_TransportTag(BSTR* tag) = 0;
};
