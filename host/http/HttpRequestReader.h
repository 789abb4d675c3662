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
// The complete request the parser holds, its body moved out; the endpoints are left empty.
HttpRequestData TakeRequest(HttpRequestParser& parser);

}  // namespace haulhost
