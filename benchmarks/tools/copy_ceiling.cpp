// copy_ceiling FILE: the most a server that copies a file to its client in 64 KiB pieces
// could reach on this machine. The file is read in pieces of that size and written, piece by
// piece, to one client on 127.0.0.1 that reads it into nothing; no HTTP, no library. Prints
// bytes per second. A server that hands the file to the kernel (sendfile) skips both copies
// and is not bounded by this figure.
#include <utility>  // before Asio, which uses std::exchange without including it

#include <boost/asio.hpp>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <vector>

namespace {

constexpr size_t kPiece = 65536;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: copy_ceiling FILE\n");
    return 2;
  }
  std::FILE* file = std::fopen(argv[1], "rb");
  if (file == nullptr) {
    std::fprintf(stderr, "copy_ceiling: cannot open %s\n", argv[1]);
    return 1;
  }
  // Reads of exactly one piece each, as the server makes them.
  std::setvbuf(file, nullptr, _IONBF, 0);
  namespace asio = boost::asio;
  using tcp = asio::ip::tcp;
  try {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    const uint16_t port = acceptor.local_endpoint().port();
    uint64_t received = 0;
    std::thread client([&] {
      asio::io_context cio;
      tcp::socket s(cio);
      s.connect(tcp::endpoint(asio::ip::make_address("127.0.0.1"), port));
      std::vector<char> sink(1 << 20);
      boost::system::error_code ec;
      for (;;) {
        const size_t n = s.read_some(asio::buffer(sink), ec);
        if (ec) break;
        received += n;
      }
    });
    tcp::socket peer = acceptor.accept();
    std::vector<char> piece(kPiece);
    uint64_t sent = 0;
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
      const size_t n = std::fread(piece.data(), 1, kPiece, file);
      if (n == 0) break;
      asio::write(peer, asio::buffer(piece.data(), n));
      sent += n;
    }
    peer.shutdown(tcp::socket::shutdown_send);
    client.join();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::fclose(file);
    if (received != sent || seconds <= 0) {
      std::fprintf(stderr, "copy_ceiling: the client got %llu of %llu bytes\n",
                   static_cast<unsigned long long>(received), static_cast<unsigned long long>(sent));
      return 1;
    }
    std::printf("%.0f\n", static_cast<double>(sent) / seconds);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "copy_ceiling: %s\n", e.what());
    std::fclose(file);
    return 1;
  }
  return 0;
}
