// Allocations that fail anywhere on the server's own threads, in its code or in Asio's, end
// an exchange or a connection, never the process: every client is answered or closed, and
// once memory is back the next client is answered. Taking a connection, reading a head,
// starting an answer thread and the start of an answer's job are hit here by chance; the
// points inside an answer exactly, in HttpExchangeAllocation_test.cpp.
#include <gtest/gtest.h>

#include "host/http/HttpEngine.h"
#include "host/http/HttpExchange.h"
#include "tests/host/HttpTestClient.h"
#include "tests/host/http/BoundClient.h"
#include "tests/support/AllocationFailures.h"
#include "tests/support/Eventually.h"

#include <chrono>
#include <memory>
#include <thread>
#include <vector>

namespace haulhost {
namespace {

using test::HttpTestClient;

// "/big" sends 64 MiB, which a client that does not read stalls; anything else gets "hello".
bool Hello(const std::shared_ptr<HttpExchange>& x) {
  if (x->Path() == "/big") {
    constexpr size_t kPiece = 64 * 1024, kPieces = 1024;
    x->SetStatus("200");
    x->SetContentLength(kPiece * kPieces);
    if (x->Commit(true) != S_OK) return false;
    const std::string piece(kPiece, 'b');
    for (size_t i = 0; i < kPieces; ++i) {
      size_t written = 0;
      if (x->Write(piece.data(), piece.size(), &written) != S_OK) return false;
    }
    return true;
  }
  x->SetStatus("200");
  x->SetContentLength(5);
  if (x->Commit(true) != S_OK) return false;
  size_t written = 0;
  return x->Write("hello", 5, &written) == S_OK;
}

class FailingAllocations {
 public:
  explicit FailingAllocations(int every) { haulserv::test::FailEveryNthAllocation(every); }
  ~FailingAllocations() { haulserv::test::FailEveryNthAllocation(0); }
};

// Clients come while allocations fail; once memory is back, each of them is answered, refused
// or closed, none is left waiting, and a new client is answered.
TEST(HttpEngineAllocationTest, AllocationsFailingOnTheServersThreadsEndExchangesNotTheProcess) {
  haulserv::test::ExemptThisThread();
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
      EXPECT_GT(haulserv::test::FailedAllocations(), 0u);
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
        EXPECT_TRUE(r->Has("date"));
        if (r->status == 503) {
          // Refused before its head went out: the connection ends with it.
          EXPECT_EQ(r->Header("content-length"), "0");
          EXPECT_EQ(r->Header("connection"), "close");
        } else {
          EXPECT_EQ(r->body, "hello");
        }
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

// A stop while allocations fail everywhere, its own thread too, still ends every connection,
// idle or stalled in the middle of an answer, and returns.
TEST(HttpEngineAllocationTest, StopEndsEveryConnectionWhileAllocationsFail) {
  haulserv::test::ExemptThisThread();
  for (int every : {1, 2, 3}) {
    SCOPED_TRACE("every " + std::to_string(every) + "th allocation fails");
    HttpEngine engine(HttpEngineOptions{}, Hello);
    ASSERT_TRUE(engine.Start(nullptr));
    std::vector<std::unique_ptr<HttpTestClient>> clients;
    for (int i = 0; i < 4; ++i) {
      clients.push_back(std::make_unique<HttpTestClient>(engine.Port()));
      ASSERT_TRUE(clients.back()->Send("GET /hello HTTP/1.1\r\nHost: h\r\n\r\n"));
      ASSERT_TRUE(clients.back()->Read());
    }
    test::BoundClient stalled("127.0.0.1", engine.Port(), 4096);
    ASSERT_TRUE(stalled.connected() && stalled.Send("GET /big HTTP/1.1\r\nHost: h\r\n\r\n"));
    // Its answer blocks.
    ASSERT_TRUE(haulserv::test::Eventually([&] { return stalled.WritesHeldUp(); }));
    {
      haulserv::test::ExemptThisThread(false);
      FailingAllocations failing(every);
      EXPECT_NO_THROW(engine.Stop());
      haulserv::test::ExemptThisThread();
    }
    for (auto& client : clients) EXPECT_TRUE(client->WaitForClose());
    EXPECT_TRUE(stalled.ReadOn(SIZE_MAX));
  }
}

}  // namespace
}  // namespace haulhost
