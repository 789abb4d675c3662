// Giving way among clients of several addresses. Loopback has the whole of 127/8, so each
// client binds its socket to an address of its own (127.0.0.2, 127.0.0.3, ...) before it
// connects to the engine on 127.0.0.1.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/http/HttpEngine.h"
#include "host/http/HttpEngineImpl.h"
#include "tests/host/http/BoundClient.h"
#include "tests/host/http/StreamingAnswers.h"
#include "tests/support/Eventually.h"

namespace haulhost {
namespace {

using namespace std::chrono_literals;
using test::BoundClient;
using test::Get;

// Holds answers until released, and keeps the paths the handler saw. Shared with the handler,
// so that it outlives every answer thread.
struct Hold {
  std::mutex mutex;
  std::condition_variable cv;
  std::set<std::string> seen;
  int entered = 0;
  bool open = false;
  void See(const std::string& path) {
    std::lock_guard lock(mutex);
    seen.insert(path);
  }
  bool Seen(const std::string& path) {
    std::lock_guard lock(mutex);
    return seen.count(path) > 0;
  }
  void Enter() {
    std::unique_lock lock(mutex);
    ++entered;
    cv.notify_all();
    cv.wait_for(lock, 20s, [&] { return open; });
  }
  bool WaitFor(int n) {
    std::unique_lock lock(mutex);
    return cv.wait_for(lock, 10s, [&] { return entered >= n; });
  }
  void Open() {
    std::lock_guard lock(mutex);
    open = true;
    cv.notify_all();
  }
};

class GiveWayTest : public ::testing::Test {
 protected:
  // On a clock of the test's: an answer in a write has been blocked for only as long as the
  // test stepped the clock since it began.
  void StartEngine(unsigned maxResponses, HttpHandler handler = {}) {
    HttpEngineOptions options;
    options.maxResponses = maxResponses;
    if (steppedClock_) options.clock = clock_.Clock();
    engine_ = std::make_unique<HttpEngine>(options, handler ? handler : test::StreamingAnswers(cuts_));
    std::string error;
    ASSERT_TRUE(engine_->Start(&error)) << error;
  }
  std::set<std::string> End() { return cuts_->End(); }
  void TearDown() override {
    End();
    engine_.reset();
  }
  uint16_t port() const { return engine_->Port(); }
  // An answer streamed to a client that reads nothing, not even its head, so that its window
  // never opens again: once it is shut, the engine looks, and sees no progress from then on.
  void Stall(BoundClient& c, const std::string& path) {
    ASSERT_TRUE(c.connected());
    ASSERT_TRUE(c.Send(Get(path)));
    ASSERT_TRUE(haulserv::test::Eventually([&] { return c.WritesHeldUp(); })) << path;
    engine_->Tick();
  }
  // A request of a client that reads what it is sent.
  std::unique_ptr<BoundClient> Ask(const std::string& from, const std::string& path) {
    auto c = std::make_unique<BoundClient>(from, port());
    EXPECT_TRUE(c->connected() && c->Send(Get(path))) << from << path;
    return c;
  }
  void Step(std::chrono::steady_clock::duration by) {
    clock_.Step(by);
    engine_->Tick();
  }
  std::set<std::string> CutsWith(const std::string& prefix) {
    std::set<std::string> cut;
    for (const auto& path : cuts_->Now())
      if (path.rfind(prefix, 0) == 0) cut.insert(path);
    return cut;
  }

  std::shared_ptr<test::Cuts> cuts_ = std::make_shared<test::Cuts>();
  test::SteppedClock clock_;
  bool steppedClock_ = true;
  std::unique_ptr<HttpEngine> engine_;
};

// The address answers are counted under: an IPv4 client that reached an IPv6 socket counts
// as its IPv4 address, so it holds the same slots either way.
TEST(ClientAddressTest, IsTheRemoteAddressWithMappedIpv4AsIpv4) {
  const struct {
    const char* remote;
    const char* client;
  } cases[] = {
      {"127.0.0.2", "127.0.0.2"},
      {"::ffff:127.0.0.2", "127.0.0.2"},
      {"::ffff:10.1.2.3", "10.1.2.3"},
      {"::1", "::1"},
      {"fe80::1", "fe80::1"},
      {"::127.0.0.2", "::127.0.0.2"},  // IPv4-compatible, not mapped: an IPv6 address
  };
  for (const auto& c : cases) {
    const tcp::endpoint remote(asio::ip::make_address(c.remote), 4000);
    EXPECT_EQ(ClientAddress(remote), asio::ip::make_address(c.client)) << c.remote;
  }
}

// At the cap, a stalled answer of an address holding two more slots than the newcomer's
// gives way, the one blocked longest whatever its address: here of the address that sorts
// last of the two that hold the most, and not the lone answer blocked longer still.
TEST_F(GiveWayTest, TheLongestBlockedOfTheAddressesAboveGivesWayWhateverItsAddress) {
  StartEngine(5);
  BoundClient lone("127.0.0.5", port(), 4096), b1("127.0.0.3", port(), 4096), a1("127.0.0.2", port(), 4096),
      a2("127.0.0.2", port(), 4096), b2("127.0.0.3", port(), 4096);
  Stall(lone, "/lone");
  Step(2s);
  Stall(b1, "/b1");
  Step(2s);
  Stall(a1, "/a1");
  Stall(a2, "/a2");
  Stall(b2, "/b2");
  Step(2s);
  EXPECT_EQ(Ask("127.0.0.4", "/n/4")->Status(), 200);
  ASSERT_TRUE(haulserv::test::Eventually([&] { return !cuts_->Now().empty(); }));
  EXPECT_EQ(End(), std::set<std::string>{"/b1"});
}

// At the cap with no client stalled (the clock stands still, so every client took nothing for
// less than a second), an answer gives way only to bring the shares closer: its address holds
// two more slots than the newcomer's. Otherwise the newcomer is refused and nothing is cut.
TEST_F(GiveWayTest, AnAnswerBeingReadGivesWayOnlyToBringTheSharesCloser) {
  struct Case {
    const char* name;
    std::vector<std::string> holders;  // an address for each slot
    std::string newcomer;
    int status;
    std::set<std::string> cutFrom;  // the addresses one of whose answers may be cut
  };
  const std::string a = "127.0.0.2", b = "127.0.0.3", c = "127.0.0.4", d = "127.0.0.5";
  const Case cases[] = {
      {"three of four give way to another address", {a, a, a, b}, c, 200, {a}},
      {"three of four give way to the address holding one", {a, a, a, b}, b, 200, {a}},
      {"the address holding every slot is refused", {a, a, a, a}, a, 503, {}},
      {"as many as any other: refused", {a, a, b, b}, b, 503, {}},
      {"one more than the newcomer's: refused", {a, a, b, c}, b, 503, {}},
      {"one each: refused", {a, b, c, d}, d, 503, {}},
      {"one of the tied top addresses gives way", {a, a, b, b}, c, 200, {a, b}},
  };
  StartEngine(4);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string tag = "/" + std::to_string(&k - cases) + "/";
    std::vector<std::unique_ptr<BoundClient>> held;
    for (size_t i = 0; i < k.holders.size(); ++i) {
      held.push_back(std::make_unique<BoundClient>(k.holders[i], port(), 4096));
      Stall(*held.back(), "/stream" + tag + k.holders[i] + "/" + std::to_string(i));
    }
    EXPECT_EQ(Ask(k.newcomer, "/n/4")->Status(), k.status);
    std::set<std::string> cut;
    if (k.cutFrom.empty()) {
      // A refusal ends nothing: it comes at once.
      EXPECT_EQ(CutsWith("/stream" + tag).size(), 0u);
    } else {
      ASSERT_TRUE(haulserv::test::Eventually([&] { return (cut = CutsWith("/stream" + tag)).size() >= 1; }));
      ASSERT_EQ(cut.size(), 1u);
      const std::string path = *cut.begin();
      bool fromExpected = false;
      for (const auto& from : k.cutFrom) fromExpected |= path.find("/" + from + "/") != std::string::npos;
      EXPECT_TRUE(fromExpected) << path << " was cut";
    }
    // The next case starts with every slot free again: each answer's write fails once its
    // client has gone.
    held.clear();
    ASSERT_TRUE(haulserv::test::Eventually([&] { return CutsWith("/stream" + tag).size() == k.holders.size(); }));
  }
}

// Answers still working before their first write (a conversion) cannot give their slot back
// within a newcomer's wait: none is ended, the newcomer is refused at once, and every one of
// them is answered in full once its work is done.
TEST_F(GiveWayTest, AnswersBusyBeforeTheirFirstWriteAreNotEndedForNothing) {
  auto hold = std::make_shared<Hold>();
  auto answers = test::StreamingAnswers(cuts_);
  StartEngine(4, [hold, answers](const std::shared_ptr<HttpExchange>& x) {
    if (x->Path().rfind("/work/", 0) != 0) return answers(x);
    hold->Enter();
    x->SetStatus("200");
    x->SetContentLength(2);
    if (x->Commit(true) != S_OK) return false;
    size_t written = 0;
    return x->Write("ok", 2, &written) == S_OK;
  });
  std::vector<std::unique_ptr<BoundClient>> busy;
  for (int i = 0; i < 4; ++i) {
    busy.push_back(std::make_unique<BoundClient>("127.0.0.2", port()));
    ASSERT_TRUE(busy.back()->connected());
    ASSERT_TRUE(busy.back()->Send(Get("/work/" + std::to_string(i))));
  }
  ASSERT_TRUE(hold->WaitFor(4));
  Step(10s);
  EXPECT_EQ(Ask("127.0.0.3", "/n/4")->Status(), 503);
  hold->Open();
  for (auto& c : busy) {
    EXPECT_EQ(c->Status(), 200);
    c->ReadOn(c->received().find("\r\n\r\n") + 4 + 2);
    EXPECT_EQ(c->received().substr(c->received().size() - 2), "ok");
  }
}

// A newcomer waits in the slot line for the slot of an answer that is slow to return; its
// client leaves meanwhile. It leaves the line at once, without an answer, and the slot that
// comes free is free for the next request: nothing more is ended and the one that left is
// never handled.
TEST_F(GiveWayTest, AWaiterWhoseClientLeavesLeavesTheLine) {
  auto hold = std::make_shared<Hold>();
  auto answers = test::StreamingAnswers(cuts_);
  StartEngine(2, [hold, answers](const std::shared_ptr<HttpExchange>& x) {
    hold->See(x->Path());
    const bool ok = answers(x);
    // Cut: slow to return.
    if (x->Path().rfind("/n/", 0) != 0) hold->Enter();
    return ok;
  });
  BoundClient first("127.0.0.2", port(), 4096), second("127.0.0.2", port(), 4096);
  Stall(first, "/first");
  Stall(second, "/second");
  Step(2s);
  const auto leaving = Ask("127.0.0.3", "/n/1");
  ASSERT_TRUE(hold->WaitFor(1));
  leaving->ShutdownSend();
  // The engine closed its end: the request left the line.
  ASSERT_TRUE(haulserv::test::Eventually([&] { return leaving->ServerSide() < 0; }));
  EXPECT_EQ(leaving->Status(), 0);
  hold->Open();
  // The answer that gave way has returned its slot once its connection is closed.
  ASSERT_TRUE(haulserv::test::Eventually([&] { return first.ServerSide() < 0; }));
  EXPECT_EQ(Ask("127.0.0.4", "/n/2")->Status(), 200);
  EXPECT_FALSE(hold->Seen("/n/1"));
  EXPECT_EQ(End(), std::set<std::string>{"/first"});
}

// One address floods the engine with answers it never reads, opening more all the time;
// readers from four other addresses read for a while and pause for longer than the flood's
// answers live (as a player does on pause); a third party asks now and then. Each new
// request at the cap ends one of the flood's answers: no reader is cut, every probe is
// answered.
TEST_F(GiveWayTest, AFloodFromOneAddressGivesWayToItselfNotToPausedReadersOfOthers) {
  constexpr unsigned kCap = 40;
  constexpr int kReaders = 8;  // two on each of four addresses
  constexpr int kStalled = 30;
  constexpr auto kFloodEvery = 125ms;  // so a flood answer lives about kStalled / 8 s
  constexpr auto kRead = 2s;
  constexpr auto kPause = 6s;
  // Players read and pause in real time.
  steppedClock_ = false;
  StartEngine(kCap);
  const std::string flooder = "127.0.0.2";
  std::vector<std::unique_ptr<BoundClient>> flood;
  for (int i = 0; i < kStalled; ++i) {
    flood.push_back(std::make_unique<BoundClient>(flooder, port(), 4096));
    ASSERT_TRUE(flood.back()->connected());
    ASSERT_TRUE(flood.back()->Send(Get("/flood/" + std::to_string(i))));
  }
  std::atomic<int> readersStarted{0};
  std::atomic<bool> go{false};
  std::atomic<int> readersEnded{0};
  std::vector<int> readerFailures(kReaders, 0);
  // Open until the end: a reader that went away would count as cut.
  std::vector<std::unique_ptr<BoundClient>> readerClients;
  for (int r = 0; r < kReaders; ++r)
    readerClients.push_back(std::make_unique<BoundClient>("127.0.0." + std::to_string(3 + r / 2), port(), 4096));
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&, r] {
      BoundClient& c = *readerClients[r];
      if (!c.connected() || !c.Send(Get("/read/" + std::to_string(r))) || c.Status() != 200) {
        readerFailures[r] = 1;
        ++readersStarted;
        ++readersEnded;
        return;
      }
      ++readersStarted;
      while (!go) std::this_thread::sleep_for(10ms);
      // The pauses are staggered, as separate players' are.
      auto readFor = [&](std::chrono::steady_clock::duration period) {
        const auto until = std::chrono::steady_clock::now() + period;
        while (std::chrono::steady_clock::now() < until) {
          if (c.ReadSome(16 * 1024, 50ms) < 0) return false;
          std::this_thread::sleep_for(5ms);
        }
        return true;
      };
      if (!readFor(kRead + r * 150ms)) readerFailures[r] = 2;
      std::this_thread::sleep_for(kPause);
      if (!readerFailures[r] && !readFor(kRead)) readerFailures[r] = 3;
      ++readersEnded;
    });
  }
  ASSERT_TRUE(haulserv::test::Eventually([&] { return readersStarted == kReaders; }));
  go = true;
  std::thread flooding([&] {
    for (int i = kStalled; readersEnded < kReaders; ++i) {
      flood.push_back(std::make_unique<BoundClient>(flooder, port(), 4096));
      if (flood.back()->connected()) flood.back()->Send(Get("/flood/" + std::to_string(i)));
      std::this_thread::sleep_for(kFloodEvery);
    }
  });
  std::vector<int> probes;
  while (readersEnded < kReaders) {
    BoundClient probe("127.0.0.9", port());
    probes.push_back(probe.connected() && probe.Send(Get("/n/4")) ? probe.Status() : -1);
    std::this_thread::sleep_for(500ms);
  }
  for (auto& t : readers) t.join();
  flooding.join();
  const std::set<std::string> cut = End();
  for (int r = 0; r < kReaders; ++r) {
    EXPECT_EQ(readerFailures[r], 0) << "reader " << r;
    EXPECT_EQ(cut.count("/read/" + std::to_string(r)), 0u) << "reader " << r << " was cut";
  }
  ASSERT_FALSE(probes.empty());
  for (size_t p = 0; p < probes.size(); ++p) EXPECT_EQ(probes[p], 200) << "probe " << p;
  // The flood did fill every slot: its own answers gave way.
  EXPECT_GT(cut.size(), 0u);
}

}  // namespace
}  // namespace haulhost
