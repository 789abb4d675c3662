// One servable form of a resource, with its optional vendor profile name and transport tag
// (both empty unless the host sets them).
#pragma once

#include <string>
#include <vector>

#include "compat/atl/atl.h"
#include "idl/MediaFormat.h"

namespace haulhost {

class MediaFormat : public CComObjectRootEx<CComMultiThreadModel>,
                    public CComCoClass<MediaFormat, &CLSID_MediaFormat>,
                    public IMediaFormat,
                    public IFormatVendorProfile,
                    public IFormatTransportTag {
 public:
  BEGIN_COM_MAP(MediaFormat)
  COM_INTERFACE_ENTRY(IMediaFormat)
  COM_INTERFACE_ENTRY(IFormatVendorProfile)
  COM_INTERFACE_ENTRY(IFormatTransportTag)
  END_COM_MAP()

  struct Values {
    std::u16string mimeType;
    std::u16string profile;
    VARIANT_BOOL converted = VARIANT_FALSE;
    VARIANT_BOOL timeSeek = VARIANT_FALSE;
    VARIANT_BOOL byteRanges = VARIANT_FALSE;
    std::vector<double> playSpeeds;
    std::u16string vendorProfileName;
    std::u16string transportTag;
  };
  // A new format with these values.
  static HRESULT Create(const Values& values, IMediaFormat** format);

  HRESULT get_MimeType(BSTR* mimeType) override;
  HRESULT put_MimeType(BSTR mimeType) override;
  HRESULT get_ProfileName(BSTR* profile) override;
  HRESULT put_ProfileName(BSTR profile) override;
  HRESULT get_Converted(VARIANT_BOOL* converted) override;
  HRESULT put_Converted(VARIANT_BOOL converted) override;
  HRESULT get_TimeSeekSupported(VARIANT_BOOL* supported) override;
  HRESULT put_TimeSeekSupported(VARIANT_BOOL supported) override;
  HRESULT get_ByteRangesSupported(VARIANT_BOOL* supported) override;
  HRESULT put_ByteRangesSupported(VARIANT_BOOL supported) override;
  // Always an array of 8-byte reals, empty when there are no speeds.
  HRESULT get_PlaySpeeds(VARIANT* speeds) override;
  // An array of 8-byte reals; VT_EMPTY or VT_NULL clears the speeds.
  HRESULT put_PlaySpeeds(VARIANT speeds) override;
  HRESULT get_VendorProfileName(BSTR* name) override;
  HRESULT get_TransportTag(BSTR* tag) override;

  Values values() {
    ObjectLock lock(this);
    return values_;
  }

 private:
  Values values_;
};

}  // namespace haulhost
