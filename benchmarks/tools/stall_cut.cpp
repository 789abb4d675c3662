// stall_cut ROUNDS: how soon the HTTP engine cuts an answer whose client takes nothing, with a
// write-stall allowance of one second. Each round, on an engine of its own, a client with a
// 4 KiB receive buffer asks for 16 MiB and never reads, beside one that reads 50 KiB a second.
// Prints one line per round: seconds from the request to the cut of the idle one, and whether
// the reading one kept its answer ("kept" or "cut"). The engine's stall watch ticks every
// tenth of the allowance, so the target is the allowance plus one tick.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <string>
#include <thread>

#include "host/http/HttpEngine.h"

namespace {

using Clock = std::chrono::steady_clock;
using haulhost::HttpEngine;
using haulhost::HttpEngineOptions;
using haulhost::HttpExchange;

int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int buffer = 4096;
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

bool Ask(int fd, const char* path) {
  const std::string request = std::string("GET ") + path + " HTTP/1.1\r\nHost: h\r\n\r\n";
  return ::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size());
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 5;
  const auto allowance = std::chrono::milliseconds(1000);
  const size_t kLarge = 16 * 1024 * 1024;
  const std::string piece(64 * 1024, 'x');
  for (int round = 0; round < rounds; ++round) {
    std::mutex mutex;
    std::map<std::string, Clock::time_point> cut;
    HttpEngineOptions options;
    options.writeStallTimeout = allowance;
    HttpEngine engine(options, [&](const std::shared_ptr<HttpExchange>& x) {
      x->SetContentLength(static_cast<int64_t>(kLarge));
      if (x->Commit(true) != S_OK) return false;
      for (size_t sent = 0; sent < kLarge; sent += piece.size()) {
        size_t written = 0;
        if (x->Write(piece.data(), piece.size(), &written) != S_OK) {
          std::lock_guard lock(mutex);
          cut[x->Path()] = Clock::now();
          return false;
        }
      }
      return true;
    });
    std::string error;
    if (!engine.Start(&error)) {
      std::fprintf(stderr, "stall_cut: %s\n", error.c_str());
      return 1;
    }
    const int idle = Connect(engine.Port()), reader = Connect(engine.Port());
    if (idle < 0 || reader < 0) {
      std::fprintf(stderr, "stall_cut: cannot connect\n");
      return 1;
    }
    const auto asked = Clock::now();
    if (!Ask(idle, "/idle") || !Ask(reader, "/reader")) return 1;
    // The reader takes 50 KiB a second until the idle one is cut, or 30 s have passed.
    size_t taken = 0;
    char chunk[16 * 1024];
    auto idleCut = [&] {
      std::lock_guard lock(mutex);
      return cut.count("/idle") != 0;
    };
    while (!idleCut() && Clock::now() - asked < std::chrono::seconds(30)) {
      const double seconds = std::chrono::duration<double>(Clock::now() - asked).count();
      const size_t due = static_cast<size_t>(seconds * 50 * 1024);
      if (due > taken) {
        pollfd p{reader, POLLIN, 0};
        if (::poll(&p, 1, 10) > 0) {
          const ssize_t n = ::recv(reader, chunk, std::min(sizeof chunk, due - taken), 0);
          if (n <= 0) break;
          taken += static_cast<size_t>(n);
        }
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
    }
    bool readerCut;
    double after;
    {
      std::lock_guard lock(mutex);
      readerCut = cut.count("/reader") != 0;
      after = cut.count("/idle") ? std::chrono::duration<double>(cut["/idle"] - asked).count() : -1;
    }
    ::close(idle);
    ::close(reader);
    engine.Stop();
    std::printf("%.3f %s\n", after, readerCut ? "cut" : "kept");
    std::fflush(stdout);
  }
  return 0;
}
