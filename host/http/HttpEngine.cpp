#include "host/http/HttpEngine.h"

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <future>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "host/http/Connection.h"
#include "host/http/HttpEngineImpl.h"
#include "host/http/HttpFaults.h"
#include "host/http/WriteWatch.h"

namespace haulhost {

void HttpEngine::Impl::WatchStalls() {
  const auto allowance = std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.writeStallTimeout);
  // A tenth of the allowance, within 10 ms and a second: a stall ends close to its time.
  auto tick = std::clamp<std::chrono::steady_clock::duration>(allowance / 10, std::chrono::milliseconds(10),
                                                               std::chrono::seconds(1));
  stallTimer->expires_after(tick);
  stallTimer->async_wait([this, allowance](beast::error_code ec) {
    if (ec || Stopping()) return;
    std::vector<std::shared_ptr<Connection>> live;
    {
      std::lock_guard lock(mutex);
      live.reserve(connections.size());
      for (auto& weak : connections)
        if (auto c = weak.lock()) live.push_back(std::move(c));
    }
    const int64_t now = SteadyNow();
    for (auto& c : live) c->CheckStall(now, allowance.count());
    live.clear();
    WatchStalls();
  });
}

// Every answer slot is taken: ends the answer whose client has taken nothing for longest,
// at least kGiveWayAfter, and closes its connection; its slot is free once its thread returns.
bool HttpEngine::Impl::GiveWay() {
  std::vector<std::shared_ptr<Connection>> live;
  {
    std::lock_guard lock(mutex);
    live.reserve(connections.size());
    for (auto& weak : connections)
      if (auto c = weak.lock()) live.push_back(std::move(c));
  }
  std::vector<std::pair<std::shared_ptr<Connection>, WriteWatch::Blocked>> blocked;
  for (auto& c : live)
    if (auto write = c->CurrentWrite()) blocked.emplace_back(std::move(c), *write);
  live.clear();
  std::sort(blocked.begin(), blocked.end(), [](const auto& a, const auto& b) { return a.second.since < b.second.since; });
  const int64_t now = SteadyNow();
  const int64_t notAfter =
      now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(kGiveWayAfter).count();
  for (auto& [c, write] : blocked) {
    if (write.since > notAfter) break;
    if (c->EndIfBlocked(write.write, now, notAfter)) return true;
  }
  return false;
}

void HttpEngine::Impl::Accept() {
  if (Full()) {
    // Once a new connection waits in the listen backlog, the longest-idle one makes room for
    // it; while none is idle, it waits there until one ends.
    acceptor->async_wait(tcp::acceptor::wait_read, [this](beast::error_code ec) {
      if (ec == asio::error::operation_aborted || Stopping()) return;
      acceptWaits = true;
      if (!Full() && acceptWaits.exchange(false)) {
        AcceptNext();
        return;
      }
      CloseLongestIdle();
    });
    return;
  }
  acceptor->async_accept(asio::make_strand(ioc), [this](beast::error_code ec, tcp::socket socket) {
    if (ec == asio::error::operation_aborted || Stopping()) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      retryTimer->expires_after(std::chrono::milliseconds(50));
      retryTimer->async_wait([this](beast::error_code) {
        if (!Stopping()) AcceptNext();
      });
      return;
    }
    try {
      MaybeFailAllocation(HttpFault::connection);
      auto connection = std::make_shared<Connection>(*this, std::move(socket));
      {
        std::lock_guard lock(mutex);
        std::erase_if(connections, [](const std::weak_ptr<Connection>& c) { return c.expired(); });
        connections.push_back(connection);
      }
      connection->Start();
    } catch (...) {
      // Out of memory: this connection closes with its socket; the next ones are taken.
    }
    AcceptNext();
  });
}

void HttpEngine::Impl::CloseLongestIdle() {
  std::shared_ptr<Connection> oldest;
  int64_t since = 0;
  {
    std::lock_guard lock(mutex);
    for (auto& weak : connections) {
      auto c = weak.lock();
      const int64_t idle = c ? c->IdleSince() : 0;
      if (idle && (!oldest || idle < since)) {
        oldest = std::move(c);
        since = idle;
      }
    }
  }
  if (oldest) oldest->CloseIfIdle();
}

void HttpEngine::Impl::ConnectionEnded() {
  if (ending.load()) return;
  openConnections.fetch_sub(1, std::memory_order_relaxed);
  WakeAcceptor();
}

// Also when a connection chosen to make room turned out busy: the acceptor looks again.
void HttpEngine::Impl::WakeAcceptor() {
  if (ending.load()) return;
  if (acceptWaits.exchange(false)) {
    try {
      asio::post(*acceptStrand, [this] {
        if (!Stopping()) AcceptNext();
      });
    } catch (...) {
      acceptWaits = true;
    }
  }
}

void HttpEngine::Impl::AcceptNext() {
  try {
    Accept();
  } catch (...) {
    try {
      retryTimer->expires_after(std::chrono::milliseconds(50));
      retryTimer->async_wait([this](beast::error_code) {
        if (!Stopping()) AcceptNext();
      });
    } catch (...) {
    }
  }
}

void HttpEngine::Impl::RunIo() {
  // A handler that throws (out of memory) takes its connection with it, as the last
  // reference goes; the thread runs on for the others.
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (...) {
    }
  }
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
  e.stallTimer.emplace(*e.acceptStrand);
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
  asio::dispatch(*e.acceptStrand, [&e] {
    e.Accept();
    e.WatchStalls();
  });
  unsigned n = e.options.ioThreads ? e.options.ioThreads : 1;
  for (unsigned i = 0; i < n; ++i) e.ioThreads.emplace_back([&e] { e.RunIo(); });
  return true;
}

void HttpEngine::Stop() {
  Impl& e = *impl_;
  std::vector<std::weak_ptr<Connection>> connections;
  {
    std::lock_guard lock(e.mutex);
    if (!e.started || e.stopped) return;
    e.ending = true;
    e.stopping = true;
    e.stopped = true;
    connections.swap(e.connections);
  }
  std::promise<void> closed;
  asio::post(*e.acceptStrand, [&e, &closed] {
    beast::error_code ec;
    e.acceptor->close(ec);
    e.retryTimer->cancel();
    e.stallTimer->cancel();
    closed.set_value();
  });
  closed.get_future().wait();
  for (auto& weak : connections)
    if (auto c = weak.lock()) c->Abort();
  // Running handlers see their writes fail and return.
  e.pool.Stop();
  e.work.reset();
  e.ioc.stop();
  for (auto& t : e.ioThreads) t.join();
  e.ioThreads.clear();
}

uint16_t HttpEngine::Port() const { return impl_->port; }

std::string HttpEngine::BaseUrl() const { return impl_->baseUrl; }

}  // namespace haulhost
