// A client socket bound to a loopback address of the test's choosing, so that the engine
// counts its answers under that address.
#pragma once

#include <arpa/inet.h>
#include <dirent.h>
#include <netinet/in.h>
#include <linux/sockios.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <string>

namespace haulhost {
namespace test {

using namespace std::chrono_literals;

// A plain socket from a loopback address of the test's choosing; a small receive buffer
// makes an answer block as soon as the client stops reading.
class BoundClient {
 public:
  BoundClient(const std::string& from, uint16_t port, int receiveBuffer = 0)
      : fd_(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
    if (fd_ < 0) return;
    if (receiveBuffer) setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    if (inet_pton(AF_INET, from.c_str(), &local.sin_addr) != 1) return;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) return;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(port);
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&to), sizeof to) == 0;
  }
  ~BoundClient() {
    if (fd_ >= 0) close(fd_);
  }
  BoundClient(const BoundClient&) = delete;
  BoundClient& operator=(const BoundClient&) = delete;

  bool connected() const { return connected_; }
  bool Send(const std::string& text) {
    return send(fd_, text.data(), text.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(text.size());
  }
  // Ends what it sends; it still reads.
  void ShutdownSend() { shutdown(fd_, SHUT_WR); }
  // What came within `wait`, appended to received(); -1 once the connection ended.
  ssize_t ReadSome(size_t most, std::chrono::milliseconds wait) {
    pollfd p{fd_, POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(wait.count())) <= 0) return 0;
    std::string chunk(most, '\0');
    const ssize_t n = recv(fd_, chunk.data(), most, 0);
    if (n <= 0) return -1;
    received_.append(chunk.data(), static_cast<size_t>(n));
    return n;
  }
  // The status of the answer's head; 0 when none came within 10 s.
  int Status() {
    const auto until = std::chrono::steady_clock::now() + 10s;
    while (received_.find("\r\n\r\n") == std::string::npos) {
      if (std::chrono::steady_clock::now() >= until || ReadSome(4096, 100ms) < 0) break;
    }
    if (received_.rfind("HTTP/1.1 ", 0) != 0 || received_.find("\r\n\r\n") == std::string::npos) return 0;
    return std::atoi(received_.c_str() + 9);
  }
  // Reads on until the connection ends (true) or `total` bytes have come in all (false), for
  // as long as bytes keep coming: false too after 10 s without any.
  bool ReadOn(size_t total) {
    auto lastByte = std::chrono::steady_clock::now();
    while (received_.size() < total) {
      const ssize_t n = ReadSome(64 * 1024, 100ms);
      if (n < 0) return true;
      if (n > 0)
        lastByte = std::chrono::steady_clock::now();
      else if (std::chrono::steady_clock::now() - lastByte > 10s)
        return false;
    }
    return false;
  }
  const std::string& received() const { return received_; }

  // The engine's end of this connection, in this process; -1 when there is none (yet).
  int ServerSide() const {
    sockaddr_in mine{};
    socklen_t size = sizeof mine;
    if (getsockname(fd_, reinterpret_cast<sockaddr*>(&mine), &size) != 0) return -1;
    DIR* fds = opendir("/proc/self/fd");
    if (!fds) return -1;
    int found = -1;
    while (const dirent* e = readdir(fds)) {
      const int fd = std::atoi(e->d_name);
      sockaddr_in peer{};
      size = sizeof peer;
      if (fd != fd_ && e->d_name[0] != '.' && getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &size) == 0 &&
          size == sizeof peer && peer.sin_family == AF_INET && peer.sin_port == mine.sin_port &&
          peer.sin_addr.s_addr == mine.sin_addr.s_addr) {
        found = fd;
        break;
      }
    }
    closedir(fds);
    return found;
  }
  // Whether the engine's writes to this client are held up: this client's window is shut and
  // bytes wait to go. From then on the engine sees no progress until the client reads.
  bool WritesHeldUp() const {
    const int server = ServerSide();
    int queued = 0, unsent = 0;  // in the send queue; of them, not sent yet
    if (server < 0 || ioctl(server, SIOCOUTQ, &queued) != 0 || ioctl(server, SIOCOUTQNSD, &unsent) != 0) return false;
    return unsent > 0 && queued == unsent;
  }

 private:
  int fd_;
  bool connected_ = false;
  std::string received_;
};

inline std::string Get(const std::string& path) { return "GET " + path + " HTTP/1.1\r\nHost: h\r\n\r\n"; }

}  // namespace test
}  // namespace haulhost
