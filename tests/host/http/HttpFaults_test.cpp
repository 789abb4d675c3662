// An allocation that fails at any point of the server ends that exchange or that connection
// only: the client gets 503 while no head went out, else the connection closes, and the
// server answers the next client.
#include "host/http/HttpFaults.h"

#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "host/http/HttpEngine.h"
#include "host/http/HttpExchange.h"
#include "tests/host/HttpTestClient.h"

namespace haulhost {
namespace {

using test::HttpTestClient;

std::atomic<int> failAt{-1};
std::atomic<int> failures{0};

bool FailOnce(HttpFault point) {
  if (static_cast<int>(point) != failAt.load()) return false;
  return failures.fetch_sub(1) > 0;
}

// Fails the next allocation at one point while it lives.
class FailingPoint {
 public:
  explicit FailingPoint(HttpFault point) {
    failures = 1;
    failAt = static_cast<int>(point);
    SetHttpFaultHook(FailOnce);
  }
  ~FailingPoint() {
    SetHttpFaultHook(nullptr);
    failAt = -1;
  }
  bool Fired() const { return failures.load() <= 0; }
};

// "/untouched" leaves the answer to the server; anything else gets "hello".
bool Hello(const std::shared_ptr<HttpExchange>& x) {
  if (x->Path() == "/untouched") return true;
  x->SetStatus("200");
  x->SetContentLength(5);
  if (x->Commit(true) != S_OK) return false;
  size_t written = 0;
  return x->Write("hello", 5, &written) == S_OK;
}

// Sends nothing; counts what it is asked to send.
class CountingSink : public HttpSink {
 public:
  bool Send(std::string_view, std::string_view, std::string_view) override {
    ++sends;
    return true;
  }
  int sends = 0;
};

// A header or head that cannot be made is a failure the responder is told of; a head leaves
// the answer uncommitted for the connection to refuse; the sink is not used after Finish,
// even when Finish throws.
TEST(HttpFaultTest, AnExchangeWhoseHeadCannotBeMadeStaysUncommitted) {
  HttpRequestData request;
  request.method = "GET";
  request.target = "/";
  request.version = "HTTP/1.1";
  request.keepAlive = true;
  {
    // What a responder sets is refused, not thrown through it.
    CountingSink sink;
    HttpExchange x(request, &sink);
    {
      FailingPoint failing(HttpFault::header);
      EXPECT_EQ(x.SetHeader("X-A", "a"), E_OUTOFMEMORY);
    }
    {
      FailingPoint failing(HttpFault::header);
      EXPECT_EQ(x.SetReason("Fine"), E_OUTOFMEMORY);
    }
    EXPECT_EQ(x.ResponseHeader("X-A"), nullptr);
    EXPECT_EQ(x.SetHeader("X-A", "a"), S_OK);
  }
  {
    CountingSink sink;
    HttpExchange x(request, &sink);
    {
      FailingPoint failing(HttpFault::commit);
      EXPECT_EQ(x.Commit(true), E_OUTOFMEMORY);
    }
    EXPECT_FALSE(x.Committed());
    EXPECT_FALSE(x.Finish(false));
    EXPECT_FALSE(x.Committed());
    EXPECT_EQ(sink.sends, 0);
  }
  {
    CountingSink sink;
    HttpExchange x(request, &sink);
    ASSERT_EQ(x.Commit(true), S_OK);
    {
      FailingPoint failing(HttpFault::finish);
      EXPECT_THROW(x.Finish(true), std::bad_alloc);
    }
    size_t written = 0;
    EXPECT_EQ(x.Write("x", 1, &written), E_FAIL);
    EXPECT_EQ(sink.sends, 1);
  }
}

TEST(HttpFaultTest, AFailedAllocationEndsOneExchangeOnly) {
  struct Case {
    const char* name;
    HttpFault point;
    const char* path;
    int status;  // 0: the connection closes with no answer
  };
  const Case cases[] = {
      {"making the head", HttpFault::commit, "/hello", 503},
      {"ending an untouched answer", HttpFault::finish, "/untouched", 503},
      {"ending an answer sent whole", HttpFault::finish, "/hello", 200},
      {"making the exchange", HttpFault::exchange, "/hello", 503},
      {"the answer's job", HttpFault::answer, "/hello", 503},
      {"handing the socket back", HttpFault::handBack, "/hello", 200},
      {"starting an answer thread", HttpFault::threadStart, "/hello", 503},
      {"taking the connection", HttpFault::connection, "/hello", 0},
      {"reading the head", HttpFault::ioHandler, "/hello", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new engine each time, whose pool has no thread yet.
    HttpEngineOptions options;
    options.ioThreads = 1;  // one I/O thread: it must outlive the failure
    HttpEngine engine(options, Hello);
    ASSERT_TRUE(engine.Start(nullptr));
    {
      FailingPoint failing(c.point);
      HttpTestClient client(engine.Port());
      ASSERT_TRUE(client.connected());
      // Two requests: the second shows that the connection ends with the failure.
      const std::string request = std::string("GET ") + c.path + " HTTP/1.1\r\nHost: h\r\n\r\n";
      client.Send(request + request);
      if (c.status) {
        auto r = client.Read();
        ASSERT_TRUE(r);
        EXPECT_EQ(r->status, c.status);
        EXPECT_TRUE(r->Has("date"));
        if (c.status == 503) {
          EXPECT_EQ(r->Header("content-length"), "0");
          EXPECT_EQ(r->Header("connection"), "close");
          EXPECT_EQ(r->body, "");
        } else {
          EXPECT_EQ(r->body, "hello");
        }
      }
      EXPECT_TRUE(client.WaitForClose());
      EXPECT_TRUE(failing.Fired());
    }
    HttpTestClient next(engine.Port());
    ASSERT_TRUE(next.Send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n"));
    auto r = next.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
  }
}

}  // namespace
}  // namespace haulhost
