#include "host/http/HttpEngine.h"

#include <algorithm>
#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/http/HttpRequestReader.h"
#include "host/http/WorkerPool.h"

namespace haulhost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds kLingerTimeout{2000};

std::string EndpointText(const tcp::endpoint& ep) {
  const auto address = ep.address();
  std::string a = address.to_string();
  if (address.is_v6()) a = "[" + a + "]";
  return a + ":" + std::to_string(ep.port());
}

// The engine's own refusals: the request never reaches a handler.
std::string_view SimpleAnswer(int status) {
  switch (status) {
    case 413:
      return "HTTP/1.1 413 Payload Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    case 431:
      return "HTTP/1.1 431 Request Header Fields Too Large\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    case 503:
      return "HTTP/1.1 503 Service Unavailable\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    default:
      return "HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  }
}

// 0: just close; otherwise the status to answer before closing.
int StatusForReadError(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit || ec == http::error::buffer_overflow) return 413;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;
  if (ec.category() == http::make_error_code(http::error::bad_method).category()) return 400;
  return 0;
}

}  // namespace

class Connection;

struct HttpEngine::Impl {
  Impl(HttpEngineOptions o, HttpHandler h)
      : options(std::move(o)), handler(std::move(h)), pool(options.workers) {}

  void Accept();
  bool Stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  HttpEngineOptions options;
  HttpHandler handler;
  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<asio::strand<asio::io_context::executor_type>> acceptStrand;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retryTimer;
  std::vector<std::thread> ioThreads;
  WorkerPool pool;

  std::mutex mutex;
  std::vector<std::weak_ptr<Connection>> connections;
  bool started = false;
  bool stopping = false;
  bool stopped = false;
  uint16_t port = 0;
  std::string baseUrl;
};

class Connection : public std::enable_shared_from_this<Connection>, public HttpSink {
 public:
  Connection(HttpEngine::Impl& engine, tcp::socket socket) : engine_(engine), stream_(std::move(socket)) {
    beast::error_code ec;
    // Direct writes from a worker must never block: a full socket goes to the strand.
    stream_.socket().non_blocking(true, ec);
    auto local = stream_.socket().local_endpoint(ec);
    if (!ec) local_ = EndpointText(local);
    auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = EndpointText(peer);
  }

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHead(); });
  }

  // Closes at once, whatever is in flight.
  void Abort() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
  }

  // On a worker, while no other operation is in flight on the socket. What the socket takes
  // at once is written from here; only a full socket hands the rest to the strand, where
  // the write timeout applies. A body of many pieces then seldom waits for an I/O thread.
  bool Send(std::string_view a, std::string_view b, std::string_view c) override {
    std::array<asio::const_buffer, 3> buffers{
        asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size()), asio::buffer(c.data(), c.size())};
    const size_t total = a.size() + b.size() + c.size();
    size_t done = 0;
    {
      std::lock_guard lock(socketMutex_);
      if (closed_) return false;
      while (done < total) {
        beast::error_code ec;
        const size_t n = stream_.socket().write_some(Rest(buffers, done), ec);
        done += n;
        if (ec == asio::error::would_block || ec == asio::error::try_again) break;
        if (ec) return false;
      }
    }
    if (done == total) return true;
    auto rest = Rest(buffers, done);
    return !Wait([&](auto finished) { asio::async_write(stream_, rest, finished); });
  }

 private:
  void ReadHead() {
    if (closed_) return;
    parser_.emplace();
    LimitRequestParser(*parser_, engine_.options);
    stream_.expires_after(engine_.options.idleTimeout);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
  }

  void OnHead(beast::error_code ec) {
    int status = 0;
    if (ec) {
      status = StatusForReadError(ec);
      if (status == 0) {
        CloseNow();
        return;
      }
    }
    auto self = shared_from_this();
    if (!engine_.pool.Post([self, status] { self->Serve(status); })) CloseNow();
  }

  // On a worker.
  void Serve(int headStatus) {
    if (engine_.Stopping()) {
      Abort();
      return;
    }
    if (headStatus) {
      Refuse(headStatus);
      return;
    }
    if (!parser_->is_done()) {
      beast::error_code ec = ReadBody();
      if (ec) {
        int status = StatusForReadError(ec);
        if (status)
          Refuse(status);
        else
          Abort();
        return;
      }
    }

    HttpRequestData request = TakeRequest(*parser_);
    request.localEndpoint = local_;
    request.peerEndpoint = peer_;
    parser_.reset();

    auto exchange = std::make_shared<HttpExchange>(std::move(request), this);
    bool succeeded = false;
    try {
      succeeded = engine_.handler(exchange);
    } catch (...) {
      succeeded = false;
    }
    const bool keep = exchange->Finish(succeeded);
    auto self = shared_from_this();
    if (keep && !engine_.Stopping())
      asio::post(stream_.get_executor(), [self] { self->ReadHead(); });
    else if (keep)
      Abort();
    else
      asio::post(stream_.get_executor(), [self] { self->CloseGracefully(); });
  }

  beast::error_code ReadBody() {
    return Wait([&](auto done) { http::async_read(stream_, buffer_, *parser_, done); });
  }

  // On a worker: starts one operation on the strand, bounded by the I/O timeout, and waits
  // for it. The I/O threads never block, so they always get to finish it.
  template <class Start>
  beast::error_code Wait(Start start) {
    std::promise<beast::error_code> done;
    auto result = done.get_future();
    asio::post(stream_.get_executor(), [&, self = shared_from_this()] {
      if (closed_) {
        done.set_value(asio::error::not_connected);
        return;
      }
      stream_.expires_after(engine_.options.ioTimeout);
      start([&done](beast::error_code ec, size_t) { done.set_value(ec); });
    });
    return result.get();
  }

  void Refuse(int status) {
    Send(SimpleAnswer(status), {}, {});
    auto self = shared_from_this();
    asio::post(stream_.get_executor(), [self] { self->CloseGracefully(); });
  }

  // Sends what is written, then waits a little for the client to close, so that unread
  // request bytes do not make the system reset the connection under the answer.
  void CloseGracefully() {
    if (closed_) return;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    if (ec) {
      CloseNow();
      return;
    }
    stream_.expires_after(kLingerTimeout);
    Drain();
  }

  void Drain() {
    stream_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->closed_)
        self->CloseNow();
      else
        self->Drain();
    });
  }

  void CloseNow() {
    if (closed_) return;
    std::lock_guard lock(socketMutex_);
    closed_ = true;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
    stream_.close();
  }

  // The buffers less their first `skip` bytes.
  static std::array<asio::const_buffer, 3> Rest(const std::array<asio::const_buffer, 3>& buffers, size_t skip) {
    std::array<asio::const_buffer, 3> rest = buffers;
    for (auto& b : rest) {
      const size_t n = std::min(skip, b.size());
      b += n;
      skip -= n;
    }
    return rest;
  }

  HttpEngine::Impl& engine_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<HttpRequestParser> parser_;
  std::array<char, 4096> drain_{};
  std::string local_;
  std::string peer_;
  // Set on the strand, under socketMutex_, which also guards a worker's direct writes
  // against a close from the strand.
  bool closed_ = false;
  std::mutex socketMutex_;
};

void HttpEngine::Impl::Accept() {
  acceptor->async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || Stopping()) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      retryTimer->expires_after(std::chrono::milliseconds(50));
      retryTimer->async_wait([this](beast::error_code) {
        if (!Stopping()) Accept();
      });
      return;
    }
    auto connection = std::make_shared<Connection>(*this, std::move(socket));
    {
      std::lock_guard lock(mutex);
      std::erase_if(connections, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
      connections.push_back(connection);
    }
    connection->Start();
    Accept();
  });
}

HttpEngine::HttpEngine(HttpEngineOptions options, HttpHandler handler)
    : impl_(std::make_unique<Impl>(std::move(options), std::move(handler))) {}

HttpEngine::~HttpEngine() { Stop(); }

bool HttpEngine::Start(std::string* error) {
  Impl& e = *impl_;
  {
    std::lock_guard lock(e.mutex);
    if (e.started) {
      if (error) *error = "already started";
      return false;
    }
  }
  beast::error_code ec;
  auto address = asio::ip::make_address(e.options.address, ec);
  if (ec) {
    if (error) *error = "not an IP address: " + e.options.address;
    return false;
  }
  e.acceptStrand.emplace(asio::make_strand(e.ioc));
  e.acceptor.emplace(*e.acceptStrand);
  e.retryTimer.emplace(*e.acceptStrand);
  tcp::endpoint endpoint(address, e.options.port);
  e.acceptor->open(endpoint.protocol(), ec);
  if (!ec) e.acceptor->set_option(asio::socket_base::reuse_address(true), ec);
  if (!ec) e.acceptor->bind(endpoint, ec);
  if (!ec) e.acceptor->listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    if (error) *error = "cannot listen on " + EndpointText(endpoint) + ": " + ec.message();
    e.acceptor.reset();
    return false;
  }
  auto bound = e.acceptor->local_endpoint(ec);
  e.port = bound.port();
  e.baseUrl = "http://" + EndpointText(bound) + "/";
  e.work.emplace(e.ioc.get_executor());
  {
    std::lock_guard lock(e.mutex);
    e.started = true;
  }
  asio::dispatch(*e.acceptStrand, [&e] { e.Accept(); });
  unsigned n = e.options.ioThreads ? e.options.ioThreads : 1;
  for (unsigned i = 0; i < n; ++i) e.ioThreads.emplace_back([&e] { e.ioc.run(); });
  return true;
}

void HttpEngine::Stop() {
  Impl& e = *impl_;
  std::vector<std::weak_ptr<Connection>> connections;
  {
    std::lock_guard lock(e.mutex);
    if (!e.started || e.stopped) return;
    e.stopping = true;
    e.stopped = true;
    connections.swap(e.connections);
  }
  std::promise<void> closed;
  asio::post(*e.acceptStrand, [&e, &closed] {
    beast::error_code ec;
    e.acceptor->close(ec);
    e.retryTimer->cancel();
    closed.set_value();
  });
  closed.get_future().wait();
  for (auto& weak : connections)
    if (auto c = weak.lock()) c->Abort();
  // Running handlers see their writes fail and return; queued requests are dropped.
  e.pool.Stop();
  e.work.reset();
  e.ioc.stop();
  for (auto& t : e.ioThreads) t.join();
  e.ioThreads.clear();
}

uint16_t HttpEngine::Port() const { return impl_->port; }

std::string HttpEngine::BaseUrl() const { return impl_->baseUrl; }

}  // namespace haulhost
