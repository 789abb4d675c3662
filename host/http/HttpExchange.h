// One request and its answer on a connection. The request arrives whole (head and a bounded
// body); the answer's head goes out when it is committed, its body piece by piece.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "compat/base/hresult.h"

namespace haulhost {

// What the connection does for an exchange: blocking writes of whole buffers.
class HttpSink {
 public:
  virtual ~HttpSink() = default;
  // All pieces, in order, or false when the connection is gone.
  virtual bool Send(std::string_view a, std::string_view b = {}, std::string_view c = {}) = 0;
  // While on, the system may hold a small tail of what was sent until more follows, so that
  // a long body goes out in full segments; turning it off sends what is held at once.
  virtual void SetCoalescing(bool /*on*/) {}
};

struct HttpRequestData {
  std::string method;
  std::string target;   // as the client wrote it
  std::string version;  // "HTTP/1.0" or "HTTP/1.1"
  bool http10 = false;
  bool keepAlive = false;
  std::vector<std::pair<std::string, std::string>> headers;
  bool hasBody = false;  // the request was framed with a length or chunks
  std::string body;
  std::string localEndpoint;  // "ADDR:PORT" the request came in on
  std::string peerEndpoint;   // "ADDR:PORT" of the client
};

class HttpExchange {
 public:
  HttpExchange(HttpRequestData request, HttpSink* sink);

  // Request side.
  const std::string& Method() const { return request_.method; }
  const std::string& Target() const { return request_.target; }
  const std::string& Version() const { return request_.version; }
  bool IsHead() const { return request_.method == "HEAD"; }
  // The first header of that name, compared ignoring case; null when absent.
  const std::string* RequestHeader(std::string_view name) const;
  // The Host header; for HTTP/1.0 without one, the address the request came in on.
  const std::string* Host() const;
  const std::string& PeerEndpoint() const { return request_.peerEndpoint; }
  // -1 when the request carried no body framing.
  int64_t RequestContentLength() const;
  size_t ReadRequestBody(void* buffer, size_t size);
  // The path part of the target: no scheme or authority, no query.
  std::string Path() const;

  // Answer side. Everything but Write fails with E_UNEXPECTED once the head is out.
  HRESULT SetStatus(std::string_view status);
  HRESULT SetReason(std::string_view reason);
  HRESULT SetHeader(std::string_view name, std::string_view value);
  // The value the answer will carry, or null.
  const std::string* ResponseHeader(std::string_view name) const;
  HRESULT SetContentLength(int64_t length);  // negative: unknown
  HRESULT SetChunked(bool chunked);
  // Sends the head. hasBody says whether body bytes follow.
  HRESULT Commit(bool hasBody);
  // Takes at most what the answer still has room for; *written tells how much.
  HRESULT Write(const void* data, size_t count, size_t* written);
  bool Committed() const;

  // After the responder returned: commits an untouched answer, ends the body, and tells
  // whether the connection may carry another request. The sink is not used afterwards.
  // An answer whose head could not be made (out of memory) stays uncommitted; Finish may
  // throw for the same reason.
  bool Finish(bool responderSucceeded);

 private:
  enum class BodyMode { none, discard, length, chunked, close };

  HRESULT CommitLocked(bool hasBody, int defaultStatus);
  bool SendLocked(std::string_view a, std::string_view b = {}, std::string_view c = {});
  void CoalesceLocked(bool on);

  mutable std::mutex mutex_;
  HttpRequestData request_;
  std::string hostFallback_;
  size_t bodyRead_ = 0;
  HttpSink* sink_;

  int status_ = 0;
  std::string reason_;
  bool reasonSet_ = false;
  std::vector<std::pair<std::string, std::string>> headers_;
  int64_t contentLength_ = -1;
  bool chunked_ = false;

  bool committed_ = false;
  bool hasBody_ = false;
  bool keepAlive_ = false;
  bool broken_ = false;
  bool failed_ = false;  // a head could not be made
  bool coalescing_ = false;
  BodyMode mode_ = BodyMode::none;
  int64_t written_ = 0;
};

// Header rules shared by the request and answer sides.
bool HeaderNameEquals(std::string_view a, std::string_view b);
// A header name must be a token; name and value may hold no CR, LF or NUL.
bool IsValidHeaderName(std::string_view name);
bool IsValidHeaderValue(std::string_view value);

}  // namespace haulhost
