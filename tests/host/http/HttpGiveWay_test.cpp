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

class GiveWayTest : public ::testing::Test {
 protected:
  void StartEngine(unsigned maxResponses) {
    HttpEngineOptions options;
    options.maxResponses = maxResponses;
    engine_ = std::make_unique<HttpEngine>(options, test::StreamingAnswers(cuts_));
    std::string error;
    ASSERT_TRUE(engine_->Start(&error)) << error;
  }
  std::set<std::string> End() { return cuts_->End(); }
  void TearDown() override {
    End();
    engine_.reset();
  }
  uint16_t port() const { return engine_->Port(); }

  std::shared_ptr<test::Cuts> cuts_ = std::make_shared<test::Cuts>();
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

// At the cap, the answer that gives way belongs to the address holding the most slots, its
// longest-blocked first, even where another address's answer has been blocked longer.
TEST_F(GiveWayTest, TheAddressHoldingTheMostSlotsGivesWay) {
  StartEngine(3);
  BoundClient lone("127.0.0.3", port(), 4096);
  ASSERT_TRUE(lone.connected());
  ASSERT_TRUE(lone.Send(Get("/lone")));
  ASSERT_EQ(lone.Status(), 200);
  std::this_thread::sleep_for(300ms);
  BoundClient first("127.0.0.2", port(), 4096), second("127.0.0.2", port(), 4096);
  ASSERT_TRUE(first.connected() && second.connected());
  ASSERT_TRUE(first.Send(Get("/first")));
  ASSERT_EQ(first.Status(), 200);
  // Blocked longer than the second by more than two ticks of the stall watch, which sees a
  // client's last progress only to within a tick.
  std::this_thread::sleep_for(2500ms);
  ASSERT_TRUE(second.Send(Get("/second")));
  ASSERT_EQ(second.Status(), 200);
  // Every answer blocked for more than a second, as the stall watch's ticks see it.
  std::this_thread::sleep_for(2500ms);
  BoundClient fresh("127.0.0.4", port());
  ASSERT_TRUE(fresh.connected());
  ASSERT_TRUE(fresh.Send(Get("/n/4")));
  EXPECT_EQ(fresh.Status(), 200);
  EXPECT_EQ(End(), std::set<std::string>{"/first"});
}

// At the cap, whatever the age or progress of the answers: a newcomer ends an answer of the
// address that holds the most slots when it holds fewer itself; one that holds as many as any
// ends none of another's, and with none of its own blocked it is refused.
TEST_F(GiveWayTest, WhoGivesWayToANewcomer) {
  struct Case {
    const char* name;
    std::vector<std::string> holders;  // an address for each slot, its answer never blocked
    std::string newcomer;
    int status;
    std::set<std::string> cutFrom;  // the addresses one of whose answers may be cut
  };
  const std::string a = "127.0.0.2", b = "127.0.0.3", c = "127.0.0.4", d = "127.0.0.5";
  const Case cases[] = {
      {"a fresh flood gives way to another address", {a, a, a, b}, c, 200, {a}},
      {"a flood gives way to a paused player's address", {a, a, a, b}, b, 200, {a}},
      {"the address holding every slot is refused", {a, a, a, a}, a, 503, {}},
      {"as many as any other: refused", {a, a, b, b}, b, 503, {}},
      {"one each: refused", {a, b, c, d}, d, 503, {}},
      {"one of the top addresses gives way", {a, a, b, b}, c, 200, {a, b}},
  };
  StartEngine(4);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const std::string tag = "/" + std::to_string(&k - cases) + "/";
    std::vector<std::unique_ptr<BoundClient>> held;
    for (size_t i = 0; i < k.holders.size(); ++i) {
      held.push_back(std::make_unique<BoundClient>(k.holders[i], port()));
      ASSERT_TRUE(held.back()->connected());
      ASSERT_TRUE(held.back()->Send(Get("/trickle" + tag + k.holders[i] + "/" + std::to_string(i))));
      ASSERT_EQ(held.back()->Status(), 200);
    }
    BoundClient newcomer(k.newcomer, port());
    ASSERT_TRUE(newcomer.connected());
    ASSERT_TRUE(newcomer.Send(Get("/n/4")));
    EXPECT_EQ(newcomer.Status(), k.status);
    std::set<std::string> cut;
    auto cutNow = [&] {
      cut.clear();
      for (const auto& path : cuts_->Now())
        if (path.rfind("/trickle" + tag, 0) == 0) cut.insert(path);
      return cut.size();
    };
    if (k.cutFrom.empty()) {
      // A refusal ends nothing: it comes at once.
      EXPECT_EQ(cutNow(), 0u);
    } else {
      ASSERT_TRUE(haulserv::test::Eventually([&] { return cutNow() >= 1; }));
      ASSERT_EQ(cut.size(), 1u);
      const std::string path = *cut.begin();
      bool fromExpected = false;
      for (const auto& from : k.cutFrom) fromExpected |= path.find("/" + from + "/") != std::string::npos;
      EXPECT_TRUE(fromExpected) << path << " was cut";
    }
    // The next case starts with every slot free again: each answer's write fails once its
    // client has gone.
    held.clear();
    ASSERT_TRUE(haulserv::test::Eventually([&] { return cutNow() == k.holders.size(); }));
  }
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
  for (int i = 0; i < 1000 && readersStarted < kReaders; ++i) std::this_thread::sleep_for(10ms);
  // The flood's first answers have been blocked for more than a second when it goes on.
  std::this_thread::sleep_for(2500ms);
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
