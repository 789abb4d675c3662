// The request and the answer of one exchange as the responder sees them. Every object holds
// the exchange, so a responder that keeps one after Respond returned gets failures, never
// a dangling connection.
#pragma once

#include <memory>

#include "compat/atl/atl.h"
#include "host/http/HttpExchange.h"
#include "idl/HttpSvrLib.h"

namespace haulhost {

HRESULT CreateHttpRequest(const std::shared_ptr<HttpExchange>& exchange, HttpSvrLib::IHttpRequest** request);
HRESULT CreateHttpResponse(const std::shared_ptr<HttpExchange>& exchange,
                           HttpSvrLib::IHttpResponse** response);

}  // namespace haulhost
