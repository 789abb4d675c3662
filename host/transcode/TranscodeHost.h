// The transcode host: for 16-bit PCM WAV files at 44,100 or 48,000 Hz in one or two channels
// it offers LPCM ("audio/L16;rate=R;channels=C", profile "LPCM"); other sources get nothing.
#pragma once

#include <optional>
#include <string>

#include "compat/atl/atl.h"
#include "host/components/ClassRegistrations.h"
#include "host/transcode/WavFormat.h"
#include "idl/TranscodeHost.h"

namespace haulhost {

class TranscodeHost : public CComObjectRootEx<CComMultiThreadModel>,
                      public CComCoClass<TranscodeHost, &CLSID_TranscodeHost>,
                      public ITranscodeHost {
 public:
  BEGIN_COM_MAP(TranscodeHost)
  COM_INTERFACE_ENTRY(ITranscodeHost)
  END_COM_MAP()

  // Kept as given; no setting changes what this host offers.
  HRESULT Configure(BSTR configuration) override;
  HRESULT GetFormats(SAFEARRAY** formats) override;
  HRESULT GetSourceFormats(VARIANT source, SAFEARRAY** formats) override;
  HRESULT CanTranscode(VARIANT source, IMediaFormat* format, VARIANT_BOOL* can) override;
  HRESULT GetSourceAttributes(VARIANT source, IMediaFormat* format, SAFEARRAY** attributes) override;
  HRESULT CreateTranscoder(VARIANT source, IMediaFormat* format, ITranscoder** transcoder) override;

  std::u16string configuration() {
    ObjectLock lock(this);
    return configuration_;
  }

 private:
  std::u16string configuration_;
};

// "audio/L16;rate=R;channels=C".
std::u16string LpcmMimeType(uint32_t rate, uint16_t channels);
// The source's header when it is a path to a file this host can make LPCM of.
std::optional<WavInfo> ServableWav(const VARIANT& source);
// Whether the format is the LPCM form of that file.
bool FormatMatches(const WavInfo& info, IMediaFormat* format);

HRESULT RegisterTranscodeHost(ClassRegistrations& registrations);

}  // namespace haulhost
