// haulserv-host in a process of its own at two of its edges: under an address-space limit with
// every answer slot held by a client that reads nothing, and ending on SIGTERM while an answer
// decodes a picture that cannot be interrupted.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/stress/StressHarness.h"
#include "tests/support/Eventually.h"
#include "tests/support/JpegTestSupport.h"
#include "tests/support/Sanitized.h"

namespace stress {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using haulserv::test::kSanitized;

class HostProgramTest : public StressTest {};

// Each answer thread once took an allocator arena of its own and its 64 MiB of address space:
// under the limit a few dozen answers took it all, and the conversions asked next failed, as
// bad requests or without an answer. Now the stalled answers give way to them.
TEST_F(HostProgramTest, UnderAnAddressSpaceLimitConversionsAreAnsweredBesideHundredsOfStalledAnswers) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  constexpr int kConversions = 16;
  const std::string big = media().Write("big.mp3", "");
  std::filesystem::resize_file(big, 1ull << 30);  // a hole: no room on the disk
  for (int i = 0; i < kConversions; ++i) {
    jpeg_test::Recipe recipe;
    recipe.width = 1600;
    recipe.height = 1200;
    recipe.pixel = [&](int x, int y, uint8_t* rgb) {
      jpeg_test::Quadrants(recipe.width, recipe.height, (x + 37 * i) % recipe.width, y, rgb);
    };
    const jpeg_test::Bytes photo = jpeg_test::MakeJpeg(recipe);
    media().Write("photo" + std::to_string(i) + ".jpg", std::string(photo.begin(), photo.end()));
  }
  HostProgram host(media().path(), 1200000000);
  ASSERT_TRUE(host.ready());
  const uint16_t port = host.port();
  const std::string bigTarget = host.Find("big.mp3", {"/d/"});
  std::vector<std::string> conversions;
  for (int i = 0; i < kConversions; ++i)
    conversions.push_back(host.Find("photo" + std::to_string(i) + ".jpg", {"/t/", "DLNA.ORG_PN=JPEG_SM"}));

  // More clients that read nothing than there are answer slots.
  auto stalled = Stall(port, bigTarget, 600);
  EXPECT_GT(stalled.size(), 550u);
  for (auto& c : stalled) c->Readable(10s);
  // Stalled long enough to give way, one for each conversion; and one has, for a byte.
  EXPECT_TRUE(AnswersCanGiveWay(port, kConversions + 1, 120s));
  const Answered probe = AskPast503(port, Request("GET", bigTarget, port, "Range: bytes=0-0\r\nConnection: close\r\n"), 60s);
  EXPECT_EQ(probe.status, 206) << Text(probe);

  Waiting asked(port, conversions, 60s);
  const std::vector<int>& statuses = asked.Join();
  EXPECT_TRUE(host.Running()) << Counts(statuses);
  const auto served = std::count(statuses.begin(), statuses.end(), 200);
  const auto busy = std::count(statuses.begin(), statuses.end(), 503);
  EXPECT_GE(served, 12) << Counts(statuses);
  EXPECT_EQ(served + busy, kConversions) << "only 200 and 503, never 400 nor no answer:" << Counts(statuses);

  stalled.clear();
  const HostProgram::Ended ended = host.Stop(SIGTERM, 30s);
  EXPECT_TRUE(ended.byItself);
  EXPECT_EQ(ended.exitCode, 0);
}

// A decode runs on its answer's thread to its end, whatever closes meanwhile. SIGTERM closes
// the connections and then ends the host without waiting for it: the host is gone well
// before that decode could have finished, measured against the same decode just before.
// However fast the machine, the decode is made to outlast the host's second of grace by a
// margin: the host runs on one processor beside busy processes, as many as it takes.
TEST_F(HostProgramTest, SigtermEndsTheHostWithoutWaitingForADecodeThatRuns) {
  // Four times the host's grace for a stop.
  constexpr auto kLongEnough = 4000ms;
  constexpr int kMeasures = 4;
  // 16-bit RGBA at the decode limit: small on disk, seconds to decode.
  const std::string png = FlatPng16(10950, 10950);
  for (int i = 0; i < kMeasures; ++i) media().Write("measured" + std::to_string(i) + ".png", png);
  media().Write("ended.png", png);
  std::this_thread::sleep_for(150ms);
  const int processor = FirstProcessor();
  HostProgram host(media().path(), 0, processor);
  ASSERT_TRUE(host.ready());
  const uint16_t port = host.port();
  const auto target = [&](const std::string& id) { return host.Find(id, {"/t/", "DLNA.ORG_PN=JPEG_LRG"}); };

  // Each try converts a file not converted before (a conversion is kept), with more busy
  // processes when the last was too quick.
  Spinners spinners(processor);
  std::chrono::milliseconds conversion{0};
  for (int i = 0; i < kMeasures && conversion < kLongEnough; ++i) {
    if (i > 0) {
      // A conversion's time grows with the processes that share its processor; a quarter more.
      const int64_t sharing = static_cast<int64_t>(spinners.size()) + 1;
      const int64_t wanted = (kLongEnough.count() * sharing * 5 / 4 + conversion.count() - 1) /
                             std::max<int64_t>(conversion.count(), 1);
      ASSERT_TRUE(spinners.Reach(static_cast<size_t>(std::min<int64_t>(std::max(wanted - 1, sharing), 64))));
    }
    const auto start = Clock::now();
    ASSERT_EQ(Ask(port, Get(target("measured" + std::to_string(i) + ".png"), port), 300s).status, 200);
    conversion = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  }
  RecordProperty("conversion_ms", static_cast<int>(conversion.count()));
  RecordProperty("busy_processes", static_cast<int>(spinners.size()));
  ASSERT_GE(conversion, kLongEnough) << "beside " << spinners.size() << " busy processes";

  // The same conversion of another file: asked, then SIGTERM once it has taken processor
  // time, which an idle host does not.
  const auto idle = ProcessorTime(host.pid());
  const auto asked = Clock::now();
  Waiting running(port, {target("ended.png")}, 300s);
  ASSERT_TRUE(haulserv::test::Eventually([&] { return ProcessorTime(host.pid()) - idle >= 100ms; }, 300s));
  const auto decoding = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - asked);
  const HostProgram::Ended ended = host.Stop(SIGTERM, 300s);
  RecordProperty("sigterm_to_exit_ms", static_cast<int>(ended.took.count()));
  EXPECT_TRUE(ended.byItself);
  EXPECT_EQ(ended.exitCode, 0);
  // Waiting for the decode would have taken about the rest of a conversion.
  const auto rest = conversion - decoding;
  EXPECT_LT(ended.took * 3, rest * 2) << "SIGTERM " << decoding.count() << " ms into the conversion took "
                                      << ended.took.count() << " ms; the conversion alone takes "
                                      << conversion.count() << " ms";
  EXPECT_EQ(running.Join().front(), 0) << "the answer in progress ends with the host";
}

}  // namespace
}  // namespace stress
