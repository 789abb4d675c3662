#include "host/http/HttpRequestReader.h"

namespace haulhost {

void LimitRequestParser(HttpRequestParser& parser, const HttpEngineOptions& options) {
  parser.header_limit(static_cast<uint32_t>(options.maxHeadBytes));
  parser.body_limit(options.maxBodyBytes);
}

HttpRequestData TakeRequest(HttpRequestParser& parser) {
  auto& message = parser.get();
  HttpRequestData request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  request.http10 = message.version() == 10;
  request.version = request.http10 ? "HTTP/1.0" : "HTTP/1.1";
  request.keepAlive = message.keep_alive();
  for (const auto& field : message)
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.hasBody = parser.content_length().has_value() || parser.chunked();
  request.body = std::move(message.body());
  return request;
}

}  // namespace haulhost
