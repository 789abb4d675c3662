// The server's bounds where they meet, under load: stalled answers holding every answer slot,
// picture conversions waiting for the conversion budget, bodies that stop half way, idle
// connections up to the connection bound, a shutdown with all of it in flight, and the host
// under an address-space limit. Whatever is held gives way to a new request; whatever waits
// ends at shutdown; a failure ends one exchange, never the process. Every run is bounded in
// time and count.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "tests/support/Eventually.h"
#include "tests/support/Sanitized.h"
#include "tests/stress/StressHarness.h"
#include "tests/support/JpegTestSupport.h"

namespace stress {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using haulserv::test::Eventually;
using haulserv::test::kSanitized;
using haulserv::test::ThreadsOf;

// How long SIGTERM may take to end the host before it counts as hung: many times what it
// takes (the figure itself is measured by scripts/bench.sh).
constexpr auto kSigtermWait = kSanitized ? 60s : 20s;
// How long a request may wait behind thousands of connections the host has yet to take.
constexpr auto kBehindConnections = kSanitized ? 120s : 60s;
// How long a conversion of a picture of the decode limit's order may take alone, many times
// what it takes; the thread sanitizer makes it some ten times slower (18 s on a busy machine).
constexpr auto kLargeConversion = haulserv::test::kThreadSanitized ? 120s : 20s;

class BoundsTogether : public StressTest {
 protected:
  void SetUp() override {
    StressTest::SetUp();
    small_ = PatternBytes(40 * 1024, 2);
    media().Write("small.mp3", small_);
    // A large answer whose bytes are a hole in the file: it takes no room on the disk.
    const std::string big = media().Write("big.mp3", "");
    std::filesystem::resize_file(big, 1ull << 30);
  }

  // Pictures that each need more than half the conversion budget: they convert one at a time
  // and the rest wait for the budget.
  void WriteLargePictures(int count) {
    const std::string png = FlatPng16(6000, 6000);
    for (int i = 0; i < count; ++i) media().Write("large/" + std::to_string(i) + ".png", png);
    // Settled files: their conversions are kept.
    std::this_thread::sleep_for(150ms);
  }

  std::string small_;
};

// Every answer slot held by a stalled client, conversions waiting for the budget, bodies half
// sent and idle connections: a new request still gets its answer once a stalled answer gives
// way, and SIGTERM ends the host with everything in flight.
TEST_F(BoundsTogether, NewRequestsAreAnsweredAndSigtermEndsTheHostWithEveryBoundHeld) {
  constexpr int kPictures = 12;
  WriteLargePictures(kPictures);
  HostProgram host(media().path());
  ASSERT_TRUE(host.ready());
  const uint16_t port = host.port();
  const std::string small = host.Find("small.mp3", {"/d/"});
  const std::string big = host.Find("big.mp3", {"/d/"});
  std::vector<std::string> pictures;
  for (int i = 0; i < kPictures; ++i)
    pictures.push_back(host.Find("large/" + std::to_string(i) + ".png", {"/t/", "DLNA.ORG_PN=JPEG_SM"}));
  pictures.push_back(pictures.front());  // waits for the same conversion

  const size_t threads = ThreadsOf(host.pid());
  Waiting conversions(port, pictures, 120s);
  // The conversions reach their waits: the host took each on an answer thread of its own.
  EXPECT_TRUE(Eventually([&] { return ThreadsOf(host.pid()) >= threads + pictures.size(); }))
      << ThreadsOf(host.pid()) - threads << " answer threads for " << pictures.size() << " conversions";
  // More stalled clients than answer slots: the last are refused at once, none blocked long yet.
  auto stalled = Stall(port, big, 520);
  EXPECT_GT(stalled.size(), 500u);
  std::vector<std::unique_ptr<RawClient>> halfSent, idle;
  for (int i = 0; i < 20; ++i) {
    halfSent.push_back(std::make_unique<RawClient>(port));
    EXPECT_TRUE(halfSent.back()->Send(HalfBody(small, port, 1000000, 500000)));
  }
  for (int i = 0; i < 100; ++i) idle.push_back(std::make_unique<RawClient>(port));
  // Every stalled answer has begun, and its write has been blocked at least a second, as long
  // as an answer must have been blocked to give way.
  for (auto& c : stalled) EXPECT_TRUE(c->Readable(30s));
  EXPECT_TRUE(AnswersCanGiveWay(port, 5, 120s));

  for (int i = 0; i < 5; ++i) {
    const Answered a = AskPast503(port, Get(small, port), 30s);
    EXPECT_EQ(a.status, 200) << i << ": " << Text(a);
  }
  EXPECT_TRUE(host.Running());

  const HostProgram::Ended ended = host.Stop(SIGTERM, kSigtermWait);
  RecordProperty("sigterm_to_exit_ms", static_cast<int>(ended.took.count()));
  EXPECT_TRUE(ended.byItself) << "still running " << kSigtermWait.count() << " s after SIGTERM";
  EXPECT_EQ(ended.exitCode, 0);
  // Each conversion was answered or refused, or its connection ended with the host; those
  // still waiting at SIGTERM were refused or cut off, not served out. Whether a refusal's 400
  // goes out before the connections close is a race the shutdown does not wait on.
  const std::vector<int>& statuses = conversions.Join();
  for (int s : statuses) EXPECT_TRUE(s == 0 || s == 200 || s == 400) << Counts(statuses);
  EXPECT_LT(std::count(statuses.begin(), statuses.end(), 200), std::ssize(statuses)) << Counts(statuses);
}

// The bound on buffered bodies and the bound on open connections, beside stalled answers: none
// starves the others. Bodies past the bound are refused at once; idle connections past the
// connection bound give way, longest idle first; a new small request is answered; and what a
// body held is given back when its client goes.
TEST_F(BoundsTogether, TheBodyAndConnectionBoundsBesideStalledAnswersStillAnswerANewRequest) {
  HostProgram host(media().path());
  ASSERT_TRUE(host.ready());
  const uint16_t port = host.port();
  const std::string small = host.Find("small.mp3", {"/d/"});
  const std::string big = host.Find("big.mp3", {"/d/"});

  auto stalled = Stall(port, big, 40);
  EXPECT_EQ(stalled.size(), 40u);
  // 64 MiB of bodies at most, of 1,000,000 bytes each: 67 are held, the rest refused.
  constexpr int kBodies = 80;
  std::vector<std::unique_ptr<RawClient>> halfSent;
  for (int i = 0; i < kBodies; ++i) {
    halfSent.push_back(std::make_unique<RawClient>(port));
    EXPECT_TRUE(halfSent.back()->Send(HalfBody(small, port, 1000000, 100000)));
  }
  // The refusals, which come as soon as the host has read their heads; the bodies it holds
  // are never answered, so a pass looks only at the clients that have something to read.
  int refused = 0;
  std::vector<bool> answered(halfSent.size(), false);
  Eventually([&] {
    for (size_t i = 0; i < halfSent.size(); ++i) {
      int status = 0;
      int64_t length = 0;
      std::string body;
      if (answered[i] || !halfSent[i]->Readable(0ms)) continue;
      answered[i] = true;
      if (halfSent[i]->ReadHead(&status, &length, &body, 10s)) {
        EXPECT_EQ(status, 503);
        ++refused;
      }
    }
    return refused >= kBodies - 67;
  });
  EXPECT_GE(refused, kBodies - 67);
  EXPECT_LT(refused, kBodies);

  // Past the connection bound: the first idle connections are closed to make room.
  constexpr int kIdle = 10100;
  std::vector<std::unique_ptr<RawClient>> idle;
  for (int i = 0; i < kIdle; ++i) {
    idle.push_back(std::make_unique<RawClient>(port, 4096));
    if (!idle.back()->connected()) {
      ADD_FAILURE() << "connection " << i << " was not taken";
      break;
    }
  }
  // Behind ten thousand connections the host has still to take, each past the bound.
  const Answered fresh = Ask(port, Get(small, port), kBehindConnections);
  EXPECT_EQ(fresh.status, 200) << Text(fresh);
  EXPECT_TRUE(idle.front()->Ended(kBehindConnections)) << "the longest-idle connection is still open";
  EXPECT_FALSE(idle.back()->Ended(0ms));
  EXPECT_TRUE(host.Running());

  // The bodies' clients go: what they held is given back, and a whole body is taken again.
  for (auto& c : halfSent) c->Close(true);
  Answered posted;
  for (const auto until = Clock::now() + 30s; Clock::now() < until;) {
    posted = Ask(port, Request("POST", small, port, "Content-Length: 1000000\r\nConnection: close\r\n") +
                           std::string(1000000, 'b'),
                 10s);
    if (posted.status != 503) break;
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_NE(posted.status, 503) << Text(posted);
  EXPECT_NE(posted.status, 0) << Text(posted);
  const Answered last = Ask(port, Get(small, port), 10s);
  EXPECT_EQ(last.status, 200) << Text(last);

  // SIGTERM with the connections at their bound, bodies half sent and answers stalled.
  halfSent.clear();
  for (int i = 0; i < kBodies; ++i) {
    halfSent.push_back(std::make_unique<RawClient>(port));
    halfSent.back()->Send(HalfBody(small, port, 1000000, 100000));
  }
  const HostProgram::Ended ended = host.Stop(SIGTERM, kSigtermWait);
  RecordProperty("sigterm_to_exit_ms", static_cast<int>(ended.took.count()));
  EXPECT_TRUE(ended.byItself) << "still running " << kSigtermWait.count() << " s after SIGTERM";
  EXPECT_EQ(ended.exitCode, 0);
}

class ConversionBoundsTogether : public BoundsTogether {};

// A kept result served at once beside a conversion that runs; conversions that wait for the
// budget, which the kept results give way to; and a Deactivate (the host's shutdown) that
// ends the waits. The process's budget is whole again for the next server in the process.
TEST_F(ConversionBoundsTogether, KeptResultsBesideConversionsAndADeactivateThatEndsTheirWaits) {
  constexpr int kPictures = 8;
  WriteLargePictures(kPictures);
  jpeg_test::Recipe recipe;
  recipe.width = 1600;
  recipe.height = 1200;
  recipe.quality = 80;
  recipe.pixel = [&](int x, int y, uint8_t* rgb) { jpeg_test::Quadrants(recipe.width, recipe.height, x, y, rgb); };
  jpeg_test::Bytes photo = jpeg_test::MakeJpeg(recipe);
  media().Write("photo.jpg", std::string(photo.begin(), photo.end()));
  std::this_thread::sleep_for(150ms);
  StartServer();
  const std::string kept = Find("photo.jpg", {"/t/", "DLNA.ORG_PN=JPEG_SM"});
  std::vector<std::string> pictures;
  for (int i = 0; i < kPictures; ++i)
    pictures.push_back(Find("large/" + std::to_string(i) + ".png", {"/t/", "DLNA.ORG_PN=JPEG_SM"}));

  const Answered first = Ask(port(), Get(kept, port()), 10s);
  ASSERT_EQ(first.status, 200) << Text(first);
  // Beside a conversion that runs, with none waiting, a kept result is served at once.
  const auto idle = ProcessorTime(::getpid());
  Waiting running(port(), {pictures.front()}, 30s);
  // Running: the idle server takes no processor time.
  EXPECT_TRUE(Eventually([&] { return ProcessorTime(::getpid()) - idle >= 50ms; }));
  RunResult hits = RunClients(4, 10, 500ms, [&](int, int) -> std::string {
    const Answered a = Ask(port(), Get(kept, port()), 5s);
    return a.status == 200 ? "" : "kept result: " + Text(a);
  });
  EXPECT_TRUE(hits.failures.empty()) << hits.failures.size() << " of " << hits.steps << ": " << hits.failures[0];
  // Then conversions that wait for room: what is kept gives way to them, and the kept
  // picture's requests convert again, in turn.
  std::vector<std::string> waiting(pictures.begin() + 1, pictures.end());
  for (int i = 0; i < 4; ++i) waiting.push_back(kept);
  const size_t threads = ThreadsOf(::getpid());
  Waiting conversions(port(), waiting, 120s);
  // Every request out, and then past a thread for each of their clients a new answer thread
  // (the answer threads that were idle are taken, and a conversion waits), or one answered
  // (they convert one at a time, and the others wait their turn).
  EXPECT_TRUE(Eventually([&] {
    return conversions.sent() == waiting.size() &&
           (ThreadsOf(::getpid()) > threads + waiting.size() || conversions.ended() > 0);
  }));

  const auto start = Clock::now();
  StopServer();
  const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  RecordProperty("shutdown_ms", static_cast<int>(took.count()));
  std::vector<int> statuses = conversions.Join();
  statuses.push_back(running.Join().front());
  for (int s : statuses) EXPECT_TRUE(s == 0 || s == 200 || s == 400) << Counts(statuses);
  // The waits were ended by the shutdown (the stop returned), not served out; a refusal's 400
  // may or may not go out before the connections close.
  EXPECT_LT(std::count(statuses.begin(), statuses.end(), 200), std::ssize(statuses)) << Counts(statuses);

  // Nothing of the ended waits is left in the process's budget: a new server converts at once.
  StartServer();
  const Answered after = Ask(port(), Get(Find("large/1.png", {"/t/", "DLNA.ORG_PN=JPEG_SM"}), port()), 20s);
  EXPECT_EQ(after.status, 200) << Text(after);
  const Answered again = Ask(port(), Get(Find("photo.jpg", {"/t/", "DLNA.ORG_PN=JPEG_SM"}), port()), 10s);
  EXPECT_EQ(again.status, 200) << Text(again);
}

// A client paused on a converted picture holds that picture's bytes, counted in the budget:
// a picture larger than the whole budget, which converts alone, must not wait for that client.
TEST_F(ConversionBoundsTogether, APausedClientOnAConvertedPictureDoesNotHoldUpALargerOne) {
  jpeg_test::Recipe recipe;
  // Larger than JPEG_LRG allows, so that it is converted, not served as it is.
  recipe.width = 5200;
  recipe.height = 3900;
  recipe.quality = 95;
  uint32_t x = 12345;
  recipe.pixel = [&](int, int, uint8_t* rgb) {
    for (int i = 0; i < 3; ++i) {
      x = x * 1664525u + 1013904223u;
      rgb[i] = static_cast<uint8_t>(x >> 24);
    }
  };
  jpeg_test::Bytes noise = jpeg_test::MakeJpeg(recipe);
  media().Write("noise.jpg", std::string(noise.begin(), noise.end()));
  media().Write("whole.png", FlatPng16(8200, 8200));
  std::this_thread::sleep_for(150ms);
  HostProgram host(media().path());
  ASSERT_TRUE(host.ready());
  const uint16_t port = host.port();

  RawClient paused(port, 4096);
  ASSERT_TRUE(paused.Send(Get(host.Find("noise.jpg", {"/t/", "DLNA.ORG_PN=JPEG_LRG"}), port)));
  int status = 0;
  int64_t length = 0;
  std::string body;
  ASSERT_TRUE(paused.ReadHead(&status, &length, &body, 20s));
  ASSERT_EQ(status, 200);
  // More than the socket buffers hold: the answer waits on the paused client.
  ASSERT_GT(length, 6 << 20);
  SendQueues queues(port);
  EXPECT_TRUE(Eventually([&] { return queues.StillFor(100ms) >= 1; }));

  const Answered whole = Ask(port, Get(host.Find("whole.png", {"/t/", "DLNA.ORG_PN=JPEG_SM"}), port), kLargeConversion);
  RecordProperty("large_conversion_ms", static_cast<int>(whole.took.count()));
  EXPECT_EQ(whole.status, 200) << Text(whole);
  const HostProgram::Ended ended = host.Stop(SIGTERM, 10s);
  EXPECT_TRUE(ended.byItself);
}

// The host under an address-space limit with every load above at once: allocations and thread
// starts fail, each failure ends its own exchange, the host lives on, and once the load is
// gone a new request is answered. A failure in the host answers 503 or closes the connection;
// one that the streaming server catches is its refusal, 400.
// Off for now: about one run in a few, a bad_alloc still reaches std::terminate on one of the
// host's threads under this load (not yet found), and the host ends.
TEST_F(BoundsTogether, UnderAnAddressSpaceLimitEveryBoundAtOnceEndsExchangesNotTheHost) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  constexpr int kPictures = 4;
  WriteLargePictures(kPictures);
  HostProgram host(media().path(), 1200000000);
  ASSERT_TRUE(host.ready());
  const uint16_t port = host.port();
  const std::string small = host.Find("small.mp3", {"/d/"});
  const std::string big = host.Find("big.mp3", {"/d/"});
  std::vector<std::string> pictures;
  for (int i = 0; i < kPictures; ++i)
    pictures.push_back(host.Find("large/" + std::to_string(i) + ".png", {"/t/", "DLNA.ORG_PN=JPEG_SM"}));

  auto stalled = Stall(port, big, 300);
  std::vector<std::unique_ptr<RawClient>> halfSent, idle;
  for (int i = 0; i < 80; ++i) {
    halfSent.push_back(std::make_unique<RawClient>(port));
    halfSent.back()->Send(HalfBody(small, port, 1000000, 200000));
  }
  for (int i = 0; i < 2000; ++i) idle.push_back(std::make_unique<RawClient>(port, 4096));
  for (auto& c : stalled) c->Readable(10s);
  EXPECT_TRUE(AnswersCanGiveWay(port, 1, 120s));

  // Conversions and small requests meanwhile, bounded in time and count.
  std::mutex lock;
  std::vector<int> statuses;
  RunResult load = RunClients(12, 40, 6s, [&](int c, int round) -> std::string {
    const std::string& target = c % 3 == 0 ? small : pictures[static_cast<size_t>(c + round) % pictures.size()];
    const Answered a = Ask(port, Get(target, port), 20s);
    std::lock_guard held(lock);
    statuses.push_back(a.status);
    return a.status == 0 || a.status == 200 || a.status == 400 || a.status == 503 ? "" : target + ": " + Text(a);
  });
  EXPECT_TRUE(host.Running()) << Counts(statuses);
  EXPECT_TRUE(load.failures.empty()) << Counts(statuses) << "\n" << load.failures[0];

  stalled.clear();
  halfSent.clear();
  idle.clear();
  Answered after;
  for (const auto until = Clock::now() + 30s; Clock::now() < until && after.status != 200;) {
    after = Ask(port, Get(small, port), 5s);
    if (after.status != 200) std::this_thread::sleep_for(500ms);
  }
  EXPECT_EQ(after.status, 200) << Text(after);
  ASSERT_TRUE(host.Running());
  const HostProgram::Ended ended = host.Stop(SIGTERM, 10s);
  EXPECT_TRUE(ended.byItself);
  EXPECT_EQ(ended.exitCode, 0);
}

// The resident size of a process in bytes, from its status; 0 when it cannot be read.
uint64_t ResidentBytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}

// What a burst of photo conversions leaves behind (freed pixel blocks and file copies kept
// for reuse, kept results, freed heap) goes once the host is idle: its resident size comes
// back near where it was before the burst.
TEST_F(ConversionBoundsTogether, AfterABurstOfPhotosTheIdleHostGivesItsMemoryBack) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers hold freed memory back on purpose";
  constexpr int kPhotos = 12;
  jpeg_test::Recipe recipe;
  recipe.width = 6000;  // 24 MP: a bitmap of 69 MiB, of the size the pool keeps
  recipe.height = 4000;
  recipe.quality = 80;
  recipe.pixel = [&](int x, int y, uint8_t* rgb) { jpeg_test::Quadrants(recipe.width, recipe.height, x, y, rgb); };
  const jpeg_test::Bytes photo = jpeg_test::MakeJpeg(recipe);
  for (int i = 0; i < kPhotos; ++i) media().Write("photos/" + std::to_string(i) + ".jpg", std::string(photo.begin(), photo.end()));
  recipe.width = 1600;
  recipe.height = 1200;
  const jpeg_test::Bytes small = jpeg_test::MakeJpeg(recipe);
  media().Write("photo.jpg", std::string(small.begin(), small.end()));
  std::this_thread::sleep_for(150ms);  // settled: their conversions are kept
  HostProgram host(media().path());
  ASSERT_TRUE(host.ready());
  const uint16_t port = host.port();
  std::vector<std::string> photos;
  for (int i = 0; i < kPhotos; ++i) photos.push_back(host.Find("photos/" + std::to_string(i) + ".jpg", {"/t/", "DLNA.ORG_PN=JPEG_SM"}));
  // One small conversion first, so that what stays for the process's life (libraries, tables,
  // the threads' stacks) is in the figure the burst is measured from.
  ASSERT_EQ(Ask(port, Get(host.Find("photo.jpg", {"/t/", "DLNA.ORG_PN=JPEG_SM"}), port), 20s).status, 200);
  const uint64_t before = ResidentBytes(host.pid());
  ASSERT_GT(before, 0u);

  Waiting burst(port, photos, 120s);
  const std::vector<int>& statuses = burst.Join();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 200), kPhotos) << Counts(statuses);
  const uint64_t after = ResidentBytes(host.pid());

  // The idle time and the results' life are seconds; the deadline is well beyond them.
  constexpr uint64_t kNear = uint64_t{32} << 20;
  const auto idleFrom = Clock::now();
  uint64_t idle = after;
  while (idle > before + kNear && Clock::now() - idleFrom < 60s) {
    std::this_thread::sleep_for(250ms);
    idle = ResidentBytes(host.pid());
  }
  RecordProperty("resident_before_kib", static_cast<int>(before >> 10));
  RecordProperty("resident_after_burst_kib", static_cast<int>(after >> 10));
  RecordProperty("resident_idle_kib", static_cast<int>(idle >> 10));
  RecordProperty("idle_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - idleFrom).count()));
  EXPECT_LE(idle, before + kNear) << "resident " << (before >> 20) << " MiB before the burst, " << (after >> 20)
                                  << " MiB after it, " << (idle >> 20) << " MiB once idle";
  const HostProgram::Ended ended = host.Stop(SIGTERM, 10s);
  EXPECT_TRUE(ended.byItself);
}

}  // namespace
}  // namespace stress
