// The DLNA protocolInfo descriptor: protocol, network, content format and a fourth field in
// the DLNA form (DLNA.ORG_PN, DLNA.ORG_OP, DLNA.ORG_PS, DLNA.ORG_CI, DLNA.ORG_FLAGS, then any
// vendor parameters). Setting a value regenerates the fourth field; vendor parameters stay.
#pragma once

#include <string>
#include <vector>

#include "compat/atl/atl.h"
#include "idl/ProtocolInfo.h"

namespace haulhost {

class ProtocolInfo : public CComObjectRootEx<CComMultiThreadModel>,
                     public CComCoClass<ProtocolInfo, &CLSID_ProtocolInfo>,
                     public IProtocolInfo {
 public:
  BEGIN_COM_MAP(ProtocolInfo)
  COM_INTERFACE_ENTRY(IProtocolInfo)
  END_COM_MAP()

  HRESULT get_Protocol(BSTR* protocol) override;
  HRESULT put_Protocol(BSTR protocol) override;
  HRESULT get_Network(BSTR* network) override;
  HRESULT put_Network(BSTR network) override;
  HRESULT get_ContentFormat(BSTR* mimeType) override;
  HRESULT put_ContentFormat(BSTR mimeType) override;
  HRESULT get_AdditionalInfo(BSTR* info) override;
  HRESULT put_AdditionalInfo(BSTR info) override;
  HRESULT get_ProfileName(BSTR* profile) override;
  HRESULT put_ProfileName(BSTR profile) override;
  HRESULT get_TimeSeekSupported(VARIANT_BOOL* supported) override;
  HRESULT put_TimeSeekSupported(VARIANT_BOOL supported) override;
  HRESULT get_RangeSupported(VARIANT_BOOL* supported) override;
  HRESULT put_RangeSupported(VARIANT_BOOL supported) override;
  HRESULT get_PlaySpeeds(SAFEARRAY** speeds) override;
  HRESULT put_PlaySpeeds(SAFEARRAY* speeds) override;
  HRESULT get_ConversionIndicator(VARIANT_BOOL* converted) override;
  HRESULT put_ConversionIndicator(VARIANT_BOOL converted) override;
  HRESULT get_DlnaFlags(BSTR* flags) override;
  HRESULT put_DlnaFlags(BSTR flags) override;
  HRESULT get_ProtocolInfo(BSTR* text) override;
  HRESULT put_ProtocolInfo(BSTR text) override;

  // The values the fourth field is made of.
  struct Fields {
    std::u16string profile;
    bool operationSet = false;
    VARIANT_BOOL timeSeek = VARIANT_FALSE;
    VARIANT_BOOL range = VARIANT_FALSE;
    std::vector<std::u16string> speeds;
    bool conversionSet = false;
    VARIANT_BOOL conversion = VARIANT_FALSE;
    std::u16string flags;
    std::vector<std::u16string> vendor;  // whole "NAME=value" parameters, in order
  };
  // The fourth field of these values: "*" when there is nothing to say.
  static std::u16string Render(const Fields& fields);
  // Reads a fourth field; nothing when it is not in the DLNA form.
  static std::optional<Fields> ParseFourthField(std::u16string_view text);

 private:
  HRESULT PutText(std::u16string& field, BSTR value, bool (*valid)(std::u16string_view));
  HRESULT PutBool(VARIANT_BOOL& field, VARIANT_BOOL value, bool* setFlag);

  std::u16string protocol_;
  std::u16string network_;
  std::u16string contentFormat_;
  Fields fields_;
  std::u16string fourth_ = u"*";
};

}  // namespace haulhost
