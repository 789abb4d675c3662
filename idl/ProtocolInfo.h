// The DLNA protocolInfo descriptor component: one object describes one protocolInfo string.
// A number after a method ("// 3") is its vtable slot: 0 to 2 are IUnknown's.
#pragma once

#include "compat/com/com.h"

inline constexpr CLSID CLSID_ProtocolInfo = compat::MakeGuid("{1ACDE04D-E061-4A47-A2FC-6DE94D62B210}");

struct IProtocolInfo : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{41A033C4-FD99-4BA6-BCFA-7BD9EB412D7E}");
  virtual HRESULT ReservedSlot3() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot4() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot5() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot6() { return E_NOTIMPL; }
  virtual HRESULT get_Protocol(BSTR* protocol) = 0;  // 7: "http-get" or "https-get"
  virtual HRESULT put_Protocol(BSTR protocol) = 0;
  virtual HRESULT get_Network(BSTR* network) = 0;  // 9: "*"
  virtual HRESULT put_Network(BSTR network) = 0;
  virtual HRESULT get_ContentFormat(BSTR* mimeType) = 0;  // 11: sent as "Content-Type"
  virtual HRESULT put_ContentFormat(BSTR mimeType) = 0;
  // 13: the fourth field, sent as "contentFeatures.dlna.org". Made from the values below
  // when they are set; a put replaces it (vendor parameters are appended this way).
  virtual HRESULT get_AdditionalInfo(BSTR* info) = 0;
  virtual HRESULT put_AdditionalInfo(BSTR info) = 0;
  virtual HRESULT get_ProfileName(BSTR* profile) = 0;  // 15
  virtual HRESULT put_ProfileName(BSTR profile) = 0;
  virtual HRESULT get_TimeSeekSupported(VARIANT_BOOL* supported) = 0;  // 17
  virtual HRESULT put_TimeSeekSupported(VARIANT_BOOL supported) = 0;
  virtual HRESULT get_RangeSupported(VARIANT_BOOL* supported) = 0;  // 19
  virtual HRESULT put_RangeSupported(VARIANT_BOOL supported) = 0;
  // 21: a SAFEARRAY of VARIANT, each the text of one speed ("2", "0.5"); the getter always
  // gives an array, an empty one when there are no speeds.
  virtual HRESULT get_PlaySpeeds(SAFEARRAY** speeds) = 0;
  virtual HRESULT put_PlaySpeeds(SAFEARRAY* speeds) = 0;
  virtual HRESULT get_ConversionIndicator(VARIANT_BOOL* converted) = 0;  // 23
  virtual HRESULT put_ConversionIndicator(VARIANT_BOOL converted) = 0;
  virtual HRESULT get_DlnaFlags(BSTR* flags) = 0;  // 25: 32 hexadecimal digits
  virtual HRESULT put_DlnaFlags(BSTR flags) = 0;
  virtual HRESULT ReservedSlot27() { return E_NOTIMPL; }
  virtual HRESULT ReservedSlot28() { return E_NOTIMPL; }
  // 29: protocol ":" network ":" content format ":" fourth field. A put parses such a
  // string and sets every field from it.
  virtual HRESULT get_ProtocolInfo(BSTR* text) = 0;
  virtual HRESULT put_ProtocolInfo(BSTR text) = 0;
};
