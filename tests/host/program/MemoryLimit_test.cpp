// haulserv-host under an address-space limit, loaded until allocations and thread starts
// fail: the failures end single exchanges, the process lives on and answers once the load
// is gone. Not under the sanitizers, which reserve more address space than such a limit.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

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

// The host under `prlimit --as`, until the object goes.
class LimitedHost : public test::ServingProgram {
 public:
  LimitedHost(const std::string& folder, const std::string& limit)
      : ServingProgram({"prlimit", "--as=" + limit, HAULSERV_HOST_PROGRAM, folder}) {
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

TEST(MemoryLimitTest, TheHostOutlivesFailedAllocationsUnderAnAddressSpaceLimit) {
  if (kSanitized) GTEST_SKIP() << "the sanitizers reserve more address space than the limit";
  if (!test::RunProgram({"prlimit", "--version"}).started) GTEST_SKIP() << "no prlimit";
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

  LimitedHost host(media.path(), "1200000000");
  ASSERT_TRUE(host.ready());
  const uint16_t port = host.Port();
  const std::string large = Target(host.Url({"long%2ewav/d/"}));
  const std::string picture = Target(host.Url({"large%2ejpg/t/2"}));
  const std::string tone = Target(host.Url({"tone%2ewav/d/"}));
  ASSERT_FALSE(large.empty());
  ASSERT_FALSE(picture.empty());
  ASSERT_FALSE(tone.empty());

  std::vector<int> stalled;
  for (int i = 0; i < 600; ++i) {
    const int fd = StalledClient(port, "GET " + large + " HTTP/1.1\r\nHost: h\r\n\r\n");
    if (fd >= 0) stalled.push_back(fd);
  }
  EXPECT_GT(stalled.size(), 500u);
  // Picture conversions meanwhile, bounded in time and count: some fail for want of memory
  // or threads, each with an answer of its own.
  std::mutex mutex;
  std::map<int, int> statuses;  // 0: no answer
  std::vector<std::thread> converters;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(6);
  for (int t = 0; t < 16; ++t) {
    converters.emplace_back([&] {
      for (int i = 0; i < 400 && std::chrono::steady_clock::now() < until; ++i) {
        HttpTestClient client(port);
        int status = 0;
        if (client.Send("GET " + picture + " HTTP/1.1\r\nHost: h\r\nConnection: close\r\n\r\n")) {
          auto r = client.Read();
          status = r ? r->status : 0;
        }
        std::lock_guard lock(mutex);
        ++statuses[status];
      }
    });
  }
  for (auto& t : converters) t.join();
  std::string seen;
  for (auto [status, count] : statuses) seen += " " + std::to_string(status) + ":" + std::to_string(count);
  EXPECT_TRUE(host.Running()) << seen;
  // The limit was reached: not every conversion succeeded.
  EXPECT_FALSE(statuses.size() == 1 && statuses.count(200)) << seen;
  for (int fd : stalled) ::close(fd);
  ASSERT_TRUE(host.Running());

  // Once the load is gone, and its idle answer threads with it, the host answers in full.
  std::optional<test::HttpTestResponse> answer;
  for (int i = 0; i < 60; ++i) {
    HttpTestClient client(port);
    if (client.Send("GET " + tone + " HTTP/1.1\r\nHost: h\r\n\r\n")) answer = client.Read();
    if (answer && answer->status == 200) break;
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(host.Running());
}

}  // namespace
}  // namespace haulhost
