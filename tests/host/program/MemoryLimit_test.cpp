// haulserv-host loaded with answers, then held to the address space it has: allocations and
// thread starts fail, and the failures end single exchanges with 503 while the process lives
// on and answers again once the load is gone. Not under the sanitizers, whose allocators map
// far more than the host asks for.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "tests/support/Eventually.h"
#include "tests/support/Sanitized.h"
#include "tests/host/HostTestFiles.h"
#include "tests/host/HttpTestClient.h"
#include "tests/host/program/ChildProgram.h"
#include "tests/support/TempRegistry.h"

extern char** environ;

namespace haulhost {
namespace {

using haulserv::test::kSanitized;

using test::HttpTestClient;

// "http://127.0.0.1:PORT/rest" -> "/rest".
std::string Target(const std::string& url) { return url.substr(url.find('/', 7)); }

// The host serving a folder, until the object goes.
class LimitedHost : public test::ServingProgram {
 public:
  explicit LimitedHost(const std::string& folder) : ServingProgram({HAULSERV_HOST_PROGRAM, folder}) {
    for (const auto& line : lines()) urls_.push_back(line.substr(0, line.find('\t')));
  }

  // The first URL that holds every one of the parts.
  std::string Url(std::initializer_list<const char*> parts) const {
    for (const auto& u : urls_) {
      bool all = true;
      for (const char* p : parts) all = all && u.find(p) != std::string::npos;
      if (all) return u;
    }
    return "";
  }
  uint16_t Port() const { return urls_.empty() ? 0 : static_cast<uint16_t>(std::stoi(urls_[0].substr(17))); }

 private:
  std::vector<std::string> urls_;
};

// A client that asks for something and never reads: a small receive buffer, so the answer's
// thread soon blocks.
int StalledClient(uint16_t port, const std::string& request) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  int small = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// The address space a process has mapped (VmSize), in bytes; 0 when it cannot be read.
uint64_t AddressSpaceOf(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmSize:", 0) == 0) return std::stoull(line.substr(7)) * 1024;
  return 0;
}

int StatusOf(uint16_t port, const std::string& target) {
  HttpTestClient client(port);
  if (!client.Send("GET " + target + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")) return 0;
  auto r = client.Read();
  return r ? r->status : 0;
}

TEST(MemoryLimitTest, TheHostOutlivesFailedAllocationsUnderAnAddressSpaceLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers map far more address space than the host asks for";
  haulserv::test::TempRegistry registry;
  test::TempFolder media;
  auto made = test::RunProgram({HAULSERV_SAMPLE_WRITER, media.path()});
  ASSERT_EQ(made.exitCode, 0) << made.err;
  // A long sound whose samples are a hole in the file: it takes no room on the disk.
  test::WavRecipe recipe;
  const int64_t kLong = 256 * 1024 * 1024;
  recipe.declaredData = kLong;
  const std::string wav = media.Write("music/long.wav", test::MakeWav(recipe, 0));
  std::filesystem::resize_file(wav, std::filesystem::file_size(wav) + kLong);

  LimitedHost host(media.path());
  ASSERT_TRUE(host.ready());
  const uint16_t port = host.Port();
  const std::string large = Target(host.Url({"long%2ewav/d/"}));
  const std::string picture = Target(host.Url({"large%2ejpg/t/2"}));
  const std::string tone = Target(host.Url({"tone%2ewav/d/"}));
  // Converted only afterwards, so that no kept result answers for it.
  const std::string later = Target(host.Url({"rotated%2ejpg/t/2"}));
  ASSERT_FALSE(large.empty());
  ASSERT_FALSE(picture.empty());
  ASSERT_FALSE(later.empty());
  ASSERT_FALSE(tone.empty());

  // The load: answers that stall, each holding its thread and its buffers.
  const size_t threads = haulserv::test::ThreadsOf(host.pid());
  std::vector<int> stalled;
  for (int i = 0; i < 300; ++i) {
    const int fd = StalledClient(port, "GET " + large + " HTTP/1.1\r\nHost: h\r\n\r\n");
    if (fd >= 0) stalled.push_back(fd);
  }
  ASSERT_GT(stalled.size(), 250u);
  ASSERT_TRUE(haulserv::test::Eventually(
      [&] { return haulserv::test::ThreadsOf(host.pid()) >= threads + stalled.size(); }))
      << "the host did not take every stalled answer on";
  // Held to what it has now: every new answer thread and every picture's pixels would need
  // room it cannot have.
  const uint64_t loaded = AddressSpaceOf(host.pid());
  ASSERT_GT(loaded, 0u);
  const rlimit limit{loaded, loaded};
  ASSERT_EQ(::prlimit(host.pid(), RLIMIT_AS, &limit, nullptr), 0) << std::strerror(errno);

  // Picture conversions meanwhile, a bounded number: each fails for want of memory or a
  // thread with an answer of its own.
  std::mutex mutex;
  std::map<int, int> statuses;  // 0: no answer
  std::vector<std::thread> converters;
  for (int t = 0; t < 8; ++t) {
    converters.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        const int status = StatusOf(port, picture);
        std::lock_guard lock(mutex);
        ++statuses[status];
      }
    });
  }
  for (auto& t : converters) t.join();
  std::string seen;
  for (auto [status, count] : statuses) seen += " " + std::to_string(status) + ":" + std::to_string(count);
  RecordProperty("statuses_under_the_limit", seen);
  EXPECT_TRUE(host.Running()) << seen;
  EXPECT_GT(statuses[503], 0) << "no shortage:" << seen;
  EXPECT_EQ(statuses[200] + statuses[503], 8 * 20) << "answers other than 200 and 503:" << seen;
  for (int fd : stalled) ::close(fd);
  ASSERT_TRUE(host.Running());

  // Once the load is gone (its answer threads end when they have been idle a while, and
  // their stacks with them), under the same limit, the host converts and streams again.
  // Asked only then: every request would keep idle threads alive.
  EXPECT_TRUE(haulserv::test::Eventually([&] { return haulserv::test::ThreadsOf(host.pid()) <= threads; },
                                         std::chrono::seconds(120)));
  EXPECT_EQ(StatusOf(port, later), 200);
  EXPECT_EQ(StatusOf(port, picture), 200);
  EXPECT_EQ(StatusOf(port, tone), 200);
  EXPECT_TRUE(host.Running());
}

}  // namespace
}  // namespace haulhost
