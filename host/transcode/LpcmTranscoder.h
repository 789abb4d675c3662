// A transcoder that reads a 16-bit PCM WAV file and gives its samples as big-endian LPCM.
#pragma once

#include <memory>

#include "compat/atl/atl.h"
#include "host/transcode/LpcmStream.h"
#include "idl/TranscodeHost.h"

namespace haulhost {

class LpcmTranscoder : public CComObjectRootEx<CComMultiThreadModel>, public ITranscoder {
 public:
  BEGIN_COM_MAP(LpcmTranscoder)
  COM_INTERFACE_ENTRY(ITranscoder)
  END_COM_MAP()

  static HRESULT Create(ITranscoder** transcoder);

  // The source is the file's path; the format must be the one the file makes.
  HRESULT Open(VARIANT source, IMediaFormat* format) override;
  HRESULT Close() override;
  HRESULT Begin() override;
  HRESULT End() override;
  HRESULT Seek(LONGLONG offset) override;
  HRESULT SetStartTime(LONG time, LONG* actualTime, LONGLONG* bytePosition) override;
  HRESULT SetEndTime(LONG time, LONG* actualTime, LONGLONG* bytePosition) override;
  // Only the normal speed: the formats offer no other.
  HRESULT SetSpeed(double speed) override;
  HRESULT GetSize(LONGLONG* size) override;
  HRESULT GetDuration(LONG* duration) override;
  HRESULT Read(LONG count, SAFEARRAY** bytes, VARIANT_BOOL* end) override;

 private:
  std::unique_ptr<LpcmStream> stream_;
};

}  // namespace haulhost
