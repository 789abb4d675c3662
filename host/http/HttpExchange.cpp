#include "host/http/HttpExchange.h"

#include <algorithm>
#include <boost/beast/http/status.hpp>
#include <cstring>
#include <ostream>  // before Beast, whose status header needs it

#include "compat/base/text.h"
#include "host/http/HttpDate.h"

namespace haulhost {

namespace {

constexpr std::string_view kCrLf = "\r\n";

bool IsTokenChar(char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return std::strchr("!#$%&'*+-.^_`|~", c) != nullptr && c != '\0';
}

// The connection's framing belongs to the server: a responder that set these would
// contradict the body it sends.
bool IsFramingHeader(std::string_view name) {
  return HeaderNameEquals(name, "Content-Length") || HeaderNameEquals(name, "Transfer-Encoding") ||
         HeaderNameEquals(name, "Connection");
}

std::string ReasonFor(int status) {
  auto text = boost::beast::http::obsolete_reason(static_cast<boost::beast::http::status>(status));
  if (text.empty() || text == "<unknown-status>") return "Unknown";
  return std::string(text.data(), text.size());
}

std::string HexCount(size_t n) {
  static const char digits[] = "0123456789abcdef";
  std::string s;
  do {
    s.insert(s.begin(), digits[n & 0xF]);
    n >>= 4;
  } while (n);
  return s;
}

}  // namespace

bool HeaderNameEquals(std::string_view a, std::string_view b) { return compat::StrEqualsFold(a, b); }

bool IsValidHeaderName(std::string_view name) {
  if (name.empty()) return false;
  return std::all_of(name.begin(), name.end(), IsTokenChar);
}

bool IsValidHeaderValue(std::string_view value) {
  return value.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

HttpExchange::HttpExchange(HttpRequestData request, HttpSink* sink)
    : request_(std::move(request)), sink_(sink) {
  hostFallback_ = request_.localEndpoint;
}

const std::string* HttpExchange::RequestHeader(std::string_view name) const {
  for (const auto& [n, v] : request_.headers)
    if (HeaderNameEquals(n, name)) return &v;
  return nullptr;
}

const std::string* HttpExchange::Host() const {
  if (const std::string* h = RequestHeader("Host")) return h;
  if (request_.http10) return &hostFallback_;
  return nullptr;
}

int64_t HttpExchange::RequestContentLength() const {
  return request_.hasBody ? static_cast<int64_t>(request_.body.size()) : -1;
}

size_t HttpExchange::ReadRequestBody(void* buffer, size_t size) {
  std::lock_guard lock(mutex_);
  size_t n = std::min(size, request_.body.size() - bodyRead_);
  if (n) std::memcpy(buffer, request_.body.data() + bodyRead_, n);
  bodyRead_ += n;
  return n;
}

std::string HttpExchange::Path() const {
  std::string_view t = request_.target;
  for (std::string_view scheme : {"http://", "https://"}) {
    if (t.size() >= scheme.size() && compat::StrEqualsFold(t.substr(0, scheme.size()), scheme)) {
      size_t slash = t.find('/', scheme.size());
      t = slash == std::string_view::npos ? std::string_view("/") : t.substr(slash);
      break;
    }
  }
  size_t q = t.find_first_of("?#");
  if (q != std::string_view::npos) t = t.substr(0, q);
  return std::string(t);
}

HRESULT HttpExchange::SetStatus(std::string_view status) {
  std::lock_guard lock(mutex_);
  if (committed_) return E_UNEXPECTED;
  if (status.size() != 3 ||
      !std::all_of(status.begin(), status.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return E_INVALIDARG;
  int code = (status[0] - '0') * 100 + (status[1] - '0') * 10 + (status[2] - '0');
  // Interim answers are not offered: a responder gives exactly one final answer.
  if (code < 200 || code > 599) return E_INVALIDARG;
  status_ = code;
  return S_OK;
}

HRESULT HttpExchange::SetReason(std::string_view reason) {
  std::lock_guard lock(mutex_);
  if (committed_) return E_UNEXPECTED;
  if (!IsValidHeaderValue(reason)) return E_INVALIDARG;
  try {
    reason_ = std::string(reason);
  } catch (...) {
    failed_ = true;
    return E_OUTOFMEMORY;  // a COM method tells its caller, it does not throw
  }
  reasonSet_ = true;
  return S_OK;
}

HRESULT HttpExchange::SetHeader(std::string_view name, std::string_view value) {
  std::lock_guard lock(mutex_);
  if (committed_) return E_UNEXPECTED;
  if (!IsValidHeaderName(name) || !IsValidHeaderValue(value) || IsFramingHeader(name)) return E_INVALIDARG;
  try {
    for (auto& [n, v] : headers_) {
      if (HeaderNameEquals(n, name)) {
        v = std::string(value);
        return S_OK;
      }
    }
    headers_.emplace_back(std::string(name), std::string(value));
  } catch (...) {
    failed_ = true;
    return E_OUTOFMEMORY;  // a COM method tells its caller, it does not throw
  }
  return S_OK;
}

const std::string* HttpExchange::ResponseHeader(std::string_view name) const {
  std::lock_guard lock(mutex_);
  for (const auto& [n, v] : headers_)
    if (HeaderNameEquals(n, name)) return &v;
  return nullptr;
}

HRESULT HttpExchange::SetContentLength(int64_t length) {
  std::lock_guard lock(mutex_);
  if (committed_) return E_UNEXPECTED;
  contentLength_ = length < 0 ? -1 : length;
  if (contentLength_ >= 0) chunked_ = false;
  return S_OK;
}

HRESULT HttpExchange::SetChunked(bool chunked) {
  std::lock_guard lock(mutex_);
  if (committed_) return E_UNEXPECTED;
  chunked_ = chunked;
  if (chunked) contentLength_ = -1;
  return S_OK;
}

bool HttpExchange::Committed() const {
  std::lock_guard lock(mutex_);
  return committed_;
}

void HttpExchange::FailedAllocation() {
  std::lock_guard lock(mutex_);
  failed_ = true;
}

HRESULT HttpExchange::Commit(bool hasBody) {
  std::lock_guard lock(mutex_);
  // A responder that sends its answer without naming a status means success.
  try {
    return CommitLocked(hasBody, 200);
  } catch (...) {
    // Out of memory: no head went out, and the connection answers for the exchange.
    failed_ = true;
    return E_OUTOFMEMORY;
  }
}

HRESULT HttpExchange::CommitLocked(bool hasBody, int defaultStatus) {
  if (committed_) return E_UNEXPECTED;
  hasBody_ = hasBody;
  if (status_ == 0) status_ = defaultStatus;
  if (!reasonSet_) reason_ = ReasonFor(status_);
  keepAlive_ = request_.keepAlive;

  std::string head = request_.http10 ? "HTTP/1.0 " : "HTTP/1.1 ";
  head += std::to_string(status_);
  head += ' ';
  head += reason_;
  head += kCrLf;

  const bool error = status_ >= 400;
  const bool noBodyStatus = status_ == 204 || status_ == 304;
  // A server with a clock dates every answer; a Date the responder set is kept instead.
  if (!std::any_of(headers_.begin(), headers_.end(), [](const auto& h) { return HeaderNameEquals(h.first, "Date"); })) {
    head += "Date: ";
    head += HttpDateNow();
    head += kCrLf;
  }
  for (const auto& [n, v] : headers_) {
    // An error answer describes no part of a resource; a 416 may still tell the length.
    if (error && HeaderNameEquals(n, "Content-Range") && !(status_ == 416 && v.rfind("bytes */", 0) == 0))
      continue;
    head += n;
    head += ": ";
    head += v;
    head += kCrLf;
  }

  std::string framing;
  if (error) {
    framing = "Content-Length: 0\r\n";
    mode_ = hasBody ? BodyMode::discard : BodyMode::none;
  } else if (noBodyStatus) {
    mode_ = hasBody ? BodyMode::discard : BodyMode::none;
  } else if (IsHead()) {
    // The head of a HEAD answer is that of the GET answer; the body is never sent.
    if (contentLength_ >= 0)
      framing = "Content-Length: " + std::to_string(contentLength_) + "\r\n";
    else if (chunked_ && !request_.http10)
      framing = "Transfer-Encoding: chunked\r\n";
    mode_ = hasBody ? BodyMode::discard : BodyMode::none;
  } else if (!hasBody) {
    framing = "Content-Length: 0\r\n";
    mode_ = BodyMode::none;
  } else if (contentLength_ >= 0) {
    framing = "Content-Length: " + std::to_string(contentLength_) + "\r\n";
    mode_ = BodyMode::length;
  } else if (chunked_ && !request_.http10) {
    framing = "Transfer-Encoding: chunked\r\n";
    mode_ = BodyMode::chunked;
  } else {
    // Neither a length nor chunks: the end of the body is the end of the connection.
    mode_ = BodyMode::close;
    keepAlive_ = false;
  }
  head += framing;
  if (!keepAlive_)
    head += "Connection: close\r\n";
  else if (request_.http10)
    head += "Connection: keep-alive\r\n";
  head += kCrLf;

  // Only a head made whole counts as committed: one that failed on the way never went out.
  committed_ = true;
  if (!SendLocked(head)) return E_FAIL;
  return S_OK;
}

bool HttpExchange::SendLocked(std::string_view a, std::string_view b, std::string_view c) {
  if (broken_ || !sink_) return false;
  if (!sink_->Send(a, b, c)) {
    broken_ = true;
    keepAlive_ = false;
    return false;
  }
  return true;
}

// From a body's second piece on: a short answer goes out at once, a long one in full
// segments, and the end of every body is sent without delay.
void HttpExchange::CoalesceLocked(bool on) {
  if (coalescing_ == on || broken_ || !sink_) return;
  sink_->SetCoalescing(on);
  coalescing_ = on;
}

HRESULT HttpExchange::Write(const void* data, size_t count, size_t* written) {
  if (written) *written = 0;
  std::lock_guard lock(mutex_);
  if (!committed_ || !hasBody_ || mode_ == BodyMode::none) return E_UNEXPECTED;
  if (broken_) return E_FAIL;
  if (count && !data) return E_POINTER;
  std::string_view bytes(static_cast<const char*>(data), count);
  size_t take = count;
  if (take && written_ > 0 && mode_ != BodyMode::discard) CoalesceLocked(true);
  switch (mode_) {
    case BodyMode::discard:
      break;
    case BodyMode::length: {
      int64_t room = contentLength_ - written_;
      if (static_cast<int64_t>(take) > room) take = static_cast<size_t>(room);
      if (take && !SendLocked(bytes.substr(0, take))) return E_FAIL;
      if (written_ + static_cast<int64_t>(take) == contentLength_) CoalesceLocked(false);
      break;
    }
    case BodyMode::chunked:
      // An empty chunk would end the body.
      if (take && !SendLocked(HexCount(take) + "\r\n", bytes, kCrLf)) return E_FAIL;
      break;
    case BodyMode::close:
      if (take && !SendLocked(bytes)) return E_FAIL;
      break;
    case BodyMode::none:
      return E_UNEXPECTED;
  }
  written_ += static_cast<int64_t>(take);
  if (written) *written = take;
  return S_OK;
}

bool HttpExchange::Finish(bool responderSucceeded) {
  std::lock_guard lock(mutex_);
  // However this ends, even by an exception, the sink is not used afterwards.
  struct ReleaseSink {
    HttpSink*& sink;
    ~ReleaseSink() { sink = nullptr; }
  } release{sink_};
  if (!committed_) {
    // An answer that could not be made: no head goes out, the connection refuses it.
    if (failed_) return false;
    // An answer left untouched is a request the responder refused.
    CommitLocked(false, responderSucceeded ? 400 : 500);
  }
  CoalesceLocked(false);
  bool keep = keepAlive_ && !broken_;
  switch (mode_) {
    case BodyMode::length:
      // A body that ends short of its length must not look complete to the client.
      if (written_ < contentLength_) keep = false;
      break;
    case BodyMode::chunked:
      if (!responderSucceeded || !SendLocked("0\r\n\r\n")) keep = false;
      break;
    case BodyMode::close:
      keep = false;
      break;
    default:
      break;
  }
  sink_ = nullptr;
  return keep;
}

}  // namespace haulhost
