// A whole GET or HEAD as the streaming server answers it: the input's first line is the
// request target, the second the method, the third the version, every further line one
// "name:value" request header. The server is started in this process on a stand-in HTTP
// server with one resolver whose ids name a small file, a picture and two streamed sources;
// the transcode host is stood in for. Whatever is asked, the answer is a status the server
// gives, its head keeps to single lines, and a body is sent exactly as announced.
#include <chrono>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "fuzz/FuzzSupport.h"
#include "fuzz/ScratchFile.h"
#include "fuzz/ServerFixture.h"
#include "server/ImageFormatRegistrar.h"
#include "server/ZrvStreamhaulServer.h"
#include "tests/support/FakeHttp.h"
#include "tests/support/HostDoubles.h"

namespace {

// Every refusal the server means to make arrives as one of its own failure types; anything
// else (an allocation the input made too large, a length_error, a logic fault) is a finding,
// even though the client only sees "400".
void OnUnexpectedFailure(std::exception_ptr failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "unexpected failure while answering: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "unexpected failure of an unknown type while answering\n");
  }
  FUZZ_CHECK(!"a request failed other than by a refusal");
}

struct Setup {
  doubles::Components components;
  CComPtr<doubles::HttpServer> http = doubles::New<doubles::HttpServer>();
  CComPtr<doubles::Resolver> resolver = doubles::New<doubles::Resolver>();
  CComPtr<CZrvStreamhaulServer> server;
  CImageFormatRegistrar registrar;
  fuzz::ServerFixture fixture;

  Setup() {
    fixture.Fill(components, *resolver);
    server = fuzz::StartServer(http, resolver, u"configuration", [](CZrvStreamhaulServer& s) {
      using namespace std::chrono_literals;
      // A stream that stops giving bytes ends its answer soon.
      s.SetStallLimit(20ms);
      s.SetUnexpectedFailureObserver(OnUnexpectedFailure);
    });
  }
  // The registrations hold the server: drop them first, as a host shuts its HTTP server down.
  ~Setup() {
    server->Deactivate();
    http->Shutdown();
  }
};

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }


}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  auto lines = fuzz::Lines(fuzz::Bytes(data, size));
  // Each text reaches the server as a C string from the HTTP server: no NUL inside.
  auto text = [&](size_t i) {
    std::string s(i < lines.size() ? lines[i] : std::string_view());
    return s.substr(0, s.find('\0'));
  };

  // A fresh stream for every request: 2,000 bytes, two seconds.
  auto stream = doubles::New<doubles::StreamTranscoder>();
  stream->data = fuzz::Pattern(2000);
  setup.components.host->transcoder = stream;

  fake::Request request;
  fake::Response response;
  request.target = text(0);
  request.method = text(1).empty() ? "GET" : text(1);
  request.version = text(2).empty() ? "HTTP/1.1" : text(2);
  for (size_t i = 3; i < lines.size(); ++i) {
    std::string line = text(i);
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    request.requestHeaders.headers.emplace_back(line.substr(0, colon), line.substr(colon + 1));
  }

  FUZZ_CHECK(setup.server->Respond(&request, &response) == S_OK);

  static const std::set<std::string> kStatuses = {"200", "206", "400", "401", "404", "406", "416"};
  FUZZ_CHECK(kStatuses.count(response.status) == 1);
  FUZZ_CHECK(!HasLineBreak(response.reason));
  for (const auto& [name, value] : response.responseHeaders.headers)
    FUZZ_CHECK(!name.empty() && !HasLineBreak(name) && !HasLineBreak(value));

  const bool refused = response.status[0] == '4';
  if (refused || !compat::StrEqualsFold(request.method, "GET")) {
    FUZZ_CHECK(response.responseBodyFlag == 0);
    FUZZ_CHECK(response.body.written.empty());
    return 0;
  }
  FUZZ_CHECK(response.responseBodyFlag == 1);
  const LONGLONG announced = response.responseHeaders.contentLength;
  FUZZ_CHECK((announced >= 0) != (response.responseHeaders.chunked >= 0));
  // The stand-in stream never stalls: every source gives all it announced.
  if (announced >= 0) FUZZ_CHECK(static_cast<LONGLONG>(response.body.written.size()) == announced);
  return 0;
}
