// The transcode host and its transcoders. A source is the VARIANT a resolver gives for a
// resource id, passed by value. Times are signed 32-bit milliseconds, sizes and positions
// signed 64-bit bytes; -1 is unknown.
// A number after a method ("// 3") is its vtable slot: 0 to 2 are IUnknown's.
#pragma once

#include "compat/com/com.h"
#include "idl/MediaFormat.h"

inline constexpr CLSID CLSID_TranscodeHost = compat::MakeGuid("{4AC3ADC1-4566-4656-89BB-D33130AB9C14}");

struct ITranscoder : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{D6333CD0-3339-4212-B73E-0942FD835DFD}");
  virtual HRESULT Open(VARIANT source, IMediaFormat* format) = 0;  // 3
  virtual HRESULT Close() = 0;                                     // 4
  virtual HRESULT Begin() = 0;                                     // 5: before the first Read
  virtual HRESULT End() = 0;                                       // 6: after the last Read
  virtual HRESULT Seek(LONGLONG offset) = 0;                       // 7
  virtual HRESULT SetStartTime(LONG time, LONG* actualTime, LONGLONG* bytePosition) = 0;  // 8
  virtual HRESULT SetEndTime(LONG time, LONG* actualTime, LONGLONG* bytePosition) = 0;    // 9
  virtual HRESULT SetSpeed(double speed) = 0;                                             // 10
  virtual HRESULT GetSize(LONGLONG* size) = 0;                                            // 11
  virtual HRESULT GetDuration(LONG* duration) = 0;                                        // 12
  // 13: at most count bytes as a SAFEARRAY of VT_UI1; *end is VARIANT_TRUE at the end.
  virtual HRESULT Read(LONG count, SAFEARRAY** bytes, VARIANT_BOOL* end) = 0;
};

// Answered by the transcoder of protected audio.
struct IStreamSession : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{F0DBF6CA-9E8B-4CCA-AE77-5431A75FCF36}");
  // 3: the 16 bytes of the client's session id, given before the transcoder is opened.
  virtual HRESULT SetSessionId(const BYTE* sessionId) = 0;
};

struct ITranscodeHost : IUnknown {
  static constexpr IID kIid = compat::MakeGuid("{6E8414E6-E598-4CC7-B42E-11F0CD7A6E65}");
  virtual HRESULT Configure(BSTR configuration) = 0;  // 3
  virtual HRESULT ReservedSlot4() { return E_NOTIMPL; }
  // 5: a SAFEARRAY of VARIANT, each holding an IMediaFormat.
  virtual HRESULT GetFormats(SAFEARRAY** formats) = 0;
  virtual HRESULT GetSourceFormats(VARIANT source, SAFEARRAY** formats) = 0;                  // 6: as for 5
  virtual HRESULT CanTranscode(VARIANT source, IMediaFormat* format, VARIANT_BOOL* can) = 0;  // 7
  // 8: a SAFEARRAY of VARIANT, each holding an INameValue; NULL means none.
  virtual HRESULT GetSourceAttributes(VARIANT source, IMediaFormat* format, SAFEARRAY** attributes) = 0;
  virtual HRESULT ReservedSlot9() { return E_NOTIMPL; }
  // 10: a NULL transcoder refuses the request.
  virtual HRESULT CreateTranscoder(VARIANT source, IMediaFormat* format, ITranscoder** transcoder) = 0;
};
