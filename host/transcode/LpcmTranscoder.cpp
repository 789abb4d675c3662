/*
 * Puts the COM transcoder interface over one LpcmStream and guards it with the object lock, since
 * the stream has none of its own. Open installs the stream and Close drops it; in between, the
 * positioning and reading calls go to it and share its position and limit. Without a stream they
 * answer E_UNEXPECTED.
 */
#include "host/transcode/LpcmTranscoder.h"

#include <cstring>

#include "compat/atl/make_com_object.h"
#include "host/common/ComText.h"
#include "host/transcode/TranscodeHost.h"

namespace haulhost {

HRESULT LpcmTranscoder::Create(ITranscoder** transcoder) {
  return MakeComObject<LpcmTranscoder>(transcoder, [](LpcmTranscoder&) {});
}

HRESULT LpcmTranscoder::Open(VARIANT source, IMediaFormat* format) {
  if (source.vt != VT_BSTR || !format) return E_INVALIDARG;
  auto stream = LpcmStream::Open(std::u16string(BstrView(source.bstrVal)));
  if (!stream) return HRESULT_FROM_WIN32(ERROR_BAD_FORMAT);
  if (!FormatMatches(stream->info(), format)) return E_INVALIDARG;
  // The file is opened and checked before the lock is taken, so a failed Open leaves the earlier
  // stream as it was, and a successful one replaces it with a fresh position and limit.
  ObjectLock lock(this);
  stream_ = std::move(stream);
  return S_OK;
}

HRESULT LpcmTranscoder::Close() {
  ObjectLock lock(this);
  stream_.reset();
  return S_OK;
}

HRESULT LpcmTranscoder::Begin() {
  ObjectLock lock(this);
  return stream_ ? S_OK : E_UNEXPECTED;
}

HRESULT LpcmTranscoder::End() { return S_OK; }

HRESULT LpcmTranscoder::Seek(LONGLONG offset) {
  ObjectLock lock(this);
  return stream_ ? stream_->Seek(offset) : E_UNEXPECTED;
}

HRESULT LpcmTranscoder::SetStartTime(LONG time, LONG* actualTime, LONGLONG* bytePosition) {
  if (!actualTime || !bytePosition) return E_POINTER;
  ObjectLock lock(this);
  if (!stream_) return E_UNEXPECTED;
  // A refused time leaves this at -1, which the caller receives along with the error, while
  // actualTime stays unwritten.
  int64_t position = -1;
  HRESULT hr = stream_->SetStartTime(time, actualTime, &position);
  *bytePosition = position;
  return hr;
}

HRESULT LpcmTranscoder::SetEndTime(LONG time, LONG* actualTime, LONGLONG* bytePosition) {
  if (!actualTime || !bytePosition) return E_POINTER;
  ObjectLock lock(this);
  if (!stream_) return E_UNEXPECTED;
  int64_t last = -1;
  HRESULT hr = stream_->SetEndTime(time, actualTime, &last);
  *bytePosition = last;
  return hr;
}

HRESULT LpcmTranscoder::SetSpeed(double speed) { return speed == 1.0 ? S_OK : E_INVALIDARG; }

// The whole data size, even after SetEndTime has shortened what Read will give.
HRESULT LpcmTranscoder::GetSize(LONGLONG* size) {
  if (!size) return E_POINTER;
  ObjectLock lock(this);
  *size = stream_ ? stream_->Size() : -1;
  return stream_ ? S_OK : E_UNEXPECTED;
}

HRESULT LpcmTranscoder::GetDuration(LONG* duration) {
  if (!duration) return E_POINTER;
  ObjectLock lock(this);
  *duration = stream_ ? stream_->DurationMs() : -1;
  return stream_ ? S_OK : E_UNEXPECTED;
}

HRESULT LpcmTranscoder::Read(LONG count, SAFEARRAY** bytes, VARIANT_BOOL* end) {
  if (!bytes || !end) return E_POINTER;
  *bytes = nullptr;
  *end = VARIANT_FALSE;
  if (count < 0) return E_INVALIDARG;
  ObjectLock lock(this);
  if (!stream_) return E_UNEXPECTED;
  std::vector<uint8_t> data;
  bool atEnd = false;
  // The stream gives at most 1 MiB a call, so a larger count yields a shorter array and the caller
  // repeats until end is set.
  HRESULT hr = stream_->Read(static_cast<size_t>(count), &data, &atEnd);
  if (FAILED(hr)) return hr;
  // With no data this still makes an array, of no elements, so success comes with a non-null
  // pointer that the caller has to destroy.
  SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(data.size()));
  if (!array) return E_OUTOFMEMORY;
  if (!data.empty()) {
    void* p = nullptr;
    if (FAILED(SafeArrayAccessData(array, &p))) {
      SafeArrayDestroy(array);
      return E_UNEXPECTED;
    }
    std::memcpy(p, data.data(), data.size());
    SafeArrayUnaccessData(array);
  }
  *bytes = array;
  *end = atEnd ? VARIANT_TRUE : VARIANT_FALSE;
  return S_OK;
}

}  // namespace haulhost
