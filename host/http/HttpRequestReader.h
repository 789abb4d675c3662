// How the engine reads a request off a connection with Beast's parser and turns it into the
// exchange's request. Kept apart so that whatever reads requests reads them the same way.
#pragma once

#include <ostream>  // before Beast, whose headers need it

#include <boost/beast/http.hpp>

#include "host/http/HttpEngine.h"
#include "host/http/HttpExchange.h"

namespace haulhost {

using HttpRequestParser = boost::beast::http::request_parser<boost::beast::http::string_body>;

// The head and body limits of the options.
void LimitRequestParser(HttpRequestParser& parser, const HttpEngineOptions& options);
// 0 when a request with this head may be served; otherwise the status that refuses it: 400
// for several Host lines or an invalid one, or transfer codings whose last is not a single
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
// A line feed without a carriage return before it, at `from` or after: in what the parser
// left of a chunked body, that is a chunk line for whose end it would wait in vain.
bool HasBareLineFeed(std::string_view bytes, size_t from = 0);

// The complete request the parser holds, its body moved out; the endpoints are left empty.
HttpRequestData TakeRequest(HttpRequestParser& parser);

}  // namespace haulhost
