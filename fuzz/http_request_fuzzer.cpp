// Requests as the host's HTTP server takes them off a connection: read with the engine's
// parser and limits, several to a connection, each handed to a responder through the
// message objects and answered with parts of the request echoed back. Whatever a request
// holds, the answer's head must keep to the lines the responder set.
#include "fuzz/FuzzSupport.h"
#include "host/http/HttpMessageObjects.h"
// Beast after the platform names: the system headers it pulls in define some as macros.
#include "host/http/HttpRequestReader.h"

namespace {

namespace http = boost::beast::http;
using namespace HttpSvrLib;

struct CaptureSink : haulhost::HttpSink {
  std::string out;
  bool Send(std::string_view a, std::string_view b, std::string_view c) override {
    out.append(a).append(b).append(c);
    return true;
  }
};

// The head of an answer: a status line, then only lines of the expected names.
void CheckAnswer(const std::string& answer, bool head, int64_t bodyLength) {
  size_t end = answer.find("\r\n\r\n");
  FUZZ_CHECK(end != std::string::npos);
  std::string_view rest(answer.data(), end + 2);
  bool first = true;
  int64_t declared = -1;
  bool error = false;
  while (!rest.empty()) {
    size_t eol = rest.find("\r\n");
    std::string_view line = rest.substr(0, eol);
    rest.remove_prefix(eol + 2);
    FUZZ_CHECK(line.find_first_of("\r\n") == std::string_view::npos);
    if (first) {
      FUZZ_CHECK(line.rfind("HTTP/1.", 0) == 0 && line.size() >= 12);
      error = line[9] >= '4';
      first = false;
      continue;
    }
    std::string_view name = line.substr(0, line.find(':'));
    FUZZ_CHECK(name == "X-Echo" || name == "Content-Length" || name == "Transfer-Encoding" || name == "Connection" ||
               name == "Date");
    if (name == "Content-Length") declared = std::stoll(std::string(line.substr(16)));
  }
  std::string_view body(answer.data() + end + 4, answer.size() - end - 4);
  if (head || error)
    FUZZ_CHECK(body.empty());
  else if (declared >= 0)
    FUZZ_CHECK(static_cast<int64_t>(body.size()) == declared && declared == bodyLength);
}

// A responder that reads all of the request and sends its body back.
bool Answer(const std::shared_ptr<haulhost::HttpExchange>& exchange) {
  CComPtr<IHttpRequest> request;
  CComPtr<IHttpResponse> response;
  FUZZ_CHECK(SUCCEEDED(haulhost::CreateHttpRequest(exchange, &request)));
  FUZZ_CHECK(SUCCEEDED(haulhost::CreateHttpResponse(exchange, &response)));
  const char *method = nullptr, *target = nullptr, *version = nullptr, *host = nullptr, *aux = nullptr;
  FUZZ_CHECK(request->GetMethod(&method) == S_OK && method && *method);
  FUZZ_CHECK(request->GetTarget(&target) == S_OK && target);
  FUZZ_CHECK(request->GetVersion(&version) == S_OK && version);
  FUZZ_CHECK(std::string_view(version) == "HTTP/1.0" || std::string_view(version) == "HTTP/1.1");
  FUZZ_CHECK(request->GetHost(&host) == S_OK);
  FUZZ_CHECK(request->GetAuxiliaryText(&aux) == S_OK && aux);
  std::string path = exchange->Path();
  FUZZ_CHECK(path.find_first_of("?#") == std::string::npos);

  CComPtr<IHttpRequestHeaders> headers;
  FUZZ_CHECK(request->GetRequestHeaders(&headers) == S_OK);
  const char* range = nullptr;
  LONGLONG length = 0;
  FUZZ_CHECK(headers->GetHeader("Range", &range) == S_OK);
  FUZZ_CHECK(headers->GetContentLength(&length) == S_OK && length >= -1);

  CComPtr<IHttpBodyStream> in;
  FUZZ_CHECK(request->GetRequestBody(&in) == S_OK);
  std::string body;
  BYTE piece[7];
  for (ULONG n; in->Read(piece, sizeof piece, &n) == S_OK && n > 0;) body.append(reinterpret_cast<char*>(piece), n);
  FUZZ_CHECK(static_cast<LONGLONG>(body.size()) == std::max<LONGLONG>(length, 0));

  FUZZ_CHECK(response->SetStatus(range ? "206" : "200") == S_OK);
  CComPtr<IHttpResponseHeaders> out;
  FUZZ_CHECK(response->GetResponseHeaders(&out) == S_OK);
  // Texts from the request offered as a header: taken only when they cannot break a line.
  for (const char* echo : {range, host, target}) {
    if (!echo) continue;
    HRESULT hr = out->SetHeader("X-Echo", echo);
    FUZZ_CHECK(hr == (haulhost::IsValidHeaderValue(echo) ? S_OK : E_INVALIDARG));
  }
  // Framing is the server's own.
  FUZZ_CHECK(out->SetHeader("Content-Length", "1") == E_INVALIDARG);
  FUZZ_CHECK(out->SetHeader("X Echo", "x") == E_INVALIDARG);
  FUZZ_CHECK(out->SetContentLength(static_cast<LONGLONG>(body.size())) == S_OK);
  CComPtr<IHttpBodyStream> stream;
  FUZZ_CHECK(response->GetResponseBody(0xFF, &stream) == S_OK);
  ULONG written = 0;
  HRESULT hr = stream->Write(reinterpret_cast<const BYTE*>(body.data()), static_cast<ULONG>(body.size()), 0, &written);
  FUZZ_CHECK(exchange->IsHead() || (hr == S_OK && written == body.size()));
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const haulhost::HttpEngineOptions options;
  std::string_view wire = fuzz::Bytes(data, size);
  // A connection carries requests one after another for as long as both sides keep it.
  for (int requests = 0; requests < 8 && !wire.empty(); ++requests) {
    haulhost::HttpRequestParser parser;
    haulhost::LimitRequestParser(parser, options);
    boost::beast::error_code ec;
    while (!parser.is_done() && !wire.empty()) {
      size_t used = parser.put(boost::asio::buffer(wire.data(), wire.size()), ec);
      wire.remove_prefix(used);
      if (ec || used == 0) break;
    }
    if (!parser.is_done()) return 0;  // the engine refuses it or waits for more, and no responder runs

    haulhost::HttpRequestData request = haulhost::TakeRequest(parser);
    request.localEndpoint = "127.0.0.1:8080";
    request.peerEndpoint = "127.0.0.1:40000";
    if (request.hasBody) FUZZ_CHECK(request.body.size() <= options.maxBodyBytes);
    const bool head = request.method == "HEAD";
    const int64_t bodyLength = static_cast<int64_t>(request.body.size());

    CaptureSink sink;
    auto exchange = std::make_shared<haulhost::HttpExchange>(std::move(request), &sink);
    bool succeeded = Answer(exchange);
    bool keep = exchange->Finish(succeeded);
    CheckAnswer(sink.out, head, bodyLength);
    if (!keep) break;
  }
  return 0;
}
