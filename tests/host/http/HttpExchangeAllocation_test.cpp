// An allocation that fails at a point of an answer ends that exchange or that connection
// only: the client gets 503 while no head went out, else the connection closes, and the
// server answers the next client. The points on the answer's thread are hit exactly, from
// the handler, which runs there; those before the handler and on the I/O threads are hit by
// chance in HttpEngineAllocation_test.cpp.
#include <gtest/gtest.h>

#include <atomic>
#include <new>

#include "host/http/HttpEngine.h"
#include "host/http/HttpExchange.h"
#include "tests/host/HttpTestClient.h"
#include "tests/support/AllocationFailures.h"

namespace haulhost {
namespace {

using haulserv::test::FailAllocationsOnThisThread;
using haulserv::test::FailedAllocations;
using haulserv::test::FailNextAllocationsOnThisThread;
using test::HttpTestClient;

// Longer than a string keeps in place, so that keeping it allocates.
constexpr char kLongReason[] = "Bad Request, Refused Here";

// Every allocation on this thread fails while it lives.
class FailingHere {
 public:
  FailingHere() { FailAllocationsOnThisThread(true); }
  ~FailingHere() { FailAllocationsOnThisThread(false); }
};

// Where the handler makes the next allocation on its thread fail, by path.
enum class Point { none, commit, untouchedFinish, refusalReason, afterWholeAnswer };
std::atomic<Point> failAt{Point::none};

// Arms the failure once, at the point the test chose.
void FailHereIf(Point point) {
  Point expected = point;
  if (failAt.compare_exchange_strong(expected, Point::none)) FailNextAllocationsOnThisThread(1);
}

// "/untouched" leaves the answer to the server; "/refused" refuses, as the streaming server
// does, and fails when its refusal cannot be kept; anything else gets "hello".
bool Hello(const std::shared_ptr<HttpExchange>& x) {
  if (x->Path() == "/untouched") {
    FailHereIf(Point::untouchedFinish);
    return true;
  }
  if (x->Path() == "/refused") {
    FailHereIf(Point::refusalReason);
    return x->SetStatus("400") == S_OK && x->SetReason(kLongReason) == S_OK;
  }
  x->SetStatus("200");
  x->SetContentLength(5);
  FailHereIf(Point::commit);
  if (x->Commit(true) != S_OK) return false;
  size_t written = 0;
  const bool wrote = x->Write("hello", 5, &written) == S_OK;
  FailHereIf(Point::afterWholeAnswer);
  return wrote;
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
TEST(HttpExchangeAllocationTest, AnExchangeWhoseHeadCannotBeMadeStaysUncommitted) {
  HttpRequestData request;
  request.method = "GET";
  request.target = "/";
  request.version = "HTTP/1.1";
  request.keepAlive = true;
  const std::string longValue(64, 'a');
  {
    // What a responder sets is refused, not thrown through it.
    CountingSink sink;
    HttpExchange x(request, &sink);
    {
      FailingHere failing;
      EXPECT_EQ(x.SetHeader("X-A", longValue), E_OUTOFMEMORY);
      EXPECT_EQ(x.SetReason(kLongReason), E_OUTOFMEMORY);
    }
    EXPECT_EQ(x.ResponseHeader("X-A"), nullptr);
    EXPECT_EQ(x.SetHeader("X-A", longValue), S_OK);
  }
  {
    CountingSink sink;
    HttpExchange x(request, &sink);
    {
      FailingHere failing;
      EXPECT_EQ(x.Commit(true), E_OUTOFMEMORY);
    }
    EXPECT_FALSE(x.Committed());
    EXPECT_FALSE(x.Finish(false));
    EXPECT_FALSE(x.Committed());
    EXPECT_EQ(sink.sends, 0);
  }
  {
    // An untouched answer is made in Finish.
    CountingSink sink;
    HttpExchange x(request, &sink);
    {
      FailingHere failing;
      EXPECT_THROW(x.Finish(true), std::bad_alloc);
    }
    EXPECT_NE(x.Commit(true), S_OK);
    size_t written = 0;
    x.Write("x", 1, &written);
    EXPECT_EQ(sink.sends, 0);
  }
}

TEST(HttpExchangeAllocationTest, AFailedAllocationEndsOneExchangeOnly) {
  struct Case {
    const char* name;
    Point point;
    const char* path;
    int status;
  };
  const Case cases[] = {
      {"making the head", Point::commit, "/hello", 503},
      {"ending an untouched answer", Point::untouchedFinish, "/untouched", 503},
      {"keeping the reason of a refusal", Point::refusalReason, "/refused", 503},
      {"handing the socket back after a whole answer", Point::afterWholeAnswer, "/hello", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    haulserv::test::FailEveryNthAllocation(0);  // counts from 0
    HttpEngine engine(HttpEngineOptions{}, Hello);
    ASSERT_TRUE(engine.Start(nullptr));
    failAt = c.point;
    HttpTestClient client(engine.Port());
    ASSERT_TRUE(client.connected());
    // Two requests: the second shows that the connection ends with the failure.
    const std::string request = std::string("GET ") + c.path + " HTTP/1.1\r\nHost: h\r\n\r\n";
    client.Send(request + request);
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
    EXPECT_TRUE(client.WaitForClose());
    EXPECT_EQ(failAt.load(), Point::none);
    EXPECT_EQ(FailedAllocations(), 1u);
    HttpTestClient next(engine.Port());
    ASSERT_TRUE(next.Send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n"));
    r = next.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
  }
}

// The host's dispatch runs out of memory before any answer: the client gets the refusal made
// in advance, not an answer of the server's fault, and the next client is answered.
TEST(HttpExchangeAllocationTest, AHandlerThatRunsOutOfMemoryIsRefusedWith503) {
  HttpEngine engine(HttpEngineOptions{}, [](const std::shared_ptr<HttpExchange>& x) -> bool {
    if (x->Path() == "/throws") throw std::bad_alloc();
    return Hello(x);
  });
  ASSERT_TRUE(engine.Start(nullptr));
  HttpTestClient client(engine.Port());
  ASSERT_TRUE(client.Send("GET /throws HTTP/1.1\r\nHost: h\r\n\r\n"));
  auto r = client.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 503);
  EXPECT_EQ(r->Header("connection"), "close");
  EXPECT_TRUE(client.WaitForClose());
  HttpTestClient next(engine.Port());
  ASSERT_TRUE(next.Send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n"));
  r = next.Read();
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
}

}  // namespace
}  // namespace haulhost
