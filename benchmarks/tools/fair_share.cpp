// fair_share SECONDS: the answer cap (512) under a flood from one address, over 127.0.0.x,
// against an engine in this process. Scenarios, each on an engine of its own, for SECONDS:
//   flood-200, flood-600, flood-1500: 127.0.0.2 opens 700 answers it never reads, then that
//     many new ones a second (its oldest sockets closed after 3 s);
//   steady-600: 127.0.0.2 holds 600 answers read at 256 KB/s each;
//   many-600: 600 addresses (127.0.1.1 on) keep one stalled answer each, renewed at 300 a
//     second (a new request from the address, its previous socket then closed).
// Beside each, seven players on 127.0.0.10-16 read at 4 MB/s and pause 5-8 s every 6-12 s,
// and a probe from 127.0.0.50 asks for a small answer every 200 ms. Prints one line per
// scenario: its name, players cut, probes answered 200, probes asked, and the probes' median
// time to the answer's head in ms. Target: no player cut, 95% of probes 200.
// Then the ties: 127 addresses (127.0.1.1 on) hold 4 stalled answers each and a TV address 4
// streams read at 2 MB/s (its share); ten newcomers of fresh addresses ask for streams they
// read. One line per place of the TV (127.0.0.20, before them; 127.0.3.1, after them): its
// name, the TV's streams cut, the newcomers answered 200, and 10.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "host/http/HttpEngine.h"
#include "tests/host/http/StreamingAnswers.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;
using haulhost::HttpEngine;
using haulhost::HttpEngineOptions;

int Connect(const std::string& from, uint16_t port, int receiveBuffer) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (receiveBuffer) ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  inet_pton(AF_INET, from.c_str(), &local.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Ask(int fd, const std::string& path) {
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n";
  return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
}

// Reads up to `most`, waiting up to `wait`; -1 once the connection ended.
ssize_t ReadSome(int fd, char* into, size_t most, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  if (::poll(&p, 1, static_cast<int>(wait.count())) <= 0) return 0;
  const ssize_t n = ::recv(fd, into, most, 0);
  return n <= 0 ? -1 : n;
}

// The status of the answer's head, or 0.
int Status(int fd) {
  std::string got;
  char chunk[4096];
  const auto until = Clock::now() + 10s;
  while (got.find("\r\n\r\n") == std::string::npos && Clock::now() < until) {
    const ssize_t n = ReadSome(fd, chunk, sizeof chunk, 100ms);
    if (n < 0) break;
    got.append(chunk, static_cast<size_t>(std::max<ssize_t>(n, 0)));
  }
  if (got.rfind("HTTP/1.1 ", 0) != 0) return 0;
  return std::atoi(got.c_str() + 9);
}

struct Scenario {
  const char* name;
  int stalled;
  int floodPerSecond;
  int steadyReaders;
  int addresses = 1;  // flooding, each keeping one stalled answer
};

// The i-th of the many addresses: 127.0.1.1, 127.0.1.2, ... past 127.0.0.x.
std::string ManyAddress(int i) { return "127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250); }

void Run(const Scenario& s, std::chrono::seconds length) {
  auto cuts = std::make_shared<haulhost::test::Cuts>();
  HttpEngineOptions options;
  HttpEngine engine(options, haulhost::test::StreamingAnswers(cuts));
  std::string error;
  if (!engine.Start(&error)) {
    std::fprintf(stderr, "fair_share: %s\n", error.c_str());
    std::exit(1);
  }
  const uint16_t port = engine.Port();
  const std::string flooder = "127.0.0.2";
  std::atomic<bool> done{false};
  std::atomic<bool> counted{false};
  const auto end = Clock::now() + length;

  std::deque<std::pair<Clock::time_point, int>> flood;
  for (int i = 0; i < s.stalled; ++i) {
    const int fd = Connect(flooder, port, 4096);
    if (fd >= 0 && Ask(fd, "/flood/" + std::to_string(i))) flood.emplace_back(Clock::now(), fd);
  }
  // Each of the many addresses keeps one answer, renewed in turn.
  std::vector<int> kept(static_cast<size_t>(s.addresses > 1 ? s.addresses : 0), -1);
  for (size_t i = 0; i < kept.size(); ++i) {
    const int fd = Connect(ManyAddress(static_cast<int>(i)), port, 4096);
    if (fd >= 0 && Ask(fd, "/flood/" + std::to_string(i))) kept[i] = fd;
  }
  std::thread flooding([&] {
    if (!s.floodPerSecond) return;
    if (!kept.empty()) {
      const auto every = std::chrono::microseconds(1000000 / s.floodPerSecond);
      auto next = Clock::now();
      for (size_t i = 0, n = kept.size(); !done; ++i, ++n) {
        const int fd = Connect(ManyAddress(static_cast<int>(i % kept.size())), port, 4096);
        if (fd >= 0 && !Ask(fd, "/flood/" + std::to_string(n))) {
          ::close(fd);
        } else if (fd >= 0) {
          if (kept[i % kept.size()] >= 0) ::close(kept[i % kept.size()]);
          kept[i % kept.size()] = fd;
        }
        next += every;
        std::this_thread::sleep_until(next);
      }
      return;
    }
    const auto every = std::chrono::microseconds(1000000 / s.floodPerSecond);
    auto next = Clock::now();
    for (int i = s.stalled; !done; ++i) {
      const int fd = Connect(flooder, port, 4096);
      if (fd >= 0 && Ask(fd, "/flood/" + std::to_string(i))) flood.emplace_back(Clock::now(), fd);
      while (flood.size() > static_cast<size_t>(s.stalled) && Clock::now() - flood.front().first > 3s) {
        ::close(flood.front().second);
        flood.pop_front();
      }
      next += every;
      std::this_thread::sleep_until(next);
    }
  });
  std::vector<int> steady;
  for (int i = 0; i < s.steadyReaders; ++i) {
    const int fd = Connect(flooder, port, 0);
    if (fd >= 0 && Ask(fd, "/steady/" + std::to_string(i))) steady.push_back(fd);
  }
  std::thread reading([&] {
    std::vector<char> chunk(256 * 1024 / 100);
    while (!done && !steady.empty()) {
      for (int fd : steady) ::recv(fd, chunk.data(), chunk.size(), MSG_DONTWAIT);
      std::this_thread::sleep_for(10ms);
    }
  });
  constexpr int kPlayers = 7;
  std::vector<std::thread> players;
  for (int p = 0; p < kPlayers; ++p) {
    players.emplace_back([&, p] {
      std::mt19937 random(static_cast<unsigned>(p));
      const int fd = Connect("127.0.0." + std::to_string(10 + p), port, 0);
      if (fd < 0 || !Ask(fd, "/play/" + std::to_string(p))) return;
      std::vector<char> chunk(80 * 1024);
      while (Clock::now() < end) {
        const auto playUntil = Clock::now() + std::chrono::milliseconds(6000 + random() % 6000);
        while (Clock::now() < playUntil && Clock::now() < end) {
          if (ReadSome(fd, chunk.data(), chunk.size(), 10ms) < 0) break;  // 4 MB/s at most
          std::this_thread::sleep_for(10ms);
        }
        std::this_thread::sleep_until(std::min(end, Clock::now() + std::chrono::milliseconds(5000 + random() % 3000)));
      }
      // Closed once the cuts are counted: the close itself fails the answer.
      while (!counted) std::this_thread::sleep_for(10ms);
      ::close(fd);
    });
  }
  int asked = 0, answered = 0;
  std::vector<double> waits;
  while (Clock::now() < end) {
    const auto start = Clock::now();
    const int fd = Connect("127.0.0.50", port, 0);
    ++asked;
    if (fd >= 0 && Ask(fd, "/n/4") && Status(fd) == 200) {
      ++answered;
      waits.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    if (fd >= 0) ::close(fd);
    std::this_thread::sleep_until(start + 200ms);
  }
  int playersCut = 0;
  const std::set<std::string> cut = cuts->End();
  for (int p = 0; p < kPlayers; ++p) playersCut += static_cast<int>(cut.count("/play/" + std::to_string(p)));
  counted = true;
  for (auto& t : players) t.join();
  done = true;
  flooding.join();
  reading.join();
  for (auto& f : flood) ::close(f.second);
  for (int fd : kept)
    if (fd >= 0) ::close(fd);
  for (int fd : steady) ::close(fd);
  engine.Stop();
  std::sort(waits.begin(), waits.end());
  std::printf("%s %d %d %d %.1f\n", s.name, playersCut, answered, asked, waits.empty() ? -1.0 : waits[waits.size() / 2]);
  std::fflush(stdout);
}

// Reads each stream at `bytesPerSecond` until `done`; a stream whose connection ended is -1.
void ReadStreams(std::vector<int>& fds, size_t bytesPerSecond, const std::atomic<bool>& done) {
  std::vector<char> chunk(bytesPerSecond / 100);
  while (!done) {
    for (int& fd : fds)
      if (fd >= 0 && ReadSome(fd, chunk.data(), chunk.size(), 0ms) < 0) {
        ::close(fd);
        fd = -1;
      }
    std::this_thread::sleep_for(10ms);
  }
}

void Tie(const char* name, const std::string& tv) {
  auto cuts = std::make_shared<haulhost::test::Cuts>();
  HttpEngineOptions options;
  HttpEngine engine(options, haulhost::test::StreamingAnswers(cuts));
  if (!engine.Start(nullptr)) std::exit(1);
  const uint16_t port = engine.Port();
  std::vector<int> stalled;
  for (int a = 0; a < 127; ++a)
    for (int s = 0; s < 4; ++s) {
      const int fd = Connect(ManyAddress(a), port, 4096);
      if (fd >= 0 && Ask(fd, "/stalled/" + std::to_string(a) + "/" + std::to_string(s))) stalled.push_back(fd);
    }
  std::vector<int> streams;
  for (int s = 0; s < 4; ++s) {
    const int fd = Connect(tv, port, 0);
    if (fd >= 0 && Ask(fd, "/tv/" + std::to_string(s))) streams.push_back(fd);
  }
  std::atomic<bool> done{false};
  std::thread tvReading([&] { ReadStreams(streams, 2000000, done); });
  // The stalled answers have been blocked for more than a second when the newcomers come.
  std::this_thread::sleep_for(3s);
  std::vector<int> newcomers;
  int answered = 0;
  for (int n = 0; n < 10; ++n) {
    const int fd = Connect("127.0.2." + std::to_string(1 + n), port, 0);
    if (fd >= 0 && Ask(fd, "/newcomer/" + std::to_string(n)) && Status(fd) == 200) ++answered;
    newcomers.push_back(fd);
  }
  std::atomic<bool> newcomersDone{false};
  std::thread newcomersReading([&] { ReadStreams(newcomers, 2000000, newcomersDone); });
  std::this_thread::sleep_for(5s);
  int tvCut = 0;
  for (const auto& path : cuts->End()) tvCut += path.rfind("/tv/", 0) == 0;
  done = true;
  newcomersDone = true;
  tvReading.join();
  newcomersReading.join();
  for (int fd : stalled) ::close(fd);
  for (int fd : streams)
    if (fd >= 0) ::close(fd);
  for (int fd : newcomers)
    if (fd >= 0) ::close(fd);
  engine.Stop();
  std::printf("%s %d %d 10\n", name, tvCut, answered);
  std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv) {
  const int seconds = argc > 1 ? std::atoi(argv[1]) : 30;
  const Scenario scenarios[] = {
      {"flood-200", 700, 200, 0}, {"flood-600", 700, 600, 0}, {"flood-1500", 700, 1500, 0}, {"steady-600", 0, 0, 600},
      {"many-600", 0, 300, 0, 600}};
  for (const auto& s : scenarios) Run(s, std::chrono::seconds(std::max(seconds, 5)));
  Tie("tie-tv-first", "127.0.0.20");
  Tie("tie-tv-last", "127.0.3.1");
  return 0;
}
