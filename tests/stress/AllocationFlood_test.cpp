// haulserv-host with allocations failing at random, of any size on any thread, first in a
// quiet spell after conversions, then under conversions and streams: once they stop failing
// the host still runs, new conversions are answered 200 and a file streams whole.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "tests/stress/StressHarness.h"
#include "tests/support/Sanitized.h"
#include "tests/support/ScopedEnv.h"

// After the platform headers, whose constants its macros would collide with.
#include <fcntl.h>

namespace stress {
namespace {

using namespace std::chrono_literals;

class AllocationFloodTest : public StressTest {};

// The shim's control file: how many allocations in one fails (0: none), and how many failed.
class FloodControl {
 public:
  explicit FloodControl(const std::string& path) : fd_(::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {
    const int32_t zero[2] = {0, 0};
    EXPECT_EQ(::pwrite(fd_, zero, sizeof zero, 0), static_cast<ssize_t>(sizeof zero));
  }
  ~FloodControl() { ::close(fd_); }
  void FailOneIn(int32_t n) { EXPECT_EQ(::pwrite(fd_, &n, sizeof n, 0), static_cast<ssize_t>(sizeof n)); }
  int32_t Failed() const {
    int32_t n = 0;
    return ::pread(fd_, &n, sizeof n, 4) == static_cast<ssize_t>(sizeof n) ? n : -1;
  }

 private:
  int fd_;
};

// A picture whose decoded bitmap (12 MB) is a photo's, its pixel block kept for reuse once
// freed, though its file is small.
std::string Photo(int i) { return FlatPng16(2000 + 8 * static_cast<uint32_t>(i), 1500); }

// The body of a GET, or empty when it did not come whole with a 200.
std::string Fetch(uint16_t port, const std::string& target) {
  RawClient client(port);
  int status = 0;
  int64_t length = -1;
  std::string body;
  if (!client.connected() || !client.Send(Get(target, port)) || !client.ReadHead(&status, &length, &body, 60s) ||
      status != 200 || length < 0 ||
      client.ReadBody(&body, static_cast<size_t>(length), 60s) != RawClient::BodyEnd::kComplete)
    return {};
  return body;
}

TEST_F(AllocationFloodTest, TheHostOutlivesAllocationsFailingAtRandomAndServesAfterwards) {
  if (haulserv::test::kSanitized) GTEST_SKIP() << "the sanitizers own the allocator the shim would replace";
  // Converted before the failures, during them (each once: a kept result would answer a
  // second time), and after them.
  constexpr int kWarmPhotos = 2, kBusyPhotos = 24, kLaterPhotos = 4;
  constexpr int kPhotos = kWarmPhotos + kBusyPhotos + kLaterPhotos;
  for (int i = 0; i < kPhotos; ++i) media().Write("photo" + std::to_string(i) + ".png", Photo(i));
  const std::string song = PatternBytes(6 << 20, 7);
  media().Write("song.mp3", song);
  std::this_thread::sleep_for(150ms);  // past the file system's clock tick: conversions may be kept

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    FloodControl control(media().path() + "/.flood");
    auto host = [&] {
      haulserv::test::ScopedEnv preload("LD_PRELOAD", HAULSERV_FLOOD_SHIM);
      const std::string path = media().path() + "/.flood";
      haulserv::test::ScopedEnv named("HAULSERV_FLOOD_CONTROL", path.c_str());
      return std::make_unique<HostProgram>(media().path());
    }();
    ASSERT_TRUE(host->ready());
    const uint16_t port = host->port();
    std::vector<std::string> warm, busy, later;
    for (int i = 0; i < kPhotos; ++i) {
      const std::string id = "photo" + std::to_string(i) + ".png";
      // A fresh host has none of them converted yet.
      (i < kWarmPhotos ? warm : i < kWarmPhotos + kBusyPhotos ? busy : later)
          .push_back(host->Find(id, {"/t/", "DLNA.ORG_PN=JPEG_SM"}));
    }
    const std::string stream = host->Find("song.mp3", {"/d/"});
    for (const std::string& t : warm) EXPECT_EQ(AskPast503(port, Get(t, port), 60s).status, 200);

    // A quiet spell past the 5 s give-back of kept memory, so that its timer lets go while
    // allocations fail, then load; what is answered meanwhile is not judged.
    // One in 10 fails nearly every conversion; one in 200 lets some through, so that their
    // bitmaps are freed and kept while allocations fail.
    control.FailOneIn(round == 0 ? 10 : 200);
    std::this_thread::sleep_for(5500ms);
    std::atomic<int> asked{0}, converted{0};
    std::atomic<size_t> nextBusy{0};
    RunClients(6, 1000, 3s, [&](int client, int) {
      const bool streams = client % 3 == 2;
      const std::string& target = streams ? stream : busy[nextBusy++ % busy.size()];
      if (Ask(port, Get(target, port), 20s).status == 200 && !streams) ++converted;
      ++asked;
      return std::string();
    });
    control.FailOneIn(0);
    EXPECT_GT(control.Failed(), 0) << "no allocation failed";
    RecordProperty("failed_allocations_round_" + std::to_string(round), control.Failed());
    RecordProperty("converted_while_failing_round_" + std::to_string(round), converted.load());
    EXPECT_GT(asked.load(), 0);
    ASSERT_TRUE(host->Running()) << "the host died under the failing allocations";

    std::map<int, int> statuses;
    for (const std::string& t : later) ++statuses[AskPast503(port, Get(t, port), 60s).status];
    EXPECT_EQ(statuses[200], kLaterPhotos) << "statuses of the new conversions: " << [&] {
      std::string s;
      for (auto [status, n] : statuses) s += " " + std::to_string(status) + ":" + std::to_string(n);
      return s;
    }();
    EXPECT_EQ(Fetch(port, stream) == song, true) << "the file did not stream whole";
    const HostProgram::Ended ended = host->Stop(SIGTERM, 30s);
    EXPECT_TRUE(ended.byItself);
    EXPECT_EQ(ended.exitCode, 0);
  }
}

}  // namespace
}  // namespace stress
