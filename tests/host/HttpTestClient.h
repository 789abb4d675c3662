// A real client socket on 127.0.0.1 for the tests: sends raw request text and reads answers
// with Beast's parser. Every wait is bounded.
#pragma once

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <chrono>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace haulhost::test {

struct HttpTestResponse {
  int status = 0;
  int version = 0;  // 10 or 11
  std::string reason;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
  bool chunked = false;
  bool keepAlive = false;
  bool Has(const std::string& lowerName) const { return headers.count(lowerName) != 0; }
  std::string Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
  }
};

class HttpTestClient {
 public:
  static constexpr std::chrono::seconds kWait{10};

  explicit HttpTestClient(uint16_t port) : stream_(ioc_) {
    boost::asio::ip::tcp::endpoint ep(boost::asio::ip::make_address("127.0.0.1"), port);
    boost::beast::error_code result = boost::asio::error::timed_out;
    stream_.async_connect(ep, [&](boost::beast::error_code ec) { result = ec; });
    Run();
    connected_ = !result;
  }

  bool connected() const { return connected_; }

  bool Send(const std::string& text) {
    boost::beast::error_code result = boost::asio::error::timed_out;
    boost::asio::async_write(stream_, boost::asio::buffer(text),
                             [&](boost::beast::error_code ec, size_t) { result = ec; });
    Run();
    return !result;
  }

  // One answer; headOnly for the answer to a HEAD. Empty when the connection ended first.
  std::optional<HttpTestResponse> Read(bool headOnly = false, boost::beast::error_code* error = nullptr) {
    namespace http = boost::beast::http;
    http::response_parser<http::string_body> parser;
    parser.body_limit(64 * 1024 * 1024);
    parser.skip(headOnly);
    boost::beast::error_code result = boost::asio::error::timed_out;
    http::async_read(stream_, buffer_, parser, [&](boost::beast::error_code ec, size_t) { result = ec; });
    Run();
    if (error) *error = result;
    if (result) return std::nullopt;
    HttpTestResponse r;
    auto& m = parser.get();
    r.status = static_cast<int>(m.result_int());
    r.version = static_cast<int>(m.version());
    r.reason = std::string(m.reason());
    for (const auto& f : m) {
      std::string name(f.name_string());
      for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      r.headers[name] = std::string(f.value());
    }
    r.body = m.body();
    r.chunked = parser.chunked();
    r.keepAlive = m.keep_alive();
    return r;
  }

  // The head of an answer only, leaving its body unread; 0 when none came within the wait.
  int ReadHeadStatus() {
    namespace http = boost::beast::http;
    // A parser that could take the body, though it is left unread: one for no body refuses
    // a head that announces one.
    http::response_parser<http::string_body> parser;
    parser.body_limit(std::numeric_limits<std::uint64_t>::max());  // Beast 1.74 takes none as 0
    boost::beast::error_code result = boost::asio::error::timed_out;
    http::async_read_header(stream_, buffer_, parser, [&](boost::beast::error_code ec, size_t) { result = ec; });
    Run();
    return result ? 0 : static_cast<int>(parser.get().result_int());
  }

  // After ReadHeadStatus: the next `count` bytes, or fewer when the connection ends or a
  // read waits longer than kWait.
  std::string ReadBytes(size_t count) {
    std::string all(static_cast<const char*>(buffer_.data().data()), std::min(count, buffer_.size()));
    buffer_.consume(all.size());
    std::vector<char> chunk(256 * 1024);
    while (all.size() < count) {
      boost::beast::error_code result = boost::asio::error::timed_out;
      size_t got = 0;
      const size_t want = std::min(chunk.size(), count - all.size());
      stream_.async_read_some(boost::asio::buffer(chunk.data(), want), [&](boost::beast::error_code ec, size_t n) {
        result = ec;
        got = n;
      });
      Run();
      all.append(chunk.data(), got);
      if (result) break;
    }
    return all;
  }

  // Everything until the server closes (bounded by kWait).
  std::string ReadToEnd(bool* closed = nullptr) {
    std::string all(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    buffer_.consume(buffer_.size());
    bool done = false;
    bool eof = false;
    auto deadline = std::chrono::steady_clock::now() + kWait;
    while (!done && std::chrono::steady_clock::now() < deadline) {
      char chunk[4096];
      bool finished = false;
      stream_.async_read_some(boost::asio::buffer(chunk), [&](boost::beast::error_code ec, size_t n) {
        all.append(chunk, n);
        if (ec) {
          done = true;
          eof = ec == boost::asio::error::eof || ec == boost::asio::error::connection_reset;
        }
        finished = true;
      });
      Run();
      if (!finished) break;
    }
    if (closed) *closed = eof;
    return all;
  }

  // True when the server closes the connection within the wait.
  bool WaitForClose() {
    bool closed = false;
    ReadToEnd(&closed);
    return closed;
  }

  void Close() {
    boost::beast::error_code ec;
    stream_.socket().shutdown(boost::asio::ip::tcp::socket::shutdown_both, ec);
    stream_.close();
  }

 private:
  void Run() {
    ioc_.restart();
    ioc_.run_for(kWait);
    if (!ioc_.stopped()) {
      stream_.cancel();
      ioc_.restart();
      ioc_.run_for(std::chrono::seconds(1));
    }
  }

  boost::asio::io_context ioc_;
  boost::beast::tcp_stream stream_;
  boost::beast::flat_buffer buffer_;
  bool connected_ = false;
};

}  // namespace haulhost::test
