// Whole connections to the host's HTTP server, with the streaming server behind it: the input
// is what a client writes on one connection, sent over 127.0.0.1 and followed by the end of
// the client's side. Whatever it holds, the server answers the requests it reads, one after
// another, and closes within a bound; every answer parses, is dated, carries a status the
// server gives, and an error answer has no body and a Content-Length of 0. An interim
// "100 Continue" may stand before an answer.
#include <algorithm>
#include <array>
#include <chrono>
#include <functional>
#include <cstdio>
#include <limits>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/FuzzSupport.h"
#include "fuzz/ScratchFile.h"
#include "fuzz/ServerFixture.h"
#include "host/http/HttpServer.h"
#include "server/ImageFormatRegistrar.h"
#include "server/ZrvStreamhaulServer.h"
#include "tests/support/HostDoubles.h"
// Beast after the platform names: the system headers it pulls in define some as macros.
#include "host/http/HttpRequestReader.h"
#include <boost/asio.hpp>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

haulhost::HttpEngineOptions EngineOptions() {
  using namespace std::chrono_literals;
  haulhost::HttpEngineOptions o;
  // Short, so that an input the server waits on ends soon; the client's side always ends.
  o.idleTimeout = 2s;
  o.ioTimeout = 2s;
  o.writeStallTimeout = 2s;
  return o;
}

struct Setup {
  doubles::Components components;
  CComPtr<haulhost::HttpServer> http;
  CComPtr<doubles::Resolver> resolver = doubles::New<doubles::Resolver>();
  CComPtr<CZrvStreamhaulServer> server;
  CImageFormatRegistrar registrar;
  fuzz::ServerFixture fixture;
  uint16_t port = 0;

  Setup() {
    fixture.Fill(components, *resolver);
    haulhost::HttpServer* raw = nullptr;
    FUZZ_CHECK(haulhost::HttpServer::Create(EngineOptions(), &raw) == S_OK);
    http.Attach(raw);
    std::string error;
    FUZZ_CHECK(http->Start(&error));
    const std::string base = http->BaseUrl();
    port = static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
    server = fuzz::StartServer(http, resolver, u"configuration", [](CZrvStreamhaulServer& s) {
      using namespace std::chrono_literals;
      s.SetStallLimit(20ms);
    });
  }
  // The registrations hold the server: drop them first, as a host shuts its HTTP server down.
  ~Setup() {
    server->Deactivate();
    http->Shutdown();
  }
};

// The requests the server reads off the input, in order, as its own parser reads them: true
// for a HEAD, whose answer has no body. refusable: what follows the last of them may still be
// refused with an answer of its own; not so after a request that ends the connection.
struct ReadRequests {
  std::vector<bool> heads;
  bool refusable = true;
};

ReadRequests HeadRequests(std::string_view input) {
  const haulhost::HttpEngineOptions options = EngineOptions();
  // A copy, in which a version answered as HTTP/1.1 is rewritten, as the server does.
  std::string text(input);
  std::string_view wire = text;
  ReadRequests read;
  std::vector<bool>& heads = read.heads;
  for (;;) {
    // Empty lines before a request line are skipped, as the server does.
    while (!wire.empty() && (wire.front() == '\r' || wire.front() == '\n')) wire.remove_prefix(1);
    if (wire.empty()) break;
    std::optional<haulhost::HttpRequestParser> parser;
    parser.emplace();
    haulhost::LimitRequestParser(*parser, options);
    haulhost::HeadFolds folds;
    std::optional<haulhost::ChunkedFraming> framing;
    beast::error_code ec;
    bool refused = false;
    while (!parser->is_done() && !wire.empty()) {
      // The server looks at each byte of a chunked body before its parser takes it.
      if (parser->is_header_done() && parser->chunked() && !framing) {
        framing.emplace();
        if (!framing->Take(wire)) {
          refused = true;
          break;
        }
      }
      const bool inHead = !parser->is_header_done();
      const size_t used = parser->put(asio::buffer(wire.data(), wire.size()), ec);
      if (inHead) folds.Take(wire.substr(0, used));
      wire.remove_prefix(used);
      if (ec == http::error::bad_version && haulhost::IsLaterMajorVersion(wire)) break;
      if (ec == http::error::bad_version &&
          haulhost::TakeAsHttp11(text.data() + (wire.data() - text.data()), wire.size())) {
        parser.emplace();
        haulhost::LimitRequestParser(*parser, options);
        folds = {};
        continue;
      }
      if (ec || used == 0) break;
      // A head the server refuses ends the connection: nothing behind it is answered.
      if (inHead && parser->is_header_done() && (folds.Found() || haulhost::CheckRequestHead(*parser))) {
        refused = true;
        break;
      }
    }
    if (refused || !parser->is_done()) break;
    heads.push_back(parser->get().method_string() == "HEAD");
    // An HTTP/1.1 request without Host ends its connection as well.
    if (!haulhost::KeepsConnection(*parser)) {
      read.refusable = false;
      break;
    }
  }
  return read;
}

// Writes the input, ends the client's side, and reads until the server closes. False when
// the server neither closed nor reset the connection within the bound.
bool Exchange(uint16_t port, std::string_view wire, std::string* received) {
  asio::io_context io;
  tcp::socket socket(io);
  beast::error_code ec;
  // A run opens tens of thousands of connections beside other fuzz programs: a local port or
  // descriptor may be short for a moment, which says nothing of the server. A server that
  // stopped listening still fails after some seconds.
  const tcp::endpoint server(asio::ip::make_address("127.0.0.1"), port);
  for (int attempt = 0;; ++attempt) {
    socket.connect(server, ec);
    if (!ec) break;
    if (attempt == 50) {
      std::fprintf(stderr, "connect to 127.0.0.1:%u: %s\n", port, ec.message().c_str());
      FUZZ_CHECK(!ec);
    }
    beast::error_code ignored;
    socket.close(ignored);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  bool ended = false;
  std::array<char, 16384> chunk{};
  std::function<void()> readMore = [&] {
    socket.async_read_some(asio::buffer(chunk), [&](beast::error_code rec, size_t n) {
      received->append(chunk.data(), n);
      if (rec) {
        ended = true;
        return;
      }
      readMore();
    });
  };
  asio::async_write(socket, asio::buffer(wire.data(), wire.size()), [&](beast::error_code wec, size_t) {
    // The server may close before it took everything: what it answered is still read.
    if (!wec) socket.shutdown(tcp::socket::shutdown_send, wec);
  });
  readMore();
  io.run_for(std::chrono::seconds(15));
  socket.close(ec);
  return ended;
}

bool IsImfFixdate(std::string_view d) {
  if (d.size() != 29 || d.substr(25) != " GMT" || d[3] != ',' || d[4] != ' ') return false;
  for (size_t i : {5, 6, 12, 13, 14, 15, 17, 18, 20, 21, 23, 24})
    if (d[i] < '0' || d[i] > '9') return false;
  return d[7] == ' ' && d[11] == ' ' && d[16] == ' ' && d[19] == ':' && d[22] == ':';
}

void CheckAnswers(std::string_view received, const ReadRequests& read) {
  const std::vector<bool>& heads = read.heads;
  size_t index = 0;
  size_t interimFor = std::numeric_limits<size_t>::max();
  while (!received.empty()) {
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());
    parser.eager(true);
    parser.skip(index < heads.size() && heads[index]);
    beast::error_code ec;
    while (!parser.is_done() && !received.empty()) {
      const size_t used = parser.put(asio::buffer(received.data(), received.size()), ec);
      received.remove_prefix(used);
      if (ec == http::error::need_more) {
        ec = {};
        break;
      }
      if (ec || used == 0) break;
    }
    FUZZ_CHECK(!ec);
    if (!parser.is_done()) {
      FUZZ_CHECK(received.empty());
      parser.put_eof(ec);
    }
    // Only the last answer may end early, and only in its body: a stream that stopped
    // giving bytes is cut off with the connection.
    FUZZ_CHECK(parser.is_header_done());
    const auto& answer = parser.get();
    const unsigned status = answer.result_int();
    // An interim answer to an expectation: no Date, no body, and the request's own answer
    // follows. One at most per request.
    if (status == 100) {
      FUZZ_CHECK(!ec && parser.is_done() && interimFor != index);
      FUZZ_CHECK(answer.count(http::field::content_length) == 0 && answer.body().empty());
      interimFor = index;
      continue;
    }
    static const unsigned kStatuses[] = {200, 206, 400, 401, 404, 406, 408, 413,
                                         414, 416, 417, 431, 500, 501, 503, 505};
    FUZZ_CHECK(std::find(std::begin(kStatuses), std::end(kStatuses), status) != std::end(kStatuses));
    FUZZ_CHECK(answer.count(http::field::date) == 1);
    const auto date = answer[http::field::date];
    FUZZ_CHECK(IsImfFixdate(std::string_view(date.data(), date.size())));
    FUZZ_CHECK(answer.count(http::field::content_length) <= 1);
    if (ec) {
      FUZZ_CHECK(ec == http::error::partial_message && received.empty() && status < 300);
      return;
    }
    if (status >= 400) {
      FUZZ_CHECK(answer[http::field::content_length] == "0");
      FUZZ_CHECK(answer.body().empty());
    }
    // One answer per request read, and one refusal of what could not be read.
    ++index;
    FUZZ_CHECK(index <= heads.size() + (read.refusable ? 1 : 0));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static Setup setup;
  // A fresh stream for the requests of every connection: 2,000 bytes, two seconds.
  auto stream = doubles::New<doubles::StreamTranscoder>();
  stream->data = fuzz::Pattern(2000);
  setup.components.host->transcoder = stream;

  std::string_view wire = fuzz::Bytes(data, size);
  std::string received;
  FUZZ_CHECK(Exchange(setup.port, wire, &received));
  CheckAnswers(received, HeadRequests(wire));
  return 0;
}
