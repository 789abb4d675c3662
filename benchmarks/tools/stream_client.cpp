// stream_client PORT PATH CLIENTS SECONDS: CLIENTS connections to 127.0.0.1:PORT, each asking
// for PATH again and again over keep-alive and reading every answer into nothing, for SECONDS.
// Prints the body bytes per second all clients received together, how many answers were
// whole, and the body bytes received. An answer that is no 200 or ends early fails the run.
#include <utility>  // before Asio, which uses std::exchange without including it

#include <atomic>
#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;
using Clock = std::chrono::steady_clock;

std::atomic<uint64_t> g_bytes{0};
std::atomic<uint64_t> g_whole{0};
std::atomic<bool> g_failed{false};

void Client(uint16_t port, std::string path, Clock::time_point deadline) {
  try {
    asio::io_context io;
    tcp::socket s(io);
    s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
    const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
    std::vector<char> sink(256 * 1024);
    std::string head;
    while (Clock::now() < deadline) {
      asio::write(s, asio::buffer(request));
      head.clear();
      size_t end;
      while ((end = head.find("\r\n\r\n")) == std::string::npos) {
        const size_t n = s.read_some(asio::buffer(sink.data(), 4096));
        head.append(sink.data(), n);
      }
      if (head.rfind("HTTP/1.1 200", 0) != 0) throw std::runtime_error(head.substr(0, head.find('\r')));
      const size_t at = head.find("Content-Length: ");
      if (at == std::string::npos) throw std::runtime_error("no Content-Length");
      const uint64_t length = std::strtoull(head.c_str() + at + 16, nullptr, 10);
      uint64_t got = head.size() - (end + 4);
      uint64_t counted = got;
      while (got < length) {
        const size_t n = s.read_some(asio::buffer(sink.data(), std::min<uint64_t>(sink.size(), length - got)));
        got += n;
        counted += n;
        // Counted as it comes, so that the window ends on a whole figure.
        if (counted >= (8u << 20)) {
          g_bytes += counted;
          counted = 0;
        }
        if (Clock::now() >= deadline) break;
      }
      g_bytes += counted;
      if (got == length) ++g_whole;
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "stream_client: %s\n", e.what());
    g_failed = true;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: stream_client PORT PATH CLIENTS SECONDS\n");
    return 2;
  }
  const auto port = static_cast<uint16_t>(std::atoi(argv[1]));
  const int clients = std::atoi(argv[3]);
  const double seconds = std::atof(argv[4]);
  if (clients < 1 || clients > 1024 || seconds <= 0) return 2;
  const auto start = Clock::now();
  const auto deadline = start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
  std::vector<std::thread> threads;
  for (int i = 0; i < clients; ++i) threads.emplace_back(Client, port, std::string(argv[2]), deadline);
  for (auto& t : threads) t.join();
  const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
  if (g_failed) return 1;
  std::printf("%.0f %llu %llu\n", static_cast<double>(g_bytes.load()) / elapsed,
              static_cast<unsigned long long>(g_whole.load()), static_cast<unsigned long long>(g_bytes.load()));
  return 0;
}
