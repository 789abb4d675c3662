// The byte source of one response. Readers raise every failure: a _HAULSERV_HTTP_ERROR when
// the client can be told what went wrong, an HRESULT (through Raise), or a _com_error from a
// transcoder.
// Only the request handler makes them, and holds each in a shared pointer for one request.
#pragma once

#include "compat/base/hresult.h"
#include "compat/base/types.h"
#include "server/base/HttpError.h"

class CFileReader {
 public:
  virtual ~CFileReader() = 0;
  virtual LONG GetDuration() { return -1; }
  virtual LONGLONG GetSize() { return -1; }
  virtual void SetStartTime(LONG /*time*/, LONG& /*actualTime*/, LONGLONG& /*position*/) {}
  virtual void SetEndTime(LONG /*time*/, LONG& /*actualTime*/, LONGLONG& /*position*/) {}
  virtual void Seek(LONGLONG /*offset*/) {}
  virtual void SetSpeed(double /*speed*/) {}
  virtual void Begin() {}
  virtual void End() {}
  // A reader may give 0 bytes without its end flag (a transcoder still working). The copy
  // loop of the request handler must back off between such reads and give up after a while
  // rather than spin on them.
  virtual LONG Read(LONG /*count*/, BYTE* /*buffer*/, bool& end) {
    end = true;
    return 0;
  }

 protected:
  [[noreturn]] static void NotSupported() { throw HTTP_ERROR_NOT_ACCEPTABLE; }
  // A negative count, or bytes wanted without a buffer, is the caller's fault.
  static void CheckReadArguments(LONG count, const BYTE* buffer) {
    if (count < 0 || (count > 0 && !buffer)) Raise(E_INVALIDARG);
  }
};

inline CFileReader::~CFileReader() = default;
