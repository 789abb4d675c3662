// copy_server FOLDER: the bench's reference for streaming. A bare HTTP/1.1 server, one thread
// per client, that answers "GET /NAME" with the file FOLDER/NAME copied in 64 KiB pieces: one
// read of the file and one blocking write to the socket per piece, nothing else. What a
// server that copies a file in the library's pieces could reach on this machine. Listens on
// 127.0.0.1 and prints "port N" once ready; keep-alive; anything else is answered 404.
#include <utility>  // before Asio, which uses std::exchange without including it

#include <boost/asio.hpp>
#include <cstdint>
#include <cstdio>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

constexpr size_t kPiece = 65536;

// Serves one connection until the client leaves.
void Serve(tcp::socket socket, std::string folder) {
  std::string pending;
  std::vector<char> piece(kPiece);
  boost::system::error_code ec;
  for (;;) {
    size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      char in[4096];
      const size_t n = socket.read_some(asio::buffer(in), ec);
      if (ec) return;
      pending.append(in, n);
      if (pending.size() > 65536) return;
    }
    const std::string head = pending.substr(0, end);
    pending.erase(0, end + 4);
    std::string name;
    if (head.rfind("GET /", 0) == 0) name = head.substr(5, head.find(' ', 5) - 5);
    std::FILE* file = nullptr;
    if (!name.empty() && name.find("..") == std::string::npos && name.find('/') == std::string::npos)
      file = std::fopen((folder + "/" + name).c_str(), "rb");
    if (file == nullptr) {
      asio::write(socket, asio::buffer(std::string("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n")), ec);
      if (ec) return;
      continue;
    }
    // Reads of exactly one piece each, straight from the file.
    std::setvbuf(file, nullptr, _IONBF, 0);
    std::fseek(file, 0, SEEK_END);
    const long size = std::ftell(file);
    std::fseek(file, 0, SEEK_SET);
    const std::string answer = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(size) + "\r\n\r\n";
    asio::write(socket, asio::buffer(answer), ec);
    for (long sent = 0; !ec && sent < size;) {
      const size_t n = std::fread(piece.data(), 1, kPiece, file);
      if (n == 0) break;
      asio::write(socket, asio::buffer(piece.data(), n), ec);
      sent += static_cast<long>(n);
    }
    std::fclose(file);
    if (ec) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: copy_server FOLDER\n");
    return 2;
  }
  try {
    asio::io_context io;
    tcp::acceptor acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    std::cout << "port " << acceptor.local_endpoint().port() << std::endl;
    for (;;) {
      tcp::socket socket = acceptor.accept();
      std::thread(Serve, std::move(socket), std::string(argv[1])).detach();
    }
  } catch (const std::exception& e) {
    std::fprintf(stderr, "copy_server: %s\n", e.what());
    return 1;
  }
}
