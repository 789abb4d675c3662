// held_bodies PORT PID POST_PATH GET_PATH COUNT: COUNT connections to 127.0.0.1:PORT, each
// sending the head of a 1 MiB POST to POST_PATH and 1,000,000 bytes of its body, then nothing
// more. While they hold, a new connection asks for GET_PATH. Prints the resident size of the
// server (process PID) before and while they hold, in KiB, the status of the new request and
// how long its answer's first line took in seconds, and how many of the held connections the
// server ended or refused. Every wait is bounded.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

long ResidentKib(const std::string& pid) {
  std::ifstream status("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

int Connect(uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: held_bodies PORT PID POST_PATH GET_PATH COUNT\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const std::string pid = argv[2];
  const int count = std::atoi(argv[5]);
  const size_t kSent = 1000000;
  const long before = ResidentKib(pid);

  struct Held {
    int fd;
    size_t sent;
  };
  std::vector<Held> held;
  const std::string head = std::string("POST ") + argv[3] +
                           " HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Length: 1048576\r\n\r\n";
  for (int i = 0; i < count; ++i) {
    const int fd = Connect(port);
    if (fd < 0) break;
    if (::send(fd, head.data(), head.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(head.size())) {
      ::close(fd);
      continue;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    held.push_back({fd, 0});
  }
  // The bodies go out side by side until each has its 1,000,000 bytes, or 60 s passed.
  const std::vector<char> bytes(64 * 1024, 'x');
  int ended = 0;
  const auto deadline = Clock::now() + std::chrono::seconds(60);
  for (bool more = true; more && Clock::now() < deadline;) {
    more = false;
    std::vector<pollfd> waits;
    for (auto& h : held) {
      if (h.fd < 0 || h.sent >= kSent) continue;
      const ssize_t n = ::send(h.fd, bytes.data(), std::min(bytes.size(), kSent - h.sent), MSG_NOSIGNAL);
      if (n > 0) {
        h.sent += static_cast<size_t>(n);
      } else if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
        ::close(h.fd);
        h.fd = -1;
        ++ended;
        continue;
      }
      if (h.sent < kSent) {
        more = true;
        waits.push_back({h.fd, POLLOUT, 0});
      }
    }
    if (more) ::poll(waits.data(), waits.size(), 100);
  }
  // A refused one was answered and closed by the server: what it sent is not held.
  for (auto& h : held) {
    if (h.fd < 0) continue;
    char answer[64];
    if (::recv(h.fd, answer, sizeof answer, MSG_DONTWAIT) > 0) ++ended;
  }
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long holding = ResidentKib(pid);

  int status = 0;
  double seconds = -1;
  const auto asked = Clock::now();
  const int fd = Connect(port);
  if (fd >= 0) {
    const std::string get = std::string("GET ") + argv[4] + " HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    ::send(fd, get.data(), get.size(), MSG_NOSIGNAL);
    pollfd wait{fd, POLLIN, 0};
    char line[16] = {};
    if (::poll(&wait, 1, 10000) == 1 && ::recv(fd, line, 12, MSG_WAITALL) == 12) {
      status = std::atoi(line + 9);
      seconds = std::chrono::duration<double>(Clock::now() - asked).count();
    }
    ::close(fd);
  }
  std::printf("%ld %ld %d %.3f %d\n", before, holding, status, seconds, ended);
  for (auto& h : held)
    if (h.fd >= 0) ::close(h.fd);
  return status ? 0 : 1;
}
