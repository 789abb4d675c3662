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

void HttpEngine::Impl::HoldSlotLocked(Connection* c) {
  auto& a = slotsByAddress[c->Client()];
  a.holders.push_back(c);
  ++a.held;
  c->slot.held = true;
  c->slot.givingWay = false;
  c->slot.since = SteadyNow();
}

void HttpEngine::Impl::DropSlotLocked(Connection* c) {
  if (!c->slot.held) return;
  c->slot.held = false;
  const auto it = slotsByAddress.find(c->Client());
  if (it == slotsByAddress.end()) return;
  auto& a = it->second;
  std::erase(a.holders, c);
  --a.held;
  if (c->slot.givingWay) --a.givingWay;
  c->slot.givingWay = false;
  if (!a.held) slotsByAddress.erase(it);
}

// The address holding the most slots gives way: for a newcomer of another address, its
// longest-blocked answer whatever its age or progress, else its oldest; for one of its own,
// only an answer whose client took nothing for kGiveWayAfter. An address that holds no more
// slots than the newcomer's loses nothing to it: so an address at or under its share (the
// cap over the addresses holding slots) loses nothing to one above it, and a paused player
// gives way only to an address that holds fewer than its own.
Connection* HttpEngine::Impl::GiveWayLocked(const asio::ip::address& newcomer) {
  auto count = [](const AddressSlots& a) { return a.held - a.givingWay; };
  size_t own = 0;
  const AddressSlots* top = nullptr;
  for (const auto& [address, a] : slotsByAddress) {
    if (address == newcomer)
      own = count(a);
    else if (!top || count(a) > count(*top))
      top = &a;
  }
  const int64_t now = SteadyNow();
  if (top && count(*top) > own) {
    Connection* blocked = nullptr;
    Connection* oldest = nullptr;
    int64_t blockedSince = 0;
    for (Connection* c : top->holders) {
      if (c->slot.givingWay) continue;
      if (const auto write = c->CurrentWrite(); write && (!blocked || write->since < blockedSince)) {
        blocked = c;
        blockedSince = write->since;
      }
      if (!oldest || c->slot.since < oldest->slot.since) oldest = c;
    }
    Connection* victim = blocked ? blocked : oldest;
    if (!victim) return nullptr;
    victim->EndAnswer();
    return victim;
  }
  const auto mine = slotsByAddress.find(newcomer);
  if (mine == slotsByAddress.end()) return nullptr;
  const int64_t notAfter =
      now - std::chrono::duration_cast<std::chrono::steady_clock::duration>(kGiveWayAfter).count();
  struct Candidate {
    Connection* connection;
    WriteWatch::Blocked write;
  };
  std::vector<Candidate> blocked;
  for (Connection* c : mine->second.holders)
    if (const auto write = c->CurrentWrite(); !c->slot.givingWay && write && write->since <= notAfter)
      blocked.push_back({c, *write});
  std::sort(blocked.begin(), blocked.end(),
            [](const Candidate& x, const Candidate& y) { return x.write.since < y.write.since; });
  // Looked at afresh: one whose client read on since the last look keeps its answer.
  for (const auto& b : blocked)
    if (b.connection->EndIfBlocked(b.write.write, now, notAfter)) return b.connection;
  return nullptr;
}

HttpEngine::Impl::Claim HttpEngine::Impl::ClaimSlot(const std::shared_ptr<Connection>& c) {
  std::lock_guard lock(mutex);
  // One that ended without leaving holds up no one.
  std::erase_if(slotLine, [](const InLine& l) { return l.alive.expired(); });
  // While the line waits, no slot is free: each that came free was handed to its head.
  if (slotLine.empty() && slotsTaken < SlotCap()) {
    HoldSlotLocked(c.get());
    ++slotsTaken;
    return Claim::kTaken;
  }
  c->slot.refused = false;
  c->slot.waitEnded = false;
  // Room in line first: a newcomer that cannot wait ends nothing.
  slotLine.push_back({c.get(), c});
  Connection* victim = nullptr;
  try {
    victim = GiveWayLocked(c->Client());
  } catch (...) {
    slotLine.pop_back();
    throw;
  }
  if (!victim) {
    slotLine.pop_back();
    return Claim::kBusy;
  }
  victim->slot.givingWay = true;
  ++slotsByAddress[victim->Client()].givingWay;
  return Claim::kWaiting;
}

void HttpEngine::Impl::ReleaseSlot(Connection* c) {
  std::shared_ptr<Connection> next;
  {
    std::lock_guard lock(mutex);
    if (!c->slot.held) return;
    DropSlotLocked(c);
    while (!slotLine.empty() && !next) {
      next = slotLine.front().alive.lock();
      slotLine.pop_front();
    }
    if (next) {
      try {
        HoldSlotLocked(next.get());
      } catch (...) {
        // Out of memory for the address's entry: that waiter is refused, the slot is free.
        --slotsTaken;
        RefuseWaiterLocked(next.get());
        return;
      }
    } else {
      --slotsTaken;
    }
  }
  if (next && !next->ServeHandedSlot()) {
    {
      std::lock_guard lock(mutex);
      RefuseWaiterLocked(next.get());
    }
    ReleaseSlot(next.get());
  }
}

// A waiter handed a slot it could not use: its own wait's end refuses it, or, when that has
// passed, a refusal of its own.
void HttpEngine::Impl::RefuseWaiterLocked(Connection* c) {
  c->slot.refused = true;
  if (c->slot.waitEnded) c->RefuseLater();
}

bool HttpEngine::Impl::LeaveSlotLine(Connection* c) {
  std::lock_guard lock(mutex);
  const auto it = std::find_if(slotLine.begin(), slotLine.end(), [c](const InLine& l) { return l.connection == c; });
  c->slot.waitEnded = true;
  if (it != slotLine.end()) {
    slotLine.erase(it);
    return true;
  }
  return c->slot.refused;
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
  try {
    asio::dispatch(e.AcceptExecutor(), [&e] {
      e.AcceptNext();
      e.WatchStalls();
    });
    for (auto& t : e.io) t->thread = std::thread([&e, &ioc = t->ioc] { e.RunIo(ioc); });
  } catch (...) {
    // Without every thread (or the memory to start the first) the engine never started: the
    // threads that did are ended here, so that Stop does not wait on the missing ones.
    for (auto& t : e.io) {
      t->work.reset();
      t->ioc.stop();
      if (t->thread.joinable()) t->thread.join();
    }
    e.stallTimer.reset();
    e.retryTimer.reset();
    e.acceptor.reset();
    {
      std::lock_guard lock(e.mutex);
      e.started = false;
    }
    throw;
  }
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
