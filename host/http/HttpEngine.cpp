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
#include "host/http/WriteWatch.h"

namespace haulhost {

std::vector<std::shared_ptr<Connection>> HttpEngine::Impl::LiveConnections() {
  std::vector<std::shared_ptr<Connection>> live;
  std::lock_guard lock(mutex);
  live.reserve(connections.size());
  for (auto& weak : connections)
    if (auto c = weak.lock()) live.push_back(std::move(c));
  return live;
}

void HttpEngine::Impl::WatchStalls() {
  if (watchArmed.load()) return;
  const auto allowance = std::chrono::duration_cast<std::chrono::steady_clock::duration>(options.writeStallTimeout);
  // A tenth of the allowance, within 10 ms and a second: a stall ends close to its time.
  auto tick = std::clamp<std::chrono::steady_clock::duration>(allowance / 10, std::chrono::milliseconds(10),
                                                               std::chrono::seconds(1));
  try {
    stallTimer->expires_after(tick);
    stallTimer->async_wait([this, allowance, link = ChainLink(watchArmed)](beast::error_code ec) mutable {
      link.Reached();
      if (ec || Stopping()) return;
      // Out of memory on one tick skips that tick; the watch goes on.
      try {
        const int64_t now = SteadyNow();
        for (auto& c : LiveConnections()) c->CheckStall(now, allowance.count());
      } catch (...) {
      }
      KeepAccepting();
      WatchStalls();
    });
    watchArmed = true;
  } catch (...) {
    // Not armed: an I/O thread arms it again shortly.
  }
}

// Every answer slot is taken: ends an answer whose client has taken nothing for at least
// kGiveWayAfter and closes its connection; its slot is free once its thread returns. The
// answer is one of the client address that holds the most slots, its longest-blocked first:
// a client that opens answer after answer and reads none of them gives way to itself, not
// another client's paused player, however long that one has been paused.
bool HttpEngine::Impl::GiveWay() {
  struct Candidate {
    std::shared_ptr<Connection> connection;
    WriteWatch::Blocked write;
    size_t slots;  // that its client holds
  };
  const int64_t now = SteadyNow();
  const int64_t notAfter =
      now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(kGiveWayAfter).count();
  std::vector<asio::ip::address> holders;  // one for each slot taken
  std::vector<Candidate> blocked;
  for (auto& c : LiveConnections()) {
    if (c->HoldsSlot()) holders.push_back(c->Client());
    if (auto write = c->CurrentWrite(); write && write->since <= notAfter) blocked.push_back({std::move(c), *write, 0});
  }
  std::sort(holders.begin(), holders.end());
  for (auto& b : blocked) {
    const auto [first, last] = std::equal_range(holders.begin(), holders.end(), b.connection->Client());
    b.slots = static_cast<size_t>(last - first);
  }
  std::sort(blocked.begin(), blocked.end(), [](const Candidate& a, const Candidate& b) {
    return a.slots != b.slots ? a.slots > b.slots : a.write.since < b.write.since;
  });
  for (auto& b : blocked)
    if (b.connection->EndIfBlocked(b.write.write, now, notAfter)) return true;
  return false;
}

bool HttpEngine::Impl::SlotLineWaits() {
  std::lock_guard lock(mutex);
  // One that ended without leaving holds up no one.
  std::erase_if(slotLine, [](const InLine& l) { return l.alive.expired(); });
  return !slotLine.empty();
}

void HttpEngine::Impl::JoinSlotLine(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mutex);
  slotLine.push_back({c.get(), c});
}

bool HttpEngine::Impl::FirstInSlotLine(const Connection* c) {
  std::lock_guard lock(mutex);
  // One that ended without leaving holds up no one.
  while (!slotLine.empty() && slotLine.front().alive.expired()) slotLine.pop_front();
  return !slotLine.empty() && slotLine.front().connection == c;
}

void HttpEngine::Impl::LeaveSlotLine(const Connection* c) {
  std::lock_guard lock(mutex);
  std::erase_if(slotLine, [c](const InLine& l) { return l.connection == c || l.alive.expired(); });
}

void HttpEngine::Impl::Accept() {
  if (Full()) {
    // Once a new connection waits in the listen backlog, the longest-idle one makes room for
    // it; while none is idle, it waits there until one ends.
    acceptor->async_wait(tcp::acceptor::wait_read, [this, link = ChainLink(acceptArmed)](beast::error_code ec) mutable {
      link.Reached();
      if (ec == asio::error::operation_aborted || Stopping()) return;
      acceptWaits = true;
      if (!Full() && acceptWaits.exchange(false)) {
        AcceptNext();
        return;
      }
      CloseLongestIdle();
    });
    acceptArmed = true;
    return;
  }
  auto& next = io[nextIo]->ioc;
  nextIo = (nextIo + 1) % io.size();
  acceptor->async_accept(next.get_executor(), [this, link = ChainLink(acceptArmed)](beast::error_code ec, Socket socket) mutable {
    link.Reached();
    if (ec == asio::error::operation_aborted || Stopping()) return;
    if (ec) {
      // Out of descriptors and the like: try again shortly instead of spinning.
      RetryAcceptSoon();
      return;
    }
    try {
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
  acceptArmed = true;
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
      asio::post(AcceptExecutor(), [this] {
        if (!Stopping()) AcceptNext();
      });
    } catch (...) {
      acceptWaits = true;
    }
  }
}

// On the acceptor's thread. Arms the next accept unless one is armed already.
void HttpEngine::Impl::AcceptNext() {
  if (acceptArmed.load()) return;
  try {
    Accept();
  } catch (...) {
    RetryAcceptSoon();
  }
}

void HttpEngine::Impl::RetryAcceptSoon() {
  try {
    retryTimer->expires_after(std::chrono::milliseconds(50));
    retryTimer->async_wait([this, link = ChainLink(acceptArmed)](beast::error_code ec) mutable {
      link.Reached();
      if (ec == asio::error::operation_aborted || Stopping()) return;
      AcceptNext();
    });
    acceptArmed = true;
  } catch (...) {
    // Not even the timer could be armed: the watch's next tick, or an I/O thread, arms it.
  }
}

// On the acceptor's thread: takes up an acceptor that could not be armed, or that waits for a
// connection to end when one has ended and its wake-up was lost.
void HttpEngine::Impl::KeepAccepting() {
  if (Stopping()) return;
  if (acceptWaits.load()) {
    if (!Full() && acceptWaits.exchange(false)) AcceptNext();
    return;
  }
  AcceptNext();
}

void HttpEngine::Impl::CloseAcceptor() {
  beast::error_code ec;
  acceptor->close(ec);
  retryTimer->cancel();
  stallTimer->cancel();
}

// On an I/O thread, between turns: a chain that could not be armed is armed again.
void HttpEngine::Impl::Revive() {
  if (Stopping() || (watchArmed.load() && (acceptArmed.load() || acceptWaits.load()))) return;
  try {
    asio::post(AcceptExecutor(), [this] {
      if (Stopping()) return;
      WatchStalls();
      KeepAccepting();
    });
  } catch (...) {
    // Tried again on the next turn.
  }
}

void HttpEngine::Impl::RunIo(asio::io_context& ioc) {
  for (;;) {
    try {
      ioc.run_for(kReviveEvery);
    } catch (...) {
      // A handler that threw (out of memory) took its connection with it, as the last
      // reference went; the thread runs on for the others.
    }
    if (ioc.stopped()) return;
    Revive();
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
  const unsigned threads = e.options.ioThreads ? e.options.ioThreads : 1;
  e.io.clear();
  for (unsigned i = 0; i < threads; ++i) e.io.push_back(std::make_unique<IoThread>());
  e.acceptor.emplace(e.AcceptExecutor());
  e.retryTimer.emplace(e.AcceptExecutor());
  e.stallTimer.emplace(e.AcceptExecutor());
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
  for (auto& t : e.io) t->work.emplace(t->ioc.get_executor());
  {
    std::lock_guard lock(e.mutex);
    e.started = true;
  }
  asio::dispatch(e.AcceptExecutor(), [&e] {
    e.AcceptNext();
    e.WatchStalls();
  });
  for (auto& t : e.io) t->thread = std::thread([&e, &ioc = t->ioc] { e.RunIo(ioc); });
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
  // The acceptor is closed on its own thread. Out of memory even for asking that, the thread
  // is stopped first and the acceptor closed from here.
  bool closedThere = false;
  try {
    std::promise<void> closed;
    auto done = closed.get_future();
    asio::post(e.AcceptExecutor(), [&e, &closed] {
      e.CloseAcceptor();
      closed.set_value();
    });
    done.wait();
    closedThere = true;
  } catch (...) {
  }
  if (!closedThere) {
    IoThread& first = *e.io.front();
    first.work.reset();
    first.ioc.stop();
    first.thread.join();
    e.CloseAcceptor();
  }
  for (auto& weak : connections)
    if (auto c = weak.lock()) c->Abort();
  // Running handlers see their writes fail and return.
  e.pool.Stop();
  for (auto& t : e.io) {
    t->work.reset();
    t->ioc.stop();
  }
  for (auto& t : e.io)
    if (t->thread.joinable()) t->thread.join();
  // What the I/O threads had no turn to close closes here, as no other thread runs now.
  for (auto& weak : connections)
    if (auto c = weak.lock()) c->CloseStopped();
  std::lock_guard lock(e.mutex);
  for (auto& weak : e.connections)
    if (auto c = weak.lock()) c->CloseStopped();
}

uint16_t HttpEngine::Port() const { return impl_->port; }

std::string HttpEngine::BaseUrl() const { return impl_->baseUrl; }

}  // namespace haulhost
