// CZrvStreamhaulServer::Respond: one GET or HEAD for a resource URL, from the request's
// headers to the last byte of the body.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "compat/base/text.h"
#include "compat/base/utf.h"
#include "logging/CatchChain.h"
#include "server/DlnaHeaderValues.h"
#include "server/FileReaderDirect.h"
#include "server/FileReaderImage.h"
#include "server/FileReaderTranscode.h"
#include "server/HttpError.h"
#include "server/LogSites.h"
#include "server/OutsideObjects.h"
#include "server/ZrvStreamhaulServer.h"

namespace {


constexpr LONG kPiece = 65536;
constexpr std::u16string_view kProtectedMimeType = u"audio/x-lockmere";

// The pauses between empty reads grow to this.
constexpr std::chrono::milliseconds kLongestPause{50};

struct Status {
  const char* status;
  const char* reason;
};

Status StatusOf(_HAULSERV_HTTP_ERROR error) {
  switch (error) {
    case HTTP_ERROR_UNAUTHORIZED: return {"401", "Unauthorized"};
    // The trailing blank is part of the reason: callers compare the reason exactly.
    case HTTP_ERROR_NOT_FOUND: return {"404", "Not Found "};
    case HTTP_ERROR_NOT_ACCEPTABLE: return {"406", "Not Acceptable"};
    case HTTP_ERROR_RANGE_NOT_SATISFIABLE: return {"416", "Requested Range Not Satisfiable"};
    default: return {"400", "Bad Request"};
  }
}

// A text the HTTP server hands over; null is a bad request. raw receives the text as given.
std::u16string Given(HttpSvrLib::IHttpRequest* request, HRESULT (HttpSvrLib::IHttpRequest::*getter)(const char**),
                     const char** raw = nullptr) {
  const char* text = nullptr;
  Check((request->*getter)(&text), request);
  if (!text) throw HTTP_ERROR_BAD_REQUEST;
  if (raw) *raw = text;
  return compat::Utf8ToUtf16Lossy(text);
}

std::string Narrow(std::u16string_view text) { return compat::Utf16ToUtf8Lossy(text); }

std::optional<std::u16string> Header(HttpSvrLib::IHttpRequestHeaders* headers, const char* name) {
  const char* value = nullptr;
  Check(headers->GetHeader(name, &value), headers);
  if (!value) return std::nullopt;
  return compat::Utf8ToUtf16Lossy(value);
}

void SetHeader(HttpSvrLib::IHttpResponseHeaders* headers, const char* name, std::u16string_view value) {
  Check(headers->SetHeader(name, Narrow(value).c_str()), headers);
}

bool StartsWith(std::u16string_view text, std::u16string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The reader of step 7 for a resource that is not served directly and is no image.
std::shared_ptr<CFileReader> OpenTranscoder(ITranscoder* transcoder, const VARIANT& source, IMediaFormat* format) {
  Check(transcoder->Open(_variant_t(source), format), transcoder);
  return std::make_shared<CFileReaderTranscode>(transcoder);
}

// Copies the reader's bytes to the body: up to `due` bytes when the length is known (due >= 0),
// else to the reader's end. A reader that stays empty past the stall limit fails the request:
// a body cut short there must not reach the client as a whole one.
void CopyBody(CFileReader& reader, HttpSvrLib::IHttpBodyStream* body, int64_t due,
              std::chrono::milliseconds limit) {
  // Zeroed once: a reader fills only what it counts, and only that goes out.
  BYTE buffer[kPiece] = {};
  const bool known = due >= 0;
  auto lastBytes = std::chrono::steady_clock::now();
  std::chrono::milliseconds pause{1};
  bool end = false;
  while (!end && (!known || due > 0)) {
    LONG piece = (!known || due > kPiece) ? kPiece : static_cast<LONG>(due);
    LONG n = reader.Read(piece, buffer, end);
    if (n < 0 || n > piece) throw static_cast<HRESULT>(E_FAIL);
    if (n > 0) {
      ULONG written = 0;
      Check(body->Write(buffer, static_cast<ULONG>(n), 0, &written), body);
      if (written != static_cast<ULONG>(n)) throw HTTP_ERROR_NOT_FOUND;
      if (known) due -= n;
      lastBytes = std::chrono::steady_clock::now();
      pause = std::chrono::milliseconds{1};
      continue;
    }
    if (end) break;
    // Nothing yet: a transcoder still at work. Wait a little longer each time rather than spin,
    // and give up when nothing has come for too long.
    if (std::chrono::steady_clock::now() - lastBytes >= limit)
      throw static_cast<HRESULT>(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
}

}  // namespace

HRESULT CZrvStreamhaulServer::Respond(HttpSvrLib::IHttpRequest* request, HttpSvrLib::IHttpResponse* response) {
  Status refusal{};
  try {
    HttpSvrLib::IHttpRequest* in = Need(request);
    HttpSvrLib::IHttpResponse* out = Need(response);

    // 1-2: the request line and the absolute URL.
    const char* targetText = nullptr;
    std::u16string method = Given(in, &HttpSvrLib::IHttpRequest::GetMethod);
    std::u16string target = Given(in, &HttpSvrLib::IHttpRequest::GetTarget, &targetText);
    std::u16string version = Given(in, &HttpSvrLib::IHttpRequest::GetVersion);
    std::u16string host = Given(in, &HttpSvrLib::IHttpRequest::GetHost);
    Given(in, &HttpSvrLib::IHttpRequest::GetAuxiliaryText);
    std::u16string absoluteUrl = target;
    if (StartsWith(target, u"/")) {
      BYTE secure = 0;
      Check(in->IsSecure(&secure), in);
      absoluteUrl = (secure ? u"https://" : u"http://") + host + target;
    }
    const bool isGet = compat::WStrEqualsFold(method, u"GET");
    const bool http10 = compat::WStrEqualsFold(version, u"HTTP/1.0");

    // 3: the resource.
    ResourceUrl url;
    if (FAILED(ParseResourceUrl(targetText, url))) throw HTTP_ERROR_NOT_FOUND;
    _variant_t source;
    if (!ResolveResource(url.resolverIndex, url.id, &source)) throw HTTP_ERROR_NOT_FOUND;
    IMediaFormat* format = Need(url.format.p);
    IProtocolInfo* descriptor = Need(url.descriptor.p);
    const std::u16string mimeType = GetText(format, &IMediaFormat::get_MimeType);

    // 4: the request headers.
    CComPtr<HttpSvrLib::IHttpRequestHeaders> requestHeaders;
    Check(in->GetRequestHeaders(&requestHeaders), in);
    HttpSvrLib::IHttpRequestHeaders* headers = Need(requestHeaders.p);
    const auto range = Header(headers, "range");
    const auto timeSeek = Header(headers, "TimeSeekRange.dlna.org");
    const auto playSpeed = Header(headers, "PlaySpeed.dlna.org");
    const auto contentFeatures = Header(headers, "getcontentFeatures.dlna.org");
    const auto realTimeInfo = Header(headers, "realTimeInfo.dlna.org");
    const auto transferMode = Header(headers, "transferMode.dlna.org");
    const bool ifRange = Header(headers, "If-Range").has_value();

    // 5: the transfer mode.
    std::u16string mode = transferMode.value_or(u"");
    if (!NegotiateTransferMode(mode, mimeType, GetText(descriptor, &IProtocolInfo::get_DlnaFlags)))
      throw HTTP_ERROR_NOT_ACCEPTABLE;

    // 6: the header values.
    if (mode == u"Interactive" && (timeSeek || playSpeed || realTimeInfo)) throw HTTP_ERROR_BAD_REQUEST;
    if (contentFeatures && !compat::WStrEqualsFold(*contentFeatures, u"1")) throw HTTP_ERROR_BAD_REQUEST;
    std::optional<ByteRange> bytes;
    if (range && !(bytes = ParseByteRange(*range))) throw HTTP_ERROR_BAD_REQUEST;
    std::optional<TimeSeekRange> times;
    if (timeSeek && !(times = ParseTimeSeekRange(*timeSeek))) throw HTTP_ERROR_BAD_REQUEST;
    std::optional<double> speed;
    if (playSpeed && !(speed = ParsePlaySpeed(*playSpeed))) throw HTTP_ERROR_BAD_REQUEST;

    // 7: the byte source, held for the rest of the request.
    std::shared_ptr<CFileReader> reader;
    if (url.direct) {
      _variant_t path;
      Check(VariantChangeType(&path, &source, 0, VT_BSTR), static_cast<IUnknown*>(nullptr));
      if (!path.bstrVal) throw static_cast<HRESULT>(E_FAIL);
      reader = std::make_shared<CFileReaderDirect>(path.bstrVal);
    } else if (StartsWith(compat::ToLowerAscii(mimeType), u"image")) {
      reader = std::make_shared<CFileReaderImage>(source, format);
    } else {
      CComPtr<ITranscoder> transcoder = GetTranscoder(source, format);
      if (compat::WStrEqualsFold(mimeType, kProtectedMimeType)) {
        const auto transaction = Header(headers, "X-LKMTransactionID");
        if (!AuthorizeProtectedStream(transcoder, absoluteUrl, transaction.value_or(u"")))
          throw HTTP_ERROR_UNAUTHORIZED;
      }
      reader = OpenTranscoder(transcoder, source, format);
    }

    // 8-9: what is answered.
    const int64_t size = reader->GetSize();
    const int32_t duration = reader->GetDuration();
    int64_t contentLength = -1;
    CComPtr<HttpSvrLib::IHttpResponseHeaders> responseHeaders;
    Check(out->GetResponseHeaders(&responseHeaders), out);
    HttpSvrLib::IHttpResponseHeaders* answer = Need(responseHeaders.p);
    const char* status = "200";
    const char* reason = "OK";
    // A Range the server does not act on counts as absent.
    bool useRange = bytes && bytes->kind != ByteRange::Kind::Ignored;
    if (useRange) {
      if (GetFlag(format, &IMediaFormat::get_ByteRangesSupported) != VARIANT_TRUE) throw HTTP_ERROR_NOT_ACCEPTABLE;
      // If-Range names a validator, and this server sends none: it can never match, so the
      // whole body goes.
      if (ifRange) useRange = false;
    }
    int64_t first = 0, last = -1;
    if (useRange) {
      // Tells the client the length it may ask within, when there is one.
      auto unsatisfiable = [&] {
        if (size != -1) SetHeader(answer, "Content-Range", u"bytes */" + Int64ToString(size));
        throw HTTP_ERROR_RANGE_NOT_SATISFIABLE;
      };
      if (bytes->kind == ByteRange::Kind::Suffix) {
        if (bytes->suffixLength == 0) unsatisfiable();
        // Without a known end there is nothing to count back from; an empty body is whole.
        if (size <= 0) {
          useRange = false;
        } else {
          first = bytes->suffixLength >= size ? 0 : size - bytes->suffixLength;
          last = size - 1;
        }
      } else {
        first = bytes->first;
        last = bytes->last;
        if (last != -1 && first > last) throw HTTP_ERROR_BAD_REQUEST;
        if (size != -1 && first >= size) unsatisfiable();
      }
    }
    if (useRange) {
      // A last byte at or past the end means up to the end.
      if (size != -1 && last >= size) last = size - 1;
      // bytes=0-9223372036854775807 spans one byte more than a length can say: it is served
      // to the reader's end, as an open range would be.
      if (last != -1 && last - first < INT64_MAX)
        contentLength = last - first + 1;
      else if (size != -1)
        contentLength = size - first;
      reader->Seek(first);
      status = "206";
      reason = "Partial Content";
      SetHeader(answer, "Content-Range", FormatContentRange(first, last, size));
    } else if (times) {
      if (GetFlag(format, &IMediaFormat::get_TimeSeekSupported) != VARIANT_TRUE) throw HTTP_ERROR_NOT_ACCEPTABLE;
      if (times->end != -1 && times->start > times->end) throw HTTP_ERROR_BAD_REQUEST;
      if (duration != -1 && times->start > duration) throw HTTP_ERROR_RANGE_NOT_SATISFIABLE;
      if (speed) reader->SetSpeed(*speed);
      LONG actualStart = -1, actualEnd = -1;
      LONGLONG firstByte = -1, lastByte = -1;
      reader->SetStartTime(times->start, actualStart, firstByte);
      if (times->end != -1) reader->SetEndTime(times->end, actualEnd, lastByte);
      const bool withBytes = GetFlag(format, &IMediaFormat::get_ByteRangesSupported) == VARIANT_TRUE;
      SetHeader(answer, "TimeSeekRange.dlna.org",
                FormatTimeSeekRange(actualStart, actualEnd, duration, times->startForm, withBytes, firstByte,
                                    lastByte, size));
    } else {
      contentLength = size;
    }
    Check(out->SetStatus(status), out);
    Check(out->SetReason(reason), out);

    // 10: the answer's headers and framing.
    SetHeader(answer, "Content-Type", GetText(descriptor, &IProtocolInfo::get_ContentFormat));
    SetHeader(answer, "contentFeatures.dlna.org", GetText(descriptor, &IProtocolInfo::get_AdditionalInfo));
    SetHeader(answer, "transferMode.dlna.org", mode);
    if (contentLength != -1)
      Check(answer->SetContentLength(contentLength), answer);
    else
      Check(answer->SetChunked(http10 ? 0 : 0xFF), answer);

    // 11: the host's hook.
    {
      std::lock_guard<std::recursive_mutex> lock(m_lock);
      if (m_hook) {
        CComPtr<IResponseHeaderHook> hook = QueryOptional<IResponseHeaderHook>(m_hook);
        if (hook) Check(answer->ApplyHook(hook), answer);
      }
    }

    // 12: the body, for a GET only.
    CComPtr<HttpSvrLib::IHttpBodyStream> body;
    Check(out->GetResponseBody(isGet ? 1 : 0, &body), out);
    if (isGet) {
      HttpSvrLib::IHttpBodyStream* stream = Need(body.p);
      reader->Begin();
      CopyBody(*reader, stream, contentLength, std::chrono::milliseconds{m_stallLimitMs.load()});
      reader->End();
    }
    return S_OK;
  } catch (_HAULSERV_HTTP_ERROR error) {
    refusal = StatusOf(error);
  } catch (HRESULT) {
    refusal = StatusOf(HTTP_ERROR_BAD_REQUEST);
  } catch (const _com_error&) {
    refusal = StatusOf(HTTP_ERROR_BAD_REQUEST);
  } catch (const CAtlException&) {
    refusal = StatusOf(HTTP_ERROR_BAD_REQUEST);
  } catch (const std::out_of_range&) {
    refusal = StatusOf(HTTP_ERROR_BAD_REQUEST);
  } catch (...) {
    // Out of memory, or a fault of the server's own: the client is refused all the same.
    if (auto observer = m_unexpectedFailure.load()) observer(std::current_exception());
    refusal = StatusOf(HTTP_ERROR_BAD_REQUEST);
  }

  try {
    HttpSvrLib::IHttpResponse* out = Need(response);
    Check(out->SetStatus(refusal.status), out);
    Check(out->SetReason(refusal.reason), out);
    CComPtr<HttpSvrLib::IHttpBodyStream> unwritten;
    Check(out->GetResponseBody(0, &unwritten), out);
    return S_OK;
  }
  LOG_CATCH_RETURN_AT(log_site::kServerRespond)
}
