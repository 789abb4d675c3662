// Allocations that fail anywhere on the server's own threads, in its code or in Asio's, end
// an exchange or a connection, never the process: every client is answered or closed, and
// once memory is back the next client is answered.
#include <gtest/gtest.h>

#include "host/http/HttpEngine.h"
#include "host/http/HttpExchange.h"
#include "tests/host/HttpTestClient.h"
#include "tests/host/http/AllocationFailures.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace haulhost {
namespace {

using test::HttpTestClient;

bool Hello(const std::shared_ptr<HttpExchange>& x) {
  x->SetStatus("200");
  x->SetContentLength(5);
  if (x->Commit(true) != S_OK) return false;
  size_t written = 0;
  return x->Write("hello", 5, &written) == S_OK;
}

class FailingAllocations {
 public:
  explicit FailingAllocations(int every) { test::FailEveryNthAllocation(every); }
  ~FailingAllocations() { test::FailEveryNthAllocation(0); }
};

// Clients come while allocations fail; once memory is back, each of them is answered, refused
// or closed, none is left waiting, and a new client is answered.
TEST(HttpEngineAllocationTest, AllocationsFailingOnTheServersThreadsEndExchangesNotTheProcess) {
  test::ExemptThisThread();
  HttpEngineOptions options;
  options.ioThreads = 2;
  // Few connections at once: one that failed and were still counted would soon shut out the rest.
  options.maxConnections = 8;
  HttpEngine engine(options, Hello);
  ASSERT_TRUE(engine.Start(nullptr));
  const std::string request = "GET /hello HTTP/1.1\r\nHost: h\r\n\r\nGET /hello HTTP/1.1\r\nHost: h\r\n\r\n";
  for (int every : {2, 3, 5, 8, 13}) {
    SCOPED_TRACE("every " + std::to_string(every) + "th allocation fails");
    std::vector<std::unique_ptr<HttpTestClient>> clients;
    {
      FailingAllocations failing(every);
      for (int i = 0; i < 40; ++i) {
        clients.push_back(std::make_unique<HttpTestClient>(engine.Port()));
        if (clients.back()->connected()) clients.back()->Send(request);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      EXPECT_GT(test::FailedAllocations(), 0u);
    }
    int ended = 0, answered = 0;
    for (auto& client : clients) {
      int answers = 0;
      bool closed = false;
      while (answers < 2 && !closed) {
        boost::beast::error_code error;
        auto r = client->Read(false, &error);
        if (!r) {
          // Asio waits in vain for a second end of stream, so the first one is taken here.
          closed = error == boost::beast::http::error::end_of_stream || error == boost::asio::error::connection_reset;
          break;
        }
        ++answers;
        EXPECT_TRUE(r->status == 200 || r->status == 503) << r->status;
        answered += r->status == 200;
        closed = r->Header("connection") == "close";
      }
      if (answers == 2 || closed || client->WaitForClose()) ++ended;
    }
    EXPECT_EQ(ended, 40) << answered << " answered";
    HttpTestClient next(engine.Port());
    ASSERT_TRUE(next.Send("GET /hello HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n"));
    auto r = next.Read();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 200);
    EXPECT_EQ(r->body, "hello");
  }
}

}  // namespace
}  // namespace haulhost
