// CZrvStreamhaulServer::Respond: one GET or HEAD for a resource URL, from the request's
// headers to the last byte of the body.
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>

#include "compat/base/text.h"
#include "compat/base/utf.h"
#include "logging/CatchChain.h"
#include "server/BodyPlan.h"
#include "server/DlnaHeaderValues.h"
#include "server/FileReaderDirect.h"
#include "server/FileReaderImage.h"
#include "server/FileReaderTranscode.h"
#include "server/base/HttpError.h"
#include "server/base/LogSites.h"
#include "server/base/OutsideObjects.h"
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

// The server ran short, not the request: a client may ask again, which it does not after a 400.
constexpr Status kOutOfMemory{"503", "Service Unavailable"};

Status RefusalFor(HRESULT hr) { return hr == E_OUTOFMEMORY ? kOutOfMemory : StatusOf(HTTP_ERROR_BAD_REQUEST); }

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

// The reader of a resource that is not served directly and is no image.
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
    if (n < 0 || n > piece) Raise(E_FAIL);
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
      Raise(HRESULT_FROM_WIN32(ERROR_TIMEOUT));
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, kLongestPause);
  }
}

// The request line, and the absolute URL a protected stream's session names.
struct RequestLine {
  const char* target = nullptr;  // as the client sent it
  std::u16string absoluteUrl;
  bool isGet = false;
  bool http10 = false;
};

RequestLine ReadRequestLine(HttpSvrLib::IHttpRequest* in) {
  RequestLine line;
  std::u16string method = Given(in, &HttpSvrLib::IHttpRequest::GetMethod);
  std::u16string target = Given(in, &HttpSvrLib::IHttpRequest::GetTarget, &line.target);
  std::u16string version = Given(in, &HttpSvrLib::IHttpRequest::GetVersion);
  std::u16string host = Given(in, &HttpSvrLib::IHttpRequest::GetHost);
  Given(in, &HttpSvrLib::IHttpRequest::GetAuxiliaryText);
  line.absoluteUrl = target;
  if (StartsWith(target, u"/")) {
    BYTE secure = 0;
    Check(in->IsSecure(&secure), in);
    line.absoluteUrl = (secure ? u"https://" : u"http://") + host + target;
  }
  line.isGet = compat::WStrEqualsFold(method, u"GET");
  line.http10 = compat::WStrEqualsFold(version, u"HTTP/1.0");
  return line;
}

// The resource the URL names, with the format it is asked in.
struct Resource {
  ResourceUrl url;
  _variant_t source;
  std::u16string mimeType;
  IMediaFormat* format() const { return url.format.p; }
  IProtocolInfo* descriptor() const { return url.descriptor.p; }
};

Resource FindResource(CZrvStreamhaulServer& server, const RequestLine& line) {
  Resource resource;
  // Memory the server or its resolver lacks is no resource that is missing.
  const HRESULT parsed = server.ParseResourceUrl(line.target, resource.url);
  if (parsed == E_OUTOFMEMORY) Raise(parsed);
  if (FAILED(parsed)) throw HTTP_ERROR_NOT_FOUND;
  HRESULT resolved = S_OK;
  if (!server.ResolveResource(resource.url.resolverIndex, resource.url.id, &resource.source, &resolved)) {
    if (resolved == E_OUTOFMEMORY) Raise(resolved);
    throw HTTP_ERROR_NOT_FOUND;
  }
  Need(resource.url.format.p);
  Need(resource.url.descriptor.p);
  resource.mimeType = GetText(resource.format(), &IMediaFormat::get_MimeType);
  return resource;
}

// The DLNA and range headers, checked against the resource and each other.
struct DlnaRequest {
  CComPtr<HttpSvrLib::IHttpRequestHeaders> headers;
  std::u16string mode;  // the transfer mode answered
  std::optional<ByteRange> bytes;
  std::optional<TimeSeekRange> times;
  std::optional<double> speed;
  bool ifRange = false;
};

DlnaRequest ReadDlnaHeaders(HttpSvrLib::IHttpRequest* in, const Resource& resource) {
  DlnaRequest dlna;
  Check(in->GetRequestHeaders(&dlna.headers), in);
  HttpSvrLib::IHttpRequestHeaders* headers = Need(dlna.headers.p);
  const auto range = Header(headers, "range");
  const auto timeSeek = Header(headers, "TimeSeekRange.dlna.org");
  const auto playSpeed = Header(headers, "PlaySpeed.dlna.org");
  const auto contentFeatures = Header(headers, "getcontentFeatures.dlna.org");
  const auto realTimeInfo = Header(headers, "realTimeInfo.dlna.org");
  const auto transferMode = Header(headers, "transferMode.dlna.org");
  dlna.ifRange = Header(headers, "If-Range").has_value();

  dlna.mode = transferMode.value_or(u"");
  if (!NegotiateTransferMode(dlna.mode, resource.mimeType,
                             GetText(resource.descriptor(), &IProtocolInfo::get_DlnaFlags)))
    throw HTTP_ERROR_NOT_ACCEPTABLE;

  if (dlna.mode == u"Interactive" && (timeSeek || playSpeed || realTimeInfo)) throw HTTP_ERROR_BAD_REQUEST;
  if (contentFeatures && !compat::WStrEqualsFold(*contentFeatures, u"1")) throw HTTP_ERROR_BAD_REQUEST;
  if (range && !(dlna.bytes = ParseByteRange(*range))) throw HTTP_ERROR_BAD_REQUEST;
  if (timeSeek && !(dlna.times = ParseTimeSeekRange(*timeSeek))) throw HTTP_ERROR_BAD_REQUEST;
  if (playSpeed && !(dlna.speed = ParsePlaySpeed(*playSpeed))) throw HTTP_ERROR_BAD_REQUEST;
  return dlna;
}

// The byte source, held for the rest of the request: the file itself, a picture, or a
// transcoder (behind the session check for protected audio).
std::shared_ptr<CFileReader> OpenReader(CZrvStreamhaulServer& server, const RequestLine& line,
                                        const Resource& resource, const DlnaRequest& dlna) {
  if (resource.url.direct) {
    _variant_t path;
    Check(VariantChangeType(&path, &resource.source, 0, VT_BSTR), static_cast<IUnknown*>(nullptr));
    if (!path.bstrVal) Raise(E_FAIL);
    return std::make_shared<CFileReaderDirect>(path.bstrVal);
  }
  if (StartsWith(compat::ToLowerAscii(resource.mimeType), u"image"))
    return std::make_shared<CFileReaderImage>(resource.source, resource.format(), server.ConversionWaits());
  CComPtr<ITranscoder> transcoder = server.GetTranscoder(resource.source, resource.format());
  if (compat::WStrEqualsFold(resource.mimeType, kProtectedMimeType)) {
    const auto transaction = Header(dlna.headers, "X-LKMTransactionID");
    if (!server.AuthorizeProtectedStream(transcoder, line.absoluteUrl, transaction.value_or(u"")))
      throw HTTP_ERROR_UNAUTHORIZED;
  }
  return OpenTranscoder(transcoder, resource.source, resource.format());
}

// Whether a failure is one the catch chain of Respond answers "400".
bool AnswersBadRequest(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (_HAULSERV_HTTP_ERROR error) {
    return error == HTTP_ERROR_BAD_REQUEST;
  } catch (HRESULT hr) {
    return hr != E_OUTOFMEMORY;
  } catch (const _com_error& e) {
    return e.Error() != E_OUTOFMEMORY;
  } catch (const CAtlException& e) {
    return e.m_hr != E_OUTOFMEMORY;
  } catch (...) {
    return false;
  }
}

// A name the resolver found may be replaced before its reader opens it (by a link, a FIFO, a
// folder, or nothing), and the open then fails for what it meets there. The resolver, asked
// again, decides: a resource it no longer finds is not found, whichever check met it first.
std::shared_ptr<CFileReader> OpenResolvedReader(CZrvStreamhaulServer& server, const RequestLine& line,
                                                const Resource& resource, const DlnaRequest& dlna) {
  try {
    return OpenReader(server, line, resource, dlna);
  } catch (...) {
    if (!AnswersBadRequest(std::current_exception())) throw;
    bool gone = false;
    try {
      _variant_t source;
      HRESULT resolved = S_OK;
      gone = !server.ResolveResource(resource.url.resolverIndex, resource.url.id, &source, &resolved) &&
             resolved != E_OUTOFMEMORY;
    } catch (...) {
      // Not known to be gone: the reader's own failure stands.
    }
    if (gone) throw HTTP_ERROR_NOT_FOUND;
    throw;
  }
}

// What the answer carries: its headers, and the body's length (-1 when it is not known).
struct Answer {
  CComPtr<HttpSvrLib::IHttpResponseHeaders> headers;
  int64_t contentLength = -1;
};

// Plans the body from the reader's size and duration, then puts the reader at the first byte
// and sets the status and the range headers the plan asks for.
Answer StartAnswer(CFileReader& reader, const Resource& resource, const DlnaRequest& dlna,
                   HttpSvrLib::IHttpResponse* out) {
  IMediaFormat* format = resource.format();
  BodyRequest asked;
  asked.size = reader.GetSize();
  asked.duration = reader.GetDuration();
  asked.bytes = dlna.bytes;
  asked.times = dlna.times;
  asked.ifRange = dlna.ifRange;
  Answer plan;
  Check(out->GetResponseHeaders(&plan.headers), out);
  HttpSvrLib::IHttpResponseHeaders* answer = Need(plan.headers.p);
  // The format is asked only what the plan can need of it.
  if ((dlna.bytes && dlna.bytes->kind != ByteRange::Kind::Ignored) || dlna.times)
    asked.byteRanges = GetFlag(format, &IMediaFormat::get_ByteRangesSupported) == VARIANT_TRUE;
  if (dlna.times) asked.timeSeek = GetFlag(format, &IMediaFormat::get_TimeSeekSupported) == VARIANT_TRUE;
  const BodyPlan body = PlanBody(asked);
  plan.contentLength = body.contentLength;
  const char* status = "200";
  const char* reason = "OK";
  switch (body.kind) {
    case BodyPlan::Kind::Whole:
      break;
    case BodyPlan::Kind::Unsatisfiable:
      if (!body.contentRange.empty()) SetHeader(answer, "Content-Range", body.contentRange);
      throw HTTP_ERROR_RANGE_NOT_SATISFIABLE;
    case BodyPlan::Kind::Partial:
      reader.Seek(body.first);
      status = "206";
      reason = "Partial Content";
      SetHeader(answer, "Content-Range", body.contentRange);
      break;
    case BodyPlan::Kind::TimeSeek: {
      const TimeSeekRange& times = *dlna.times;
      if (dlna.speed) reader.SetSpeed(*dlna.speed);
      LONG actualStart = -1, actualEnd = -1;
      LONGLONG firstByte = -1, lastByte = -1;
      reader.SetStartTime(times.start, actualStart, firstByte);
      if (times.end != -1) reader.SetEndTime(times.end, actualEnd, lastByte);
      SetHeader(answer, "TimeSeekRange.dlna.org",
                FormatTimeSeekRange(actualStart, actualEnd, asked.duration, times.startForm, asked.byteRanges,
                                    firstByte, lastByte, asked.size));
      break;
    }
  }
  Check(out->SetStatus(status), out);
  Check(out->SetReason(reason), out);
  return plan;
}

// The content headers and the framing: a length when it is known, else chunks (HTTP/1.1) or
// the end of the connection (HTTP/1.0).
void WriteHead(const Answer& plan, const Resource& resource, const DlnaRequest& dlna, const RequestLine& line) {
  HttpSvrLib::IHttpResponseHeaders* answer = plan.headers.p;
  SetHeader(answer, "Content-Type", GetText(resource.descriptor(), &IProtocolInfo::get_ContentFormat));
  SetHeader(answer, "contentFeatures.dlna.org", GetText(resource.descriptor(), &IProtocolInfo::get_AdditionalInfo));
  SetHeader(answer, "transferMode.dlna.org", dlna.mode);
  if (plan.contentLength != -1)
    Check(answer->SetContentLength(plan.contentLength), answer);
  else
    Check(answer->SetChunked(line.http10 ? 0 : 0xFF), answer);
}

// Opens the body, and for a GET copies the reader into it.
void SendBody(CFileReader& reader, const Answer& plan, const RequestLine& line, HttpSvrLib::IHttpResponse* out,
              std::chrono::milliseconds stallLimit) {
  CComPtr<HttpSvrLib::IHttpBodyStream> body;
  Check(out->GetResponseBody(line.isGet ? 1 : 0, &body), out);
  if (!line.isGet) return;
  HttpSvrLib::IHttpBodyStream* stream = Need(body.p);
  reader.Begin();
  CopyBody(reader, stream, plan.contentLength, stallLimit);
  reader.End();
}

}  // namespace

void CZrvStreamhaulServer::ApplyResponseHook(HttpSvrLib::IHttpResponseHeaders* answer) {
  std::lock_guard<std::recursive_mutex> lock(m_lock);
  if (!m_hook) return;
  CComPtr<IResponseHeaderHook> hook = QueryOptional<IResponseHeaderHook>(m_hook);
  if (hook) Check(answer->ApplyHook(hook), answer);
}

// The URL parse, the resolver call, the transcoder lookup and the session check take the class
// lock inside the calls they make, and so does the hook; the body streams without it.
HRESULT CZrvStreamhaulServer::Respond(HttpSvrLib::IHttpRequest* request, HttpSvrLib::IHttpResponse* response) {
  Status refusal{};
  // What each caught kind is answered, headers already set staying set:
  //   _HAULSERV_HTTP_ERROR  its own status (StatusOf; a value it does not name: "400")
  //   HRESULT               "400": Raise in the handler and the readers, the URL decoder
  //   _com_error            "400": a failing call on an outside object (Check, Need)
  //   CAtlException         "400": a failure of the class library
  //   std::out_of_range     "400": a "/t/" position outside the format list
  //   std::bad_alloc        "503", and the unexpected-failure observer is told
  //   anything else         "400", and the unexpected-failure observer is told
  // The three HRESULT carriers answer "503" for E_OUTOFMEMORY: memory the server lacks.
  try {
    HttpSvrLib::IHttpRequest* in = Need(request);
    HttpSvrLib::IHttpResponse* out = Need(response);
    const RequestLine line = ReadRequestLine(in);
    const Resource resource = FindResource(*this, line);
    const DlnaRequest dlna = ReadDlnaHeaders(in, resource);
    const std::shared_ptr<CFileReader> reader = OpenResolvedReader(*this, line, resource, dlna);
    const Answer plan = StartAnswer(*reader, resource, dlna, out);
    WriteHead(plan, resource, dlna, line);
    ApplyResponseHook(plan.headers);
    SendBody(*reader, plan, line, out, std::chrono::milliseconds{m_stallLimitMs.load()});
    return S_OK;
  } catch (_HAULSERV_HTTP_ERROR error) {
    refusal = StatusOf(error);
  } catch (HRESULT hr) {
    refusal = RefusalFor(hr);
  } catch (const _com_error& e) {
    refusal = RefusalFor(e.Error());
  } catch (const CAtlException& e) {
    refusal = RefusalFor(e.m_hr);
  } catch (const std::out_of_range&) {
    refusal = StatusOf(HTTP_ERROR_BAD_REQUEST);
  } catch (const std::bad_alloc&) {
    // Still told: an allocation that a request's input made too large is a fault to find.
    if (auto observer = m_unexpectedFailure.load()) observer(std::current_exception());
    refusal = kOutOfMemory;
  } catch (...) {
    // A fault of the server's own: the client is refused all the same.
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
