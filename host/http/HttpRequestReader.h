// How the engine reads a request off a connection with Beast's parser and turns it into the
// exchange's request. Kept apart so that whatever reads requests reads them the same way.
#pragma once

#include <ostream>  // before Beast, whose headers need it

#include <boost/beast/http.hpp>
#include <array>
#include <cstdint>
#include <string_view>

#include "host/http/HttpEngine.h"
#include "host/http/HttpExchange.h"

namespace haulhost {

using HttpRequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The head and body limits of the options.
void LimitRequestParser(HttpRequestParser& parser, const HttpEngineOptions& options);
// 0 when a request with this head may be served; otherwise the status that refuses it: 400
// for several Host lines or an invalid one, an HTTP/1.0 request with transfer codings, or
// transfer codings whose last is not a single
// chunked; 501 for a transfer coding other than chunked; 417 for an HTTP/1.1 expectation
// other than 100-continue.
int CheckRequestHead(const HttpRequestParser& parser);
// An HTTP/1.1 request that waits for a 100 (Continue) before it sends its body.
bool ExpectsContinue(const HttpRequestParser& parser);
// host [":" port], where host is a name, an IPv4 address or a bracketed IP literal.
bool IsValidHostValue(std::string_view value);

// A request of HTTP/1.x with x above 1 is answered as HTTP/1.1, which the parser refuses:
// rewrites such a version at the end of the request line that starts head to HTTP/1.1.
// True when it did.
bool TakeAsHttp11(char* head, size_t size);
// An HTTP version of 2 or above at the end of the request line that starts head.
bool IsLaterMajorVersion(std::string_view head);
// Looks at a request head as the parser takes it, a piece at a time, for a folded line
// (obs-fold) in a Transfer-Encoding or Content-Length field: the parser unfolds it, where a
// front end may have read the field otherwise.
class HeadFolds {
 public:
  void Take(std::string_view bytes);
  bool Found() const { return found_; }

 private:
  bool lineStart_ = true;
  bool requestLine_ = true;
  bool inName_ = false;
  bool framing_ = false;  // the field the line belongs to
  bool found_ = false;
  std::array<char, 18> name_{};  // lower case, as far as it can match
  size_t nameLength_ = 0;
};

// Follows a chunked body's framing as its bytes come: a CR or LF inside a chunk line or a
// trailer line, quoted or not, other than the CRLF that ends the line, or chunk data not
// ended by CRLF, is a fault. A front end that ends lines at LF alone would read another
// request there. So is a chunk line that ends inside a quoted string: the parser would look
// for its closing quote in the data that follows.
class ChunkedFraming {
 public:
  // False once the bytes so far hold a fault.
  bool Take(std::string_view bytes);

 private:
  enum class State { kSize, kExtension, kData, kDataEnd, kTrailer, kDone };
  State state_ = State::kSize;
  bool sawCr_ = false;
  bool quoted_ = false;   // inside a quoted string of a chunk extension
  bool escaped_ = false;  // after its backslash
  bool bad_ = false;
  uint64_t size_ = 0;
  unsigned digits_ = 0;
  size_t lineLength_ = 0;  // of the trailer line
  bool dataCr_ = false;
};

// Whether the connection may carry another request after this one's answer. An HTTP/1.1
// request without Host is refused by whoever answers it; its connection then closes, as it
// does after every other refusal.
bool KeepsConnection(const HttpRequestParser& parser);

// The complete request the parser holds, its body moved out; the endpoints are left empty.
HttpRequestData TakeRequest(HttpRequestParser& parser);

}  // namespace haulhost
