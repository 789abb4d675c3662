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
  std::this_thread::sleep_for(2s);  // every stalled answer may give way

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
TEST_F(HostProgramTest, SigtermEndsTheHostWithoutWaitingForADecodeThatRuns) {
  // 16-bit RGBA at the decode limit: small on disk, seconds to decode.
  const std::string png = FlatPng16(10950, 10950);
  media().Write("first.png", png);
  media().Write("second.png", png);
  std::this_thread::sleep_for(150ms);
  HostProgram host(media().path());
  ASSERT_TRUE(host.ready());
  const uint16_t port = host.port();
  const std::string first = host.Find("first.png", {"/t/", "DLNA.ORG_PN=JPEG_LRG"});
  const std::string second = host.Find("second.png", {"/t/", "DLNA.ORG_PN=JPEG_LRG"});

  const auto start = Clock::now();
  ASSERT_EQ(Ask(port, Get(first, port), 300s).status, 200);
  const auto conversion = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
  RecordProperty("conversion_ms", static_cast<int>(conversion.count()));

  // The same conversion of another file: asked, then SIGTERM while it decodes.
  Waiting running(port, {second}, 300s);
  constexpr auto kDecoding = 300ms;
  std::this_thread::sleep_for(kDecoding);
  const HostProgram::Ended ended = host.Stop(SIGTERM, 300s);
  RecordProperty("sigterm_to_exit_ms", static_cast<int>(ended.took.count()));
  EXPECT_TRUE(ended.byItself);
  EXPECT_EQ(ended.exitCode, 0);
  // Waiting for the decode would have taken about the rest of a conversion.
  const auto rest = conversion - kDecoding;
  EXPECT_LT(ended.took * 3, rest * 2) << "SIGTERM " << kDecoding.count() << " ms into the conversion took "
                                      << ended.took.count() << " ms; the conversion alone takes "
                                      << conversion.count() << " ms";
  EXPECT_EQ(running.Join().front(), 0) << "the answer in progress ends with the host";
}

}  // namespace
}  // namespace stress
