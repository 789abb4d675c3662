#include "server/FileReaderTranscode.h"

#include <cstring>

#include "server/base/OutsideObjects.h"

namespace {

// A position, time or speed the transcoder cannot reach is the client's range to refuse.
constexpr _HAULSERV_HTTP_ERROR kUnreachable = HTTP_ERROR_RANGE_NOT_SATISFIABLE;

// Frees the array however the copy ends.
struct ArrayOwner {
  SAFEARRAY* array;
  ~ArrayOwner() {
    if (array) SafeArrayDestroy(array);
  }
};

}  // namespace

CFileReaderTranscode::CFileReaderTranscode(ITranscoder* transcoder) : transcoder_(transcoder) {
  if (!transcoder_) Raise(E_POINTER);
  transcoder_->AddRef();
}

CFileReaderTranscode::~CFileReaderTranscode() {
  transcoder_->End();
  transcoder_->Close();
  transcoder_->Release();
}

LONG CFileReaderTranscode::GetDuration() {
  LONG duration = -1;
  Check(transcoder_->GetDuration(&duration), transcoder_);
  return duration;
}

LONGLONG CFileReaderTranscode::GetSize() {
  LONGLONG size = -1;
  Check(transcoder_->GetSize(&size), transcoder_);
  return size;
}

void CFileReaderTranscode::SetStartTime(LONG time, LONG& actualTime, LONGLONG& position) {
  Raise(transcoder_->SetStartTime(time, &actualTime, &position), kUnreachable);
}

void CFileReaderTranscode::SetEndTime(LONG time, LONG& actualTime, LONGLONG& position) {
  Raise(transcoder_->SetEndTime(time, &actualTime, &position), kUnreachable);
}

void CFileReaderTranscode::Seek(LONGLONG offset) { Raise(transcoder_->Seek(offset), kUnreachable); }

void CFileReaderTranscode::SetSpeed(double speed) { Raise(transcoder_->SetSpeed(speed), kUnreachable); }

void CFileReaderTranscode::Begin() { Check(transcoder_->Begin(), transcoder_); }

void CFileReaderTranscode::End() { Check(transcoder_->End(), transcoder_); }

LONG CFileReaderTranscode::Read(LONG count, BYTE* buffer, bool& end) {
  end = false;
  CheckReadArguments(count, buffer);
  SAFEARRAY* raw = nullptr;
  VARIANT_BOOL atEnd = VARIANT_FALSE;
  HRESULT hr = transcoder_->Read(count, &raw, &atEnd);
  ArrayOwner owner{raw};
  Check(hr, transcoder_);
  if (!raw) Raise(E_FAIL);

  // Only a one-dimensional array of bytes is a read; anything else fails it.
  VARTYPE vt = VT_EMPTY;
  if (SafeArrayGetDim(raw) != 1 || SafeArrayGetElemsize(raw) != 1 || FAILED(SafeArrayGetVartype(raw, &vt)) ||
      (vt != VT_UI1 && vt != VT_I1))
    Raise(E_FAIL);
  // A transcoder that gives more than it was asked for breaks its contract: keep the first
  // count bytes only, so the buffer is never overrun.
  ULONG available = raw->rgsabound[0].cElements;
  LONG n = available > static_cast<ULONG>(count) ? count : static_cast<LONG>(available);
  if (n > 0) {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(raw, &data))) Raise(E_FAIL);
    std::memcpy(buffer, data, static_cast<size_t>(n));
    SafeArrayUnaccessData(raw);
  }
  end = atEnd == VARIANT_TRUE;
  return n;
}
