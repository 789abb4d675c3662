// The answer cap under a flood, end to end over 127.0.0.x: one address floods at several
// paces, or holds many steady readers, beside paused players of other addresses and a probe.
// No player is cut and the probe is answered. The figures are scaled to a small cap so the
// runs stay short; rates and timings at full scale are in scripts/bench.sh.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/http/HttpEngine.h"
#include "tests/host/http/BoundClient.h"
#include "tests/host/http/StreamingAnswers.h"

namespace haulhost {
namespace {

using namespace std::chrono_literals;
using test::BoundClient;
using test::Get;

struct Load {
  const char* name;
  unsigned cap;
  int stalled;            // answers the flood opens first and never reads
  int floodPerSecond;     // new answers it opens after them, never read
  int steadyReaders;      // answers of the same address read all along
  size_t steadyBytesPerSecond;
};

constexpr int kPlayers = 4;
constexpr auto kPlay = 600ms;
constexpr auto kPause = 1500ms;  // longer than a flood answer lives
constexpr int kRounds = 3;

class FairShareTest : public ::testing::TestWithParam<Load> {};

TEST_P(FairShareTest, NoPausedPlayerOfAnotherAddressIsCutAndTheProbeIsAnswered) {
  const Load load = GetParam();
  auto cuts = std::make_shared<test::Cuts>();
  HttpEngineOptions options;
  options.maxResponses = load.cap;
  HttpEngine engine(options, test::StreamingAnswers(cuts));
  ASSERT_TRUE(engine.Start(nullptr));
  const uint16_t port = engine.Port();
  const std::string flooder = "127.0.0.2";

  std::vector<std::unique_ptr<BoundClient>> flood;
  for (int i = 0; i < load.stalled; ++i) {
    flood.push_back(std::make_unique<BoundClient>(flooder, port, 4096));
    if (flood.back()->connected()) flood.back()->Send(Get("/flood/" + std::to_string(i)));
  }
  std::vector<std::unique_ptr<BoundClient>> steady;
  for (int i = 0; i < load.steadyReaders; ++i) {
    steady.push_back(std::make_unique<BoundClient>(flooder, port));
    if (steady.back()->connected()) steady.back()->Send(Get("/steady/" + std::to_string(i)));
  }
  // Each player on an address of its own; opened before the flood goes on.
  std::vector<std::unique_ptr<BoundClient>> players;
  std::vector<int> playerFailures(kPlayers, 0);
  for (int p = 0; p < kPlayers; ++p) {
    players.push_back(std::make_unique<BoundClient>("127.0.0." + std::to_string(10 + p), port, 4096));
    ASSERT_TRUE(players.back()->connected());
    ASSERT_TRUE(players.back()->Send(Get("/play/" + std::to_string(p))));
    ASSERT_EQ(players.back()->Status(), 200) << "player " << p;
  }

  std::atomic<bool> done{false};
  std::thread flooding([&] {
    const auto every = load.floodPerSecond ? std::chrono::microseconds(1000000 / load.floodPerSecond) : 0us;
    auto next = std::chrono::steady_clock::now();
    for (int i = load.stalled; !done && load.floodPerSecond; ++i) {
      auto c = std::make_unique<BoundClient>(flooder, port, 4096);
      if (c->connected()) c->Send(Get("/flood/" + std::to_string(i)));
      flood.push_back(std::move(c));
      next += every;
      std::this_thread::sleep_until(next);
    }
  });
  std::thread reading([&] {
    const size_t perTick = std::max<size_t>(load.steadyBytesPerSecond / 100, 1);
    while (!done && !steady.empty()) {
      for (auto& c : steady) c->ReadSome(perTick, 0ms);
      std::this_thread::sleep_for(10ms);
    }
  });
  std::vector<std::thread> playing;
  std::atomic<int> playersEnded{0};
  for (int p = 0; p < kPlayers; ++p) {
    playing.emplace_back([&, p] {
      BoundClient& c = *players[p];
      for (int round = 0; round < kRounds && !playerFailures[p]; ++round) {
        const auto until = std::chrono::steady_clock::now() + kPlay;
        while (std::chrono::steady_clock::now() < until)
          if (c.ReadSome(64 * 1024, 20ms) < 0) {
            playerFailures[p] = round + 1;
            break;
          }
        // Staggered, as separate players' pauses are.
        std::this_thread::sleep_for(kPause + p * 100ms);
      }
      ++playersEnded;
    });
  }
  std::vector<int> probes;
  while (playersEnded < kPlayers) {
    BoundClient probe("127.0.0.50", port);
    probes.push_back(probe.connected() && probe.Send(Get("/n/4")) ? probe.Status() : -1);
    std::this_thread::sleep_for(100ms);
  }
  for (auto& t : playing) t.join();
  done = true;
  flooding.join();
  reading.join();
  const std::set<std::string> cut = cuts->End();
  for (int p = 0; p < kPlayers; ++p) {
    EXPECT_EQ(playerFailures[p], 0) << "player " << p << " lost its answer";
    EXPECT_EQ(cut.count("/play/" + std::to_string(p)), 0u) << "player " << p << " was cut";
  }
  ASSERT_FALSE(probes.empty());
  size_t answered = 0;
  for (int status : probes) answered += status == 200;
  EXPECT_GE(answered * 100, probes.size() * 95) << answered << " of " << probes.size() << " probes got 200";
  engine.Stop();
}

INSTANTIATE_TEST_SUITE_P(
    Floods, FairShareTest,
    ::testing::Values(Load{"SlowFlood", 48, 56, 20, 0, 0}, Load{"FastFlood", 48, 56, 60, 0, 0},
                      Load{"FasterFlood", 48, 56, 150, 0, 0},
                      Load{"SteadyReaders", 48, 0, 0, 56, 256 * 1024}),
    [](const ::testing::TestParamInfo<Load>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace haulhost
