// The engine with a real client socket on 127.0.0.1.
#include "host/http/HttpEngine.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "host/http/HttpBudget.h"
#include "tests/host/HttpTestClient.h"
#include "tests/host/http/BoundClient.h"
#include "tests/host/http/StreamingAnswers.h"
#include "tests/support/Eventually.h"

namespace haulhost {
namespace {

using test::HttpTestClient;

// Answers "/n/<count>" with count bytes of 'a'..'z'; the framing comes from the query:
// "?chunked", "?close" (neither length nor chunks), else a length.
bool Answer(const std::shared_ptr<HttpExchange>& x) {
  std::string path = x->Path();
  size_t count = path.rfind("/n/", 0) == 0 ? std::stoul(path.substr(3)) : 0;
  std::string body;
  for (size_t i = 0; i < count; ++i) body += static_cast<char>('a' + i % 26);
  x->SetStatus("200");
  x->SetHeader("X-Target", x->Target());
  x->SetHeader("X-Method", x->Method());
  if (const std::string* h = x->Host()) x->SetHeader("X-Host", *h);
  if (x->Target().find("?chunked") != std::string::npos)
    x->SetChunked(true);
  else if (x->Target().find("?close") == std::string::npos)
    x->SetContentLength(static_cast<int64_t>(body.size()));
  if (x->Commit(x->Method() != "HEAD") != S_OK) return false;
  if (x->Method() == "HEAD") return true;
  for (size_t at = 0; at < body.size(); at += 1000) {
    size_t written = 0;
    size_t n = std::min<size_t>(1000, body.size() - at);
    if (x->Write(body.data() + at, n, &written) != S_OK || written != n) return false;
  }
  return true;
}

std::string Letters(size_t count) {
  std::string s;
  for (size_t i = 0; i < count; ++i) s += static_cast<char>('a' + i % 26);
  return s;
}

// Stops the engine when the test's body ends. Held after what the handler reaches, it goes
// first: no handler runs once the locals it uses have gone.
class StopsTheEngine {
 public:
  explicit StopsTheEngine(HttpEngine* engine) : engine_(engine) {}
  StopsTheEngine(const StopsTheEngine&) = delete;
  StopsTheEngine& operator=(const StopsTheEngine&) = delete;
  ~StopsTheEngine() {
    if (engine_) engine_->Stop();
  }

 private:
  HttpEngine* engine_;
};

class HttpEngineTest : public ::testing::Test {
 protected:
  [[nodiscard]] StopsTheEngine StartEngine(HttpHandler handler, HttpEngineOptions options = {}) {
    engine_ = std::make_unique<HttpEngine>(options, std::move(handler));
    std::string error;
    EXPECT_TRUE(engine_->Start(&error)) << error;
    return StopsTheEngine(engine_.get());
  }
  uint16_t port() const { return engine_->Port(); }
  std::unique_ptr<HttpEngine> engine_;
};

TEST_F(HttpEngineTest, KeepAliveCarriesSeveralRequestsAndPipelines) {
  const auto running = StartEngine(Answer);
  EXPECT_EQ(engine_->BaseUrl(), "http://127.0.0.1:" + std::to_string(port()) + "/");
  HttpTestClient client(port());
  ASSERT_TRUE(client.connected());
  ASSERT_TRUE(client.Send("GET /n/10 HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto first = client.Read();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200);
  EXPECT_EQ(first->body, Letters(10));
  EXPECT_TRUE(first->keepAlive);
  // Two requests in one write, the first a HEAD: answers come in order, the HEAD one bodiless.
  ASSERT_TRUE(
      client.Send("HEAD /n/3000 HTTP/1.1\r\nHost: h\r\n\r\nGET /n/3000?chunked HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto head = client.Read(true);
  ASSERT_TRUE(head);
  EXPECT_EQ(head->Header("content-length"), "3000");
  EXPECT_EQ(head->Header("x-method"), "HEAD");
  auto chunked = client.Read();
  ASSERT_TRUE(chunked);
  EXPECT_TRUE(chunked->chunked);
  EXPECT_EQ(chunked->body, Letters(3000));
}

TEST_F(HttpEngineTest, Http10) {
  const auto running = StartEngine(Answer);
  {
    // Without keep-alive the server closes after the answer; chunks become a close-delimited body.
    HttpTestClient client(port());
    ASSERT_TRUE(client.Send("GET /n/2500?chunked HTTP/1.0\r\n\r\n"));
    std::string all = client.ReadToEnd();
    ASSERT_EQ(all.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << all;
    EXPECT_EQ(all.find("Transfer-Encoding"), std::string::npos);
    EXPECT_NE(all.find("X-Host: 127.0.0.1:" + std::to_string(port()) + "\r\n"), std::string::npos);
    EXPECT_EQ(all.substr(all.find("\r\n\r\n") + 4), Letters(2500));
  }
  {
    HttpTestClient client(port());
    ASSERT_TRUE(client.Send("GET /n/5 HTTP/1.0\r\nConnection: keep-alive\r\nHost: named\r\n\r\n"));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->version, 10);
    EXPECT_EQ(r->Header("connection"), "keep-alive");
    EXPECT_EQ(r->Header("x-host"), "named");
    ASSERT_TRUE(client.Send("GET /n/7 HTTP/1.0\r\n\r\n"));
    auto second = client.Read();
    ASSERT_TRUE(second);
    EXPECT_EQ(second->body, Letters(7));
    EXPECT_TRUE(client.WaitForClose());
  }
}

TEST_F(HttpEngineTest, CloseDelimitedBodyAndRawTarget) {
  const auto running = StartEngine(Answer);
  HttpTestClient client(port());
  ASSERT_TRUE(client.Send("GET /n/100?close&x=%2F%20 HTTP/1.1\r\nHost: h\r\n\r\n"));
  bool closed = false;
  std::string all = client.ReadToEnd(&closed);
  EXPECT_TRUE(closed);
  EXPECT_NE(all.find("Connection: close\r\n"), std::string::npos);
  EXPECT_NE(all.find("X-Target: /n/100?close&x=%2F%20\r\n"), std::string::npos);
  EXPECT_EQ(all.substr(all.find("\r\n\r\n") + 4), Letters(100));
}

TEST_F(HttpEngineTest, ShortBodyAbortsTheConnection) {
  const auto running = StartEngine([](const std::shared_ptr<HttpExchange>& x) {
    x->SetContentLength(1000);
    x->Commit(true);
    size_t written = 0;
    x->Write("0123456789", 10, &written);
    return true;
  });
  HttpTestClient client(port());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  boost::beast::error_code ec;
  EXPECT_FALSE(client.Read(false, &ec));
  EXPECT_EQ(ec, boost::beast::http::error::partial_message);
}

TEST_F(HttpEngineTest, RequestBodiesAndTheirBounds) {
  HttpEngineOptions options;
  options.maxBodyBytes = 64;
  options.maxHeadBytes = 1024;
  const auto running = StartEngine(
      [](const std::shared_ptr<HttpExchange>& x) {
        std::string body(static_cast<size_t>(std::max<int64_t>(x->RequestContentLength(), 0)), '\0');
        x->ReadRequestBody(body.data(), body.size());
        x->SetStatus("200");
        x->SetHeader("X-Length", std::to_string(x->RequestContentLength()));
        x->SetContentLength(static_cast<int64_t>(body.size()));
        x->Commit(true);
        size_t written = 0;
        x->Write(body.data(), body.size(), &written);
        return true;
      },
      options);
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"length", "POST /s HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n\r\nhello", 200, "hello"},
      {"chunked",
       "POST /s HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\n",
       200, "abcde"},
      {"body over the bound",
       "POST /s HTTP/1.1\r\nHost: h\r\nContent-Length: 65\r\n\r\n" + std::string(65, 'x'), 413, ""},
      {"chunks over the bound",
       "POST /s HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n41\r\n" + std::string(65, 'x') +
           "\r\n0\r\n\r\n",
       413, ""},
      {"head over the bound", "GET /s HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(2000, 'y') + "\r\n\r\n",
       431, ""},
      {"malformed request line", "GET\r\n\r\n", 400, ""},
      {"malformed header", "GET / HTTP/1.1\r\nNo colon here\r\n\r\n", 400, ""},
      {"HTTP/2.0", "GET / HTTP/2.0\r\n\r\n", 505, ""},
      {"HTTP/0.9", "GET / HTTP/0.9\r\n\r\n", 400, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestClient client(port());
    ASSERT_TRUE(client.Send(c.request));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->body, c.body);
    EXPECT_TRUE(r->Has("date"));
    if (c.status != 200) {
      EXPECT_EQ(r->Header("content-length"), "0");
      EXPECT_TRUE(client.WaitForClose());
    }
  }
}

// How a request's framing and version are read, as RFC 9112 has it: a chunked that is not
// the last transfer coding, or comes twice, leaves the body's end unknown (400); any other
// coding is not implemented (501); so does any coding of an HTTP/1.0 request (400); a CR or
// LF inside a chunk line, quoted or not, or a chunk line ended by a bare LF is refused at
// once, not waited on; a folded Transfer-Encoding or Content-Length is 400; HTTP/1.x above
// 1.1 is answered as 1.1, HTTP/2 and above is 505; a request line over the head limit is
// 414, header fields over it 431; a quoted extension still open at the end of its chunk line
// is 400 there. Every refusal closes the connection, and nothing sent behind the refused
// request is answered; so does the responder's answer to an HTTP/1.1 request without Host.
TEST_F(HttpEngineTest, FramingVersionsAndLineEnds) {
  const auto running = StartEngine([](const std::shared_ptr<HttpExchange>& x) {
    // As the streaming server refuses it.
    if (!x->Host()) {
      x->SetStatus("400");
      x->Commit(false);
      return true;
    }
    std::string body(static_cast<size_t>(std::max<int64_t>(x->RequestContentLength(), 0)), '\0');
    x->ReadRequestBody(body.data(), body.size());
    x->SetStatus("200");
    x->SetContentLength(static_cast<int64_t>(body.size()));
    x->Commit(true);
    size_t written = 0;
    x->Write(body.data(), body.size(), &written);
    return true;
  });
  struct Case {
    const char* name;
    std::string request;
    int status;
    std::string body;
    std::string later = "";  // sent after a pause, in a read of its own
  };
  const std::string post = "POST /s HTTP/1.1\r\nHost: h\r\n";
  const std::string te = post + "Transfer-Encoding: ";
  const std::string chunks = "3\r\nabc\r\n0\r\n\r\n";
  const std::string chunked = te + "chunked\r\n\r\n";
  const Case cases[] = {
      {"chunked", chunked + chunks, 200, "abc"},
      {"chunked in other case", te + "Chunked\r\n\r\n" + chunks, 200, "abc"},
      {"chunked not last", te + "chunked, identity\r\n\r\n" + chunks, 400, ""},
      {"chunked not last, on two lines", te + "chunked\r\nTransfer-Encoding: gzip\r\n\r\n" + chunks, 400, ""},
      {"chunked twice", te + "chunked, chunked\r\n\r\n" + chunks, 400, ""},
      {"no coding", te + "\r\n\r\n", 400, ""},
      {"gzip and chunked on two lines", te + "gzip\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, 501, ""},
      {"gzip and chunked on one line", te + "gzip, chunked\r\n\r\n" + chunks, 501, ""},
      {"an unknown coding alone", te + "identity\r\n\r\nabc", 501, ""},
      {"an unknown coding with a length", te + "gzip\r\nContent-Length: 3\r\n\r\nabc", 501, ""},
      // Either the length or the chunks may be meant: refused rather than guessed.
      {"chunked, then a length", te + "chunked\r\nContent-Length: 3\r\n\r\n" + chunks, 400, ""},
      {"a length, then chunked", post + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, 400,
       ""},
      {"every chunk line ended by LF", chunked + "3\nabc\n0\n\n", 400, ""},
      {"a chunk-size line ended by LF", chunked + "3\nabc\r\n0\r\n\r\n", 400, ""},
      {"chunk data ended by LF", chunked + "3\r\nabc\n0\r\n\r\n", 400, ""},
      {"the last chunk's line ended by LF", chunked + "3\r\nabc\r\n0\n\n", 400, ""},
      {"a trailer line ended by LF", chunked + "3\r\nabc\r\n0\r\nX-T: 1\n\r\n", 400, ""},
      {"the final line ended by LF", chunked + "3\r\nabc\r\n0\r\n\n", 400, ""},
      {"a line ended by LF in a later read", chunked + "3\r\nabc\r\n0\r", 400, "", "\n\n"},
      {"a line ended in a later read", chunked + "3\r\nabc\r\n0\r", 200, "abc", "\n\r\n"},
      {"a trailer", chunked + "3\r\nabc\r\n0\r\nX-T: 1\r\n\r\n", 200, "abc"},
      // Refused once past the head limit, not buffered until the line ends or time runs out.
      {"a chunk line over the head limit", chunked + "3;" + std::string(64 * 1024, 'e'), 400, ""},
      {"a trailer over the head limit", chunked + "3\r\nabc\r\n0\r\nX-T: " + std::string(64 * 1024, 't'), 400,
       ""},
      {"HTTP/1.2", "POST /s HTTP/1.2\r\nHost: h\r\nContent-Length: 3\r\n\r\nabc", 200, "abc"},
      {"HTTP/1.9, chunked", "POST /s HTTP/1.9\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks, 200, "abc"},
      {"HTTP/1.2 without Host, a request behind", "GET /s HTTP/1.2\r\n\r\nGET /s HTTP/1.1\r\nHost: h\r\n\r\n", 400,
       ""},
      {"HTTP/1.1 without Host, a request behind", "GET /s HTTP/1.1\r\n\r\nGET /s HTTP/1.1\r\nHost: h\r\n\r\n", 400,
       ""},
      {"HTTP/1.1 without Host, with a body, a request behind",
       "POST /s HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcGET /s HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
      {"HTTP/1.1 without Host, chunked, a request behind",
       "POST /s HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks + "GET /s HTTP/1.1\r\nHost: h\r\n\r\n",
       400, ""},
      {"HTTP/2.0", "GET /s HTTP/2.0\r\nHost: h\r\n\r\n", 505, ""},
      {"HTTP/3.1", "GET /s HTTP/3.1\r\nHost: h\r\n\r\n", 505, ""},
      {"HTTP/1.0, chunked, kept alive, a request behind",
       "POST /s HTTP/1.0\r\nHost: h\r\nConnection: keep-alive\r\nTransfer-Encoding: chunked\r\n\r\n" + chunks +
           "GET /s HTTP/1.1\r\nHost: h\r\n\r\n",
       400, ""},
      {"HTTP/1.0, an unknown coding and a length",
       "POST /s HTTP/1.0\r\nHost: h\r\nTransfer-Encoding: gzip\r\nContent-Length: 3\r\n\r\nabc", 400, ""},
      {"a quoted extension", chunked + "3;a=\"x y\"\r\nabc\r\n0\r\n\r\n", 200, "abc"},
      {"chunk size with leading zeros", chunked + "00000000000000000003\r\nabc\r\n0\r\n\r\n", 200, "abc"},
      {"LF in a quoted extension, a request behind",
       chunked + "5;a=\"x\n0\r\n\r\nGET /s HTTP/1.1\r\nHost: h\r\n\r\n\"\r\nhello\r\n0\r\n\r\n", 400, ""},
      {"CR in a quoted extension", chunked + "5;a=\"x\ry\"\r\nhello\r\n0\r\n\r\n", 400, ""},
      {"LF in an extension", chunked + "5;a=x\ny\r\nhello\r\n0\r\n\r\n", 400, ""},
      {"CR in a chunk size", chunked + "3\r;\r\nabc\r\n0\r\n\r\n", 400, ""},
      {"CR in a trailer", chunked + "3\r\nabc\r\n0\r\nX-T: 1\r2\r\n\r\n", 400, ""},
      {"LF in the last chunk's quoted extension", chunked + "3\r\nabc\r\n0;q=\"a\nb\"\r\n\r\n", 400, ""},
      {"LF in a quoted extension in a later read", chunked + "3;a=\"x", 400, "", "\ny\"\r\nabc\r\n0\r\n\r\n"},
      {"a quoted extension with an escaped quote", chunked + "3;a=\"x\\\"y\"\r\nabc\r\n0\r\n\r\n", 200, "abc"},
      // Otherwise the parser looks for the closing quote past the line, up to the head limit.
      {"a quoted extension not closed, a request behind",
       chunked + "3;a=\"x\r\nabc\r\n0\r\n\r\nGET /s HTTP/1.1\r\nHost: h\r\n\r\n", 400, ""},
      {"a quoted extension closed on a later line", chunked + "3;a=\"x\r\nab\"\r\n0\r\n\r\n", 400, ""},
      {"a quoted extension whose last quote is escaped", chunked + "3;a=\"x\\\"\r\nabc\r\n0\r\n\r\n", 400, ""},
      {"a quote inside a token", chunked + "3;a=b\"c\r\nabc\r\n0\r\n\r\n", 400, ""},
      {"the last chunk's quoted extension not closed", chunked + "3\r\nabc\r\n0;a=\"x\r\n\r\n", 400, ""},
      {"a quoted extension not closed, its line ended in a later read", chunked + "3;a=\"x", 400, "",
       "\r\nabc\r\n0\r\n\r\n"},
      {"Transfer-Encoding folded", post + "Transfer-Encoding:\r\n chunked\r\n\r\n" + chunks, 400, ""},
      {"Transfer-Encoding folded after a coding", post + "Transfer-Encoding: gzip,\r\n\tchunked\r\n\r\n" + chunks,
       400, ""},
      {"Content-Length folded", post + "Content-Length:\r\n 3\r\n\r\nabc", 400, ""},
      {"content-length folded, in lower case", post + "content-length: 3\r\n \r\n\r\nabc", 400, ""},
      {"another field folded", post + "Content-Length: 3\r\nX-A: 1\r\n 2\r\n\r\nabc", 200, "abc"},
      {"HTTP/1.10", "GET /s HTTP/1.10\r\nHost: h\r\n\r\n", 400, ""},
      {"a request line over the head limit", "GET /" + std::string(64 * 1024, 'u') + " HTTP/1.1\r\nHost: h\r\n\r\n",
       414, ""},
      {"header fields over the head limit", "GET /s HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(64 * 1024, 'y') + "\r\n\r\n",
       431, ""},
      // The request line is whole, though longer than the server's first read.
      {"header fields over the head limit after a long request line",
       "GET /" + std::string(600, 'u') + " HTTP/1.1\r\nHost: h\r\nX-Big: " + std::string(64 * 1024, 'y') + "\r\n\r\n",
       431, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestClient client(port());
    ASSERT_TRUE(client.Send(c.request));
    if (!c.later.empty()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      ASSERT_TRUE(client.Send(c.later));
    }
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, c.status);
    EXPECT_EQ(r->version, 11);
    EXPECT_EQ(r->body, c.body);
    EXPECT_TRUE(r->Has("date"));
    if (c.status != 200) {
      EXPECT_EQ(r->Header("content-length"), "0");
      EXPECT_EQ(r->Header("connection"), "close");
      bool closed = false;
      EXPECT_EQ(client.ReadToEnd(&closed), "");
      EXPECT_TRUE(closed);
      continue;
    }
    // Kept open, as HTTP/1.1 is by default.
    EXPECT_FALSE(r->Has("connection"));
    ASSERT_TRUE(client.Send("GET /s HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto next = client.Read();
    ASSERT_TRUE(next);
    EXPECT_EQ(next->status, 200);
  }
}

// The rules of a request's head: its Host, its expectation, empty lines before it. A
// continuation (after a 100) is sent once the 100 came; statuses are the answers in order.
TEST_F(HttpEngineTest, RequestHeadRules) {
  const auto running = StartEngine(Answer);
  struct Case {
    const char* name;
    std::string request;
    std::string continuation;
    std::vector<int> statuses;
    bool closes;
  };
  const std::string post = "POST /n/2 HTTP/1.1\r\nHost: h\r\nContent-Length: 5\r\n";
  const Case cases[] = {
      {"two Host lines", "GET /n/2 HTTP/1.1\r\nHost: a\r\nHost: b\r\n\r\n", "", {400}, true},
      {"a space in Host", "GET /n/2 HTTP/1.1\r\nHost: a b\r\n\r\n", "", {400}, true},
      {"a port that is no number", "GET /n/2 HTTP/1.1\r\nHost: a:b\r\n\r\n", "", {400}, true},
      {"an unclosed IPv6 literal", "GET /n/2 HTTP/1.1\r\nHost: [::1\r\n\r\n", "", {400}, true},
      {"an invalid Host on HTTP/1.0", "GET /n/2 HTTP/1.0\r\nHost: a/b\r\n\r\n", "", {400}, true},
      {"host and port", "GET /n/2 HTTP/1.1\r\nHost: media.example:8080\r\n\r\n", "", {200}, false},
      {"IPv6 and port", "GET /n/2 HTTP/1.1\r\nHost: [::1]:8080\r\n\r\n", "", {200}, false},
      {"IPv6 alone", "GET /n/2 HTTP/1.1\r\nHost: [fe80::1]\r\n\r\n", "", {200}, false},
      {"an empty Host", "GET /n/2 HTTP/1.1\r\nHost:\r\n\r\n", "", {200}, false},
      {"HTTP/1.0 without Host", "GET /n/2 HTTP/1.0\r\n\r\n", "", {200}, true},
      // Whatever the responder answers, the connection then closes.
      {"HTTP/1.1 without Host", "GET /n/2 HTTP/1.1\r\n\r\n", "", {200}, true},
      {"100-continue", post + "Expect: 100-continue\r\n\r\n", "hello", {100, 200}, false},
      {"100-continue in other case", post + "Expect: 100-Continue\r\n\r\n", "hello", {100, 200}, false},
      {"another expectation", post + "Expect: teapot\r\n\r\nhello", "", {417}, true},
      {"an expectation on HTTP/1.0 is ignored",
       "POST /n/2 HTTP/1.0\r\nContent-Length: 5\r\nExpect: teapot\r\n\r\nhello",
       "",
       {200},
       true},
      {"empty lines before the request line",
       "\r\n\r\n\nGET /n/2 HTTP/1.1\r\nHost: h\r\n\r\n",
       "",
       {200},
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestClient client(port());
    ASSERT_TRUE(client.Send(c.request));
    for (int status : c.statuses) {
      auto r = client.Read();
      ASSERT_TRUE(r);
      ASSERT_EQ(r->status, status);
      if (status == 100) {
        ASSERT_TRUE(client.Send(c.continuation));
        continue;
      }
      EXPECT_TRUE(r->Has("date"));
      EXPECT_EQ(r->body, status == 200 ? "ab" : "");
      if (status != 200) {
        EXPECT_EQ(r->Header("connection"), "close");
      }
    }
    if (c.closes) {
      EXPECT_TRUE(client.WaitForClose());
    } else {
      // The connection carries the next request, with an empty line before it as well.
      ASSERT_TRUE(client.Send("\r\nGET /n/3 HTTP/1.1\r\nHost: h\r\n\r\n"));
      auto next = client.Read();
      ASSERT_TRUE(next);
      EXPECT_EQ(next->body, "abc");
    }
  }
}

// A head or body that stops coming gets 408 and the connection closes; a connection that
// sent nothing closes silently, as a client would take a 408 there for its next answer.
TEST_F(HttpEngineTest, TimeoutsAnswer408OnlyForWhatWasBegun) {
  HttpEngineOptions options;
  options.idleTimeout = std::chrono::milliseconds(200);
  options.ioTimeout = std::chrono::milliseconds(200);
  const auto running = StartEngine(Answer, options);
  struct Case {
    const char* name;
    std::string sent;
    bool answered;  // with 408
  };
  const Case cases[] = {
      {"nothing", "", false},
      {"after a whole exchange", "GET /n/1 HTTP/1.1\r\nHost: h\r\n\r\n", false},
      {"part of a head", "GET /n/1 HTTP/1.1\r\nHo", true},
      {"part of a head after a whole exchange", "GET /n/1 HTTP/1.1\r\nHost: h\r\n\r\nGET /n/1 HTT", true},
      {"part of a body", "POST /n/1 HTTP/1.1\r\nHost: h\r\nContent-Length: 10\r\n\r\nabc", true},
      {"part of chunks", "POST /n/1 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    HttpTestClient client(port());
    ASSERT_TRUE(client.Send(c.sent));
    bool closed = false;
    std::string all = client.ReadToEnd(&closed);
    EXPECT_TRUE(closed);
    // Past a whole exchange's answer, what the timeout added.
    const size_t at =
        c.sent.find("GET /n/1 HTTP/1.1\r\nHost: h\r\n\r\n") == 0 ? all.find("\r\n\r\na") : std::string::npos;
    const std::string tail = at == std::string::npos ? all : all.substr(at + 5);
    if (c.answered) {
      EXPECT_EQ(tail.rfind("HTTP/1.1 408 Request Timeout\r\n", 0), 0u) << tail;
      EXPECT_NE(tail.find("\r\nConnection: close\r\n"), std::string::npos) << tail;
      EXPECT_NE(tail.find("\r\nContent-Length: 0\r\n"), std::string::npos) << tail;
    } else {
      EXPECT_EQ(tail, "");
    }
  }
}

// Holds requests for "/hold" until released.
struct Gate {
  std::mutex mutex;
  std::condition_variable cv;
  int waiting = 0;
  bool open = false;
  void Wait() {
    std::unique_lock lock(mutex);
    ++waiting;
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(20), [&] { return open; });
  }
  bool WaitForWaiting(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, std::chrono::seconds(10), [&] { return waiting >= n; });
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

TEST_F(HttpEngineTest, SlowRequestsHoldOnlyTheirOwnWorker) {
  Gate gate;
  HttpEngineOptions options;
  options.maxResponses = 4;
  const auto running = StartEngine(
      [&](const std::shared_ptr<HttpExchange>& x) {
        if (x->Path() == "/hold") gate.Wait();
        return Answer(x);
      },
      options);
  HttpTestClient slow1(port()), slow2(port()), quick(port());
  ASSERT_TRUE(slow1.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(slow2.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(gate.WaitForWaiting(2));
  ASSERT_TRUE(quick.Send("GET /n/4 HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto r = quick.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "abcd");
  gate.Open();
  EXPECT_TRUE(slow1.Read());
  EXPECT_TRUE(slow2.Read());
}

// With every answer thread taken and none of them blocked on its client, a new request is
// refused with 503 at once instead of waiting behind the others; once one is free, requests
// are answered again.
TEST_F(HttpEngineTest, BeyondTheCapANewRequestIsRefusedAtOnce) {
  Gate gate;
  HttpEngineOptions options;
  options.maxResponses = 2;
  const auto running = StartEngine(
      [&](const std::shared_ptr<HttpExchange>& x) {
        if (x->Path() == "/hold") gate.Wait();
        return Answer(x);
      },
      options);
  HttpTestClient slow1(port()), slow2(port());
  ASSERT_TRUE(slow1.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(slow2.Send("GET /hold HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(gate.WaitForWaiting(2));
  {
    HttpTestClient refused(port());
    ASSERT_TRUE(refused.Send("GET /n/4 HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto r = refused.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->Header("content-length"), "0");
    EXPECT_TRUE(r->Has("date"));
    EXPECT_FALSE(r->keepAlive);
    EXPECT_TRUE(refused.WaitForClose());
  }
  gate.Open();
  EXPECT_TRUE(slow1.Read());
  EXPECT_TRUE(slow2.Read());
  // The pool's count follows the threads that finished: a free thread takes the next one.
  std::optional<test::HttpTestResponse> again;
  haulserv::test::Eventually([&] {
    HttpTestClient client(port());
    if (!client.Send("GET /n/4 HTTP/1.1\r\nHost: h\r\n\r\n")) return false;
    again = client.Read();
    return again && again->status == 200;
  });
  ASSERT_TRUE(again);
  EXPECT_EQ(again->status, 200);
  EXPECT_EQ(again->body, "abcd");
}

// With every answer slot taken by clients that stopped reading, a new request ends the
// answer blocked longest and takes its slot once that answer's thread returned; the other
// stalled answer goes on. An answer that does not return within the new request's wait of a
// second leaves it a 503. On a clock the test steps.
TEST_F(HttpEngineTest, AStalledAnswerGivesWayWhenEverySlotIsTaken) {
  const size_t kLarge = 32 * 1024 * 1024;
  std::atomic<int> cut{0};
  std::atomic<bool> slowToReturn{false};
  Gate returns;
  test::SteppedClock clock;
  HttpEngineOptions options;
  options.maxResponses = 2;
  options.writeStallTimeout = std::chrono::seconds(30);
  options.clock = clock.Clock();
  const auto running = StartEngine(
      [&](const std::shared_ptr<HttpExchange>& x) {
        if (x->Path() != "/large") return Answer(x);
        x->SetContentLength(static_cast<int64_t>(kLarge));
        if (x->Commit(true) != S_OK) return false;
        const std::string piece = Letters(64 * 1024);
        for (size_t sent = 0; sent < kLarge; sent += piece.size()) {
          size_t written = 0;
          if (x->Write(piece.data(), piece.size(), &written) != S_OK) {
            ++cut;
            if (slowToReturn) returns.Wait();
            return false;
          }
        }
        return true;
      },
      options);
  // A small receive buffer: the client's kernel takes no more once it is full, which would
  // look like progress. The client reads nothing, not even the head, so its window never
  // opens again: once the engine's writes are held up, it looks, and sees no progress from
  // then on.
  auto stall = [&](test::BoundClient& c) {
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.Send("GET /large HTTP/1.1\r\nHost: h\r\n\r\n"));
    ASSERT_TRUE(haulserv::test::Eventually([&] { return c.WritesHeldUp(); }));
    engine_->Tick();
  };
  auto step = [&](std::chrono::milliseconds by) {
    clock.Step(by);
    engine_->Tick();
  };
  test::BoundClient first("127.0.0.1", port(), 4096), second("127.0.0.1", port(), 4096);
  stall(first);
  step(std::chrono::milliseconds(500));
  stall(second);
  step(std::chrono::milliseconds(1500));
  {
    HttpTestClient fresh(port());
    ASSERT_TRUE(fresh.Send("GET /n/6 HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto r = fresh.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "abcdef");
  }
  EXPECT_EQ(cut, 1);
  EXPECT_EQ(first.Status(), 200);
  EXPECT_EQ(second.Status(), 200);
  EXPECT_TRUE(first.ReadOn(SIZE_MAX)) << "the first kept its answer";
  // The other one still gets its whole answer when it reads on.
  const size_t body = second.received().find("\r\n\r\n") + 4;
  second.ReadOn(body + kLarge);
  EXPECT_EQ(second.received().size() - body, kLarge);
  slowToReturn = true;
  test::BoundClient third("127.0.0.1", port(), 4096), fourth("127.0.0.1", port(), 4096);
  stall(third);
  stall(fourth);
  step(std::chrono::milliseconds(2000));
  {
    HttpTestClient refused(port());
    ASSERT_TRUE(refused.Send("GET /n/6 HTTP/1.1\r\nHost: h\r\n\r\n"));
    // The answer that gave way is held up on its way back, and the request's second runs out.
    ASSERT_TRUE(returns.WaitForWaiting(1));
    EXPECT_EQ(cut, 1 + 1);
    step(std::chrono::milliseconds(1000));
    auto r = refused.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
  }
  returns.Open();
  EXPECT_EQ(cut, 2);
}

TEST(HttpBudgetTest, TakesOnlyWhatFits) {
  HttpBudget budget(100);
  EXPECT_TRUE(budget.Take(60));
  EXPECT_FALSE(budget.Take(41));
  EXPECT_TRUE(budget.Take(40));
  EXPECT_FALSE(budget.Take(1));
  budget.Give(60);
  EXPECT_EQ(budget.Held(), 40u);
  EXPECT_FALSE(budget.Take(SIZE_MAX));  // no wrap around
  EXPECT_TRUE(budget.Take(60));
  EXPECT_EQ(budget.Held(), 100u);
}

// Bodies being read share one bound: one that would pass it is refused with 503 before it
// is read, and what a body held is given back once its request takes a thread, is refused,
// or its client leaves.
TEST_F(HttpEngineTest, RequestBodiesShareOneBound) {
  HttpBudget budget(100);
  HttpEngineOptions options;
  options.bodyBudget = &budget;
  options.maxBodyBytes = 64;
  const auto running = StartEngine(Answer, options);
  auto post = [](int length) {
    return "POST /n/2 HTTP/1.1\r\nHost: h\r\nContent-Length: " + std::to_string(length) + "\r\n\r\n";
  };
  auto until = [&](size_t held) {
    haulserv::test::Eventually([&] { return budget.Held() == held; });
    return budget.Held();
  };
  HttpTestClient first(port());
  ASSERT_TRUE(first.Send(post(60) + std::string(10, 'x')));
  EXPECT_EQ(until(60), 60u);
  {
    HttpTestClient refused(port());
    ASSERT_TRUE(refused.Send(post(50)));
    auto r = refused.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
    EXPECT_EQ(r->Header("connection"), "close");
    EXPECT_TRUE(refused.WaitForClose());
  }
  {
    // A chunked body holds the body limit, which does not fit beside the first.
    HttpTestClient chunked(port());
    ASSERT_TRUE(chunked.Send(
        "POST /n/2 HTTP/1.1\r\nHost: h\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nab\r\n0\r\n\r\n"));
    auto r = chunked.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 503);
  }
  {
    HttpTestClient fits(port());
    ASSERT_TRUE(fits.Send(post(40) + std::string(40, 'y')));
    auto r = fits.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
  }
  EXPECT_EQ(until(60), 60u);
  {
    HttpTestClient leaves(port());
    ASSERT_TRUE(leaves.Send(post(30) + "z"));
    EXPECT_EQ(until(90), 90u);
    leaves.Close();
    EXPECT_EQ(until(60), 60u);
  }
  ASSERT_TRUE(first.Send(std::string(50, 'x')));
  auto r = first.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(until(0), 0u);
  // Without an own budget, an engine counts against the one of the process.
  EXPECT_EQ(HttpBudget::RequestBodies().Limit(), 64u * 1024 * 1024);
}

// Beyond the bound of open connections the longest-idle one is closed for a new one; while
// every one is busy, a new connection waits until one ends.
TEST_F(HttpEngineTest, OpenConnectionsAreBounded) {
  Gate gate;
  std::atomic<bool> opened{false};
  std::atomic<bool> servedWhileFull{false};
  HttpEngineOptions options;
  options.maxConnections = 3;
  const auto running = StartEngine(
      [&](const std::shared_ptr<HttpExchange>& x) {
        if (x->Path() == "/hold") gate.Wait();
        if (x->Path() == "/n/5" && !opened) servedWhileFull = true;
        return Answer(x);
      },
      options);
  auto ask = [](HttpTestClient& c, const char* path) {
    return c.Send(std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\n\r\n");
  };
  std::vector<std::unique_ptr<HttpTestClient>> clients;
  for (int i = 0; i < 3; ++i) {
    clients.push_back(std::make_unique<HttpTestClient>(port()));
    ASSERT_TRUE(ask(*clients.back(), "/n/1"));
    ASSERT_TRUE(clients.back()->Read());
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // A fourth: the first, idle longest, makes room.
  HttpTestClient fourth(port());
  ASSERT_TRUE(ask(fourth, "/n/2"));
  auto r = fourth.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "ab");
  EXPECT_TRUE(clients[0]->WaitForClose());
  // The second and third busy, the fourth the only idle one: a fifth closes it.
  ASSERT_TRUE(ask(*clients[1], "/hold"));
  ASSERT_TRUE(ask(*clients[2], "/hold"));
  ASSERT_TRUE(gate.WaitForWaiting(2));
  HttpTestClient fifth(port());
  ASSERT_TRUE(ask(fifth, "/n/3"));
  r = fifth.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "abc");
  EXPECT_TRUE(fourth.WaitForClose());
  // All three busy: a sixth waits until one of them ends.
  ASSERT_TRUE(ask(fifth, "/hold"));
  ASSERT_TRUE(gate.WaitForWaiting(3));
  HttpTestClient sixth(port());
  ASSERT_TRUE(ask(sixth, "/n/5"));
  std::thread opener([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    opened = true;
    gate.Open();
  });
  r = sixth.Read();
  opener.join();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "abcde");
  EXPECT_FALSE(servedWhileFull);
  for (int i = 1; i < 3; ++i) EXPECT_TRUE(clients[i]->Read());
  EXPECT_TRUE(fifth.Read());
}

// 48 clients that asked for a large answer and stopped reading, and 16 that trickle a request
// body: none of them holds up a new request, which is answered within the client's bounded
// wait while the stalled answers wait far longer than that (their allowance is minutes). A
// stalled client that reads on gets its whole answer.
TEST_F(HttpEngineTest, StalledReadersAndTricklersHoldOnlyThemselves) {
  constexpr int kStalled = 48;
  constexpr int kTricklers = 16;
  const size_t kLarge = 32 * 1024 * 1024;  // well beyond what the socket buffers hold
  std::atomic<int> largeStarted{0};
  std::atomic<int> bodiesRead{0};
  const auto running = StartEngine([&](const std::shared_ptr<HttpExchange>& x) {
    if (x->Method() == "POST") {
      ++bodiesRead;
      return Answer(x);
    }
    if (x->Path() != "/large") return Answer(x);
    ++largeStarted;
    x->SetContentLength(static_cast<int64_t>(kLarge));
    if (x->Commit(true) != S_OK) return false;
    const std::string piece = Letters(64 * 1024);
    for (size_t sent = 0; sent < kLarge; sent += piece.size()) {
      size_t written = 0;
      if (x->Write(piece.data(), piece.size(), &written) != S_OK) return false;
    }
    return true;
  });

  std::vector<std::unique_ptr<HttpTestClient>> stalled;
  for (int i = 0; i < kStalled; ++i) {
    stalled.push_back(std::make_unique<HttpTestClient>(port()));
    ASSERT_TRUE(stalled.back()->Send("GET /large HTTP/1.1\r\nHost: h\r\n\r\n"));
  }
  // Each gets its first bytes while the others are still in flight.
  for (int i = 0; i < kStalled; ++i) ASSERT_EQ(stalled[i]->ReadHeadStatus(), 200) << i;
  EXPECT_EQ(largeStarted, kStalled);

  std::vector<std::unique_ptr<HttpTestClient>> tricklers;
  for (int i = 0; i < kTricklers; ++i) {
    tricklers.push_back(std::make_unique<HttpTestClient>(port()));
    ASSERT_TRUE(tricklers.back()->Send("POST /n/2 HTTP/1.1\r\nHost: h\r\nContent-Length: 50\r\n\r\n"));
  }
  // A few bytes of each body now and then, never the whole of it.
  for (int round = 0; round < 3; ++round) {
    for (auto& t : tricklers) ASSERT_TRUE(t->Send("x"));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }

  for (int i = 0; i < 3; ++i) {
    HttpTestClient fresh(port());
    ASSERT_TRUE(fresh.Send("GET /n/6 HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto r = fresh.Read();
    ASSERT_TRUE(r) << "a new request waited behind the stalled ones";
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "abcdef");
  }
  EXPECT_EQ(bodiesRead, 0);

  // A trickled body that completes is answered; a stalled reader that reads on gets it all.
  ASSERT_TRUE(tricklers[0]->Send(std::string(47, 'y')));
  auto posted = tricklers[0]->Read();
  ASSERT_TRUE(posted);
  EXPECT_EQ(posted->body, "ab");
  std::string expected;
  for (size_t sent = 0; sent < kLarge; sent += 64 * 1024) expected += Letters(64 * 1024);
  const std::string whole = stalled[0]->ReadBytes(kLarge);
  EXPECT_EQ(whole.size(), kLarge);
  EXPECT_TRUE(whole == expected);
  // Stop ends the answers still stalled rather than wait for their allowance.
  engine_->Stop();
}

TEST_F(HttpEngineTest, ClientThatLeavesMidBodyFreesItsWorker) {
  std::atomic<int> failedWrites{0};
  std::atomic<bool> handlerDone{false};
  const auto running = StartEngine([&](const std::shared_ptr<HttpExchange>& x) {
    if (x->Path() != "/endless") return Answer(x);
    x->SetChunked(true);
    x->Commit(true);
    std::string piece(64 * 1024, 'z');
    // Bounded: the client is gone long before this many pieces fit in the socket buffers.
    for (int i = 0; i < 20000; ++i) {
      size_t written = 0;
      if (x->Write(piece.data(), piece.size(), &written) != S_OK) {
        ++failedWrites;
        break;
      }
    }
    handlerDone = true;
    return false;
  });
  {
    HttpTestClient client(port());
    ASSERT_TRUE(client.Send("GET /endless HTTP/1.1\r\nHost: h\r\n\r\n"));
    client.Close();
  }
  EXPECT_TRUE(haulserv::test::Eventually([&] { return handlerDone.load(); }));
  EXPECT_EQ(failedWrites, 1);
  HttpTestClient next(port());
  ASSERT_TRUE(next.Send("GET /n/3 HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto r = next.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "abc");
}

// Bodies far larger than the socket buffers, read only after a pause: the first pieces go
// out at once, the rest waits for room, and every byte arrives once and in order.
TEST_F(HttpEngineTest, LargeBodiesSurviveAFullSocket) {
  const size_t kPiece = 64 * 1024 + 7;  // odd, so chunk heads fall across buffer ends
  const size_t kPieces = 96;
  auto pieceText = [&](size_t i) { return std::string(kPiece, static_cast<char>('A' + i % 26)); };
  const auto running = StartEngine([&](const std::shared_ptr<HttpExchange>& x) {
    if (x->Target().find("?chunked") != std::string::npos)
      x->SetChunked(true);
    else
      x->SetContentLength(static_cast<int64_t>(kPiece * kPieces));
    if (x->Commit(true) != S_OK) return false;
    for (size_t i = 0; i < kPieces; ++i) {
      const std::string piece = pieceText(i);
      size_t written = 0;
      if (x->Write(piece.data(), piece.size(), &written) != S_OK || written != piece.size()) return false;
    }
    return true;
  });
  std::string expected;
  for (size_t i = 0; i < kPieces; ++i) expected += pieceText(i);
  for (const char* target : {"/length", "/x?chunked"}) {
    SCOPED_TRACE(target);
    HttpTestClient client(port());
    ASSERT_TRUE(client.Send(std::string("GET ") + target + " HTTP/1.1\r\nHost: h\r\n\r\n"));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    auto r = client.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    ASSERT_EQ(r->body.size(), expected.size());
    EXPECT_TRUE(r->body == expected);
  }
}

// A client that stays connected and never reads: the write gives up after the write-stall
// allowance instead of holding its thread, and other clients are served meanwhile.
TEST_F(HttpEngineTest, ClientThatStopsReadingTimesOutTheWrite) {
  std::atomic<bool> failed{false};
  std::atomic<bool> handlerDone{false};
  HttpEngineOptions options;
  options.writeStallTimeout = std::chrono::milliseconds(300);
  const auto running = StartEngine(
      [&](const std::shared_ptr<HttpExchange>& x) {
        if (x->Path() != "/stuck") return Answer(x);
        x->SetChunked(true);
        x->Commit(true);
        std::string piece(64 * 1024, 's');
        for (int i = 0; i < 20000; ++i) {
          size_t written = 0;
          if (x->Write(piece.data(), piece.size(), &written) != S_OK) {
            failed = true;
            break;
          }
        }
        handlerDone = true;
        return false;
      },
      options);
  HttpTestClient stuck(port());
  ASSERT_TRUE(stuck.Send("GET /stuck HTTP/1.1\r\nHost: h\r\n\r\n"));
  HttpTestClient other(port());
  ASSERT_TRUE(other.Send("GET /n/5 HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto r = other.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->body, "abcde");
  EXPECT_TRUE(haulserv::test::Eventually([&] { return handlerDone.load(); }));
  EXPECT_TRUE(failed);
}

// A plain socket to 127.0.0.1 with a receive buffer set before it connects, read at a pace.
class PacedClient {
 public:
  PacedClient(uint16_t port, int receiveBuffer) : fd_(socket(AF_INET, SOCK_STREAM, 0)) {
    setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~PacedClient() { close(fd_); }
  bool connected() const { return connected_; }
  bool Send(const std::string& text) { return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == ssize_t(text.size()); }
  // Reads at about `rate` bytes a second (0: as fast as it comes) for `period`, or up to
  // `limit` bytes in all; false once the connection ended.
  bool Read(size_t rate, std::chrono::milliseconds period, size_t limit) {
    const auto start = std::chrono::steady_clock::now();
    const size_t before = received_.size();
    char chunk[16 * 1024];
    while (received_.size() < limit) {
      const auto elapsed = std::chrono::steady_clock::now() - start;
      if (elapsed >= period) return true;
      size_t want = std::min(sizeof chunk, limit - received_.size());
      if (rate) {
        const double seconds = std::chrono::duration<double>(elapsed).count();
        const size_t due = static_cast<size_t>(seconds * static_cast<double>(rate));
        const size_t taken = received_.size() - before;
        if (due <= taken) {
          std::this_thread::sleep_for(std::chrono::milliseconds(10));
          continue;
        }
        want = std::min(want, due - taken);
      }
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 100) <= 0) continue;
      const ssize_t n = recv(fd_, chunk, want, 0);
      if (n <= 0) return false;
      received_.append(chunk, static_cast<size_t>(n));
    }
    return true;
  }
  const std::string& received() const { return received_; }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

// The stall allowance counts what the client takes off the socket, not how long one write
// call blocks: a client that keeps reading, however slowly, keeps its answer, and one that
// takes nothing loses it once the allowance has passed. The small receive buffer and a body
// far beyond every socket buffer leave the writer blocked in one call the whole time.
TEST_F(HttpEngineTest, StallAllowanceCountsTheClientsProgress) {
  const size_t kLarge = 16 * 1024 * 1024;
  const auto kAllowance = std::chrono::milliseconds(1000);
  const auto kTick = kAllowance / 10;  // the engine's stall watch
  const std::string piece = Letters(64 * 1024);
  std::mutex mutex;
  std::map<std::string, std::chrono::steady_clock::time_point> cut;  // by path
  HttpEngineOptions options;
  options.writeStallTimeout = kAllowance;
  const auto running = StartEngine(
      [&](const std::shared_ptr<HttpExchange>& x) {
        x->SetContentLength(static_cast<int64_t>(kLarge));
        if (x->Commit(true) != S_OK) return false;
        for (size_t sent = 0; sent < kLarge; sent += piece.size()) {
          size_t written = 0;
          if (x->Write(piece.data(), piece.size(), &written) != S_OK) {
            std::lock_guard lock(mutex);
            cut[x->Path()] = std::chrono::steady_clock::now();
            return false;
          }
        }
        return true;
      },
      options);
  PacedClient reader(port(), 4096), idle(port(), 4096);
  ASSERT_TRUE(reader.connected() && idle.connected());
  const auto asked = std::chrono::steady_clock::now();
  ASSERT_TRUE(idle.Send("GET /idle HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(reader.Send("GET /reader HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto wasCut = [&](const char* path) {
    std::lock_guard lock(mutex);
    return cut.count(path) != 0;
  };
  // 50 KiB/s for three allowances, and on until the idle one is cut: a busy machine may cut
  // it late (how soon it comes is a figure of scripts/bench.sh).
  EXPECT_TRUE(reader.Read(50 * 1024, 3 * kAllowance, SIZE_MAX));
  for (const auto until = asked + std::chrono::seconds(30); !wasCut("/idle") && std::chrono::steady_clock::now() < until;)
    EXPECT_TRUE(reader.Read(50 * 1024, kTick, SIZE_MAX));
  {
    std::lock_guard lock(mutex);
    EXPECT_EQ(cut.count("/reader"), 0u) << "a client that kept reading was cut";
    ASSERT_EQ(cut.count("/idle"), 1u) << "a client that took nothing kept its answer";
    EXPECT_GE(cut["/idle"] - asked, kAllowance);
  }
  const size_t head = reader.received().find("\r\n\r\n");
  ASSERT_NE(head, std::string::npos);
  // The rest as fast as it comes, for as long as it keeps coming: a busy machine is slow.
  for (size_t had = 0; reader.received().size() < head + 4 + kLarge && reader.received().size() > had;) {
    had = reader.received().size();
    if (!reader.Read(0, std::chrono::seconds(5), head + 4 + kLarge)) break;
  }
  std::string expected;
  for (size_t sent = 0; sent < kLarge; sent += piece.size()) expected += piece;
  ASSERT_EQ(reader.received().size(), head + 4 + kLarge);
  EXPECT_TRUE(reader.received().compare(head + 4, kLarge, expected) == 0);
  std::lock_guard lock(mutex);
  EXPECT_EQ(cut.count("/reader"), 0u);
}

// A player paused for longer than the I/O timeout keeps its answer: only the write-stall
// allowance ends a stalled write.
TEST_F(HttpEngineTest, PausedReaderOutlastsTheIoTimeout) {
  const size_t kLarge = 16 * 1024 * 1024;
  HttpEngineOptions options;
  options.ioTimeout = std::chrono::milliseconds(100);
  const auto running = StartEngine(
      [&](const std::shared_ptr<HttpExchange>& x) {
        x->SetContentLength(static_cast<int64_t>(kLarge));
        if (x->Commit(true) != S_OK) return false;
        const std::string piece(64 * 1024, 'p');
        for (size_t sent = 0; sent < kLarge; sent += piece.size()) {
          size_t written = 0;
          if (x->Write(piece.data(), piece.size(), &written) != S_OK) return false;
        }
        return true;
      },
      options);
  HttpTestClient paused(port());
  ASSERT_TRUE(paused.Send("GET /large HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_EQ(paused.ReadHeadStatus(), 200);
  std::this_thread::sleep_for(std::chrono::milliseconds(600));
  const std::string body = paused.ReadBytes(kLarge);
  EXPECT_EQ(body.size(), kLarge);
  EXPECT_EQ(body.find_first_not_of('p'), std::string::npos);
}

TEST_F(HttpEngineTest, StopWaitsForRunningHandlers) {
  std::atomic<bool> inHandler{false};
  std::atomic<bool> handlerDone{false};
  const auto running = StartEngine([&](const std::shared_ptr<HttpExchange>& x) {
    x->SetChunked(true);
    x->Commit(true);
    inHandler = true;
    std::string piece(16 * 1024, 'q');
    for (int i = 0; i < 200000; ++i) {
      size_t written = 0;
      if (x->Write(piece.data(), piece.size(), &written) != S_OK) break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    handlerDone = true;
    return true;
  });
  HttpTestClient idle(port());  // an idle keep-alive connection must not hold Stop up
  HttpTestClient client(port());
  ASSERT_TRUE(client.Send("GET / HTTP/1.1\r\nHost: h\r\n\r\n"));
  ASSERT_TRUE(haulserv::test::Eventually([&] { return inHandler.load(); }));
  engine_->Stop();
  EXPECT_TRUE(handlerDone);
  EXPECT_TRUE(idle.WaitForClose());
}

TEST(HttpEngineStartTest, RefusesWhatItCannotListenOn) {
  for (const char* address : {"not-an-address", "192.0.2.1"}) {
    HttpEngineOptions options;
    options.address = address;
    HttpEngine engine(options, Answer);
    std::string error;
    EXPECT_FALSE(engine.Start(&error)) << address;
    EXPECT_FALSE(error.empty());
  }
  HttpEngine first({}, Answer);
  ASSERT_TRUE(first.Start(nullptr));
  HttpEngineOptions taken;
  taken.port = first.Port();
  HttpEngine second(taken, Answer);
  EXPECT_FALSE(second.Start(nullptr));
}

}  // namespace
}  // namespace haulhost
