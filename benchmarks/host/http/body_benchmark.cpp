// The direct path's HTTP side: a body written in the library's 64 KiB pieces through the
// exchange, read by one client over 127.0.0.1 as fast as it can.
#include <benchmark/benchmark.h>

#include <boost/asio.hpp>
#include <cstdint>
#include <string>
#include <vector>

#include "host/http/HttpEngine.h"

namespace {

using boost::asio::ip::tcp;

constexpr int64_t kBodyBytes = int64_t{256} << 20;

void BM_LengthBodyOneClient(benchmark::State& state) {
  const size_t piece = static_cast<size_t>(state.range(0));
  const std::vector<char> bytes(piece, 'x');
  haulhost::HttpEngine engine({}, [&](const std::shared_ptr<haulhost::HttpExchange>& exchange) {
    exchange->SetContentLength(kBodyBytes);
    if (FAILED(exchange->Commit(true))) return false;
    for (int64_t sent = 0; sent < kBodyBytes;) {
      size_t written = 0;
      if (FAILED(exchange->Write(bytes.data(), piece, &written)) || written == 0) return false;
      sent += static_cast<int64_t>(written);
    }
    return true;
  });
  std::string error;
  if (!engine.Start(&error)) {
    state.SkipWithError(error.c_str());
    return;
  }
  boost::asio::io_context io;
  tcp::socket socket(io);
  socket.connect({boost::asio::ip::make_address("127.0.0.1"), engine.Port()});
  std::vector<char> buffer(1 << 20);
  const std::string request = "GET /file HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  for (auto _ : state) {
    boost::asio::write(socket, boost::asio::buffer(request));
    // The head, then exactly the body; the answer's head is short and ends the first read.
    std::string head;
    int64_t body = 0;
    while (head.find("\r\n\r\n") == std::string::npos) {
      const size_t n = socket.read_some(boost::asio::buffer(buffer));
      head.append(buffer.data(), n);
    }
    body = static_cast<int64_t>(head.size() - (head.find("\r\n\r\n") + 4));
    while (body < kBodyBytes) body += static_cast<int64_t>(socket.read_some(boost::asio::buffer(buffer)));
  }
  state.SetBytesProcessed(state.iterations() * kBodyBytes);
  socket.close();
  engine.Stop();
}
BENCHMARK(BM_LengthBodyOneClient)->Arg(64 << 10)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
