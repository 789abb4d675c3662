// The session-initiation POST for protected audio: the whole body, through the responder.
#include "fuzz/FuzzSupport.h"
#include "server/XltpSessionManager.h"
#include "tests/support/FakeHttp.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view body = fuzz::Bytes(data, size);

  CXltpSessionManager manager([] { return int64_t{1'700'000'000}; });
  fake::Request request;
  fake::Response response;
  request.method = "POST";
  request.target = "/XLTP.cgi";
  request.requestHeaders.contentLength = static_cast<LONGLONG>(size);
  request.requestHeaders.headers.emplace_back("Content-Type", std::string(CXltpSessionManager::kContentType));
  request.body.input = std::string(body);
  request.body.piece = 1 + size % 97;  // a client's body arrives in pieces

  FUZZ_CHECK(manager.Respond(&request, &response) == S_OK);
  if (!response.Untouched()) {
    FUZZ_CHECK(response.status == "200");
    FUZZ_CHECK(response.body.written.rfind("Response XLTP/1.0\r\nResult:200\r\n", 0) == 0);
    FUZZ_CHECK(response.responseHeaders.contentLength == static_cast<LONGLONG>(response.body.written.size()));
  }

  // The session id's bytes, from any text at all.
  CXltpSessionManager::SessionIdBytes(fuzz::WideFromUtf8(body.substr(0, 40)));
  return 0;
}
