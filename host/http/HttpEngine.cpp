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
#include "host/http/GiveWay.h"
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
    stallTimer->async_wait([this, link = ChainLink(watchArmed)](beast::error_code ec) mutable {
      link.Reached();
      if (ec || Stopping()) return;
      LookAtStalls();
      KeepAccepting();
      WatchStalls();
    });
    watchArmed = true;
  } catch (...) {
    // Not armed: an I/O thread arms it again shortly.
  }
}

void HttpEngine::Impl::LookAtStalls() {
  const int64_t allowance = ClockCounts(options.writeStallTimeout);
  // Out of memory on one look skips that look; the watch goes on.
  try {
    const int64_t now = Now();
    for (auto& c : LiveConnections()) c->CheckStall(now, allowance);
  } catch (...) {
  }
}

void HttpEngine::Impl::LookAtSlotWaits() {
  std::vector<std::shared_ptr<Connection>> waiting;
  try {
    std::lock_guard lock(mutex);
    for (const auto& l : slotLine)
      if (auto c = l.alive.lock()) waiting.push_back(std::move(c));
  } catch (...) {
    // Out of memory: each wait still ends on its own timer.
  }
  for (auto& c : waiting) c->LookAtSlotWait();
}

void HttpEngine::Impl::HoldSlotLocked(Connection* c) {
  auto& a = slotsByAddress[c->Client()];
  a.holders.push_back(c);
  ++a.held;
  c->slot.held = true;
  c->slot.givingWay = false;
  c->slot.since = Now();
  c->slot.order = slotsGiven++;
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

Connection* HttpEngine::Impl::GiveWayLocked(const asio::ip::address& newcomer, int64_t now) {
  SlotSnapshot look;
  std::vector<Connection*> who;
  std::vector<uint64_t> writes;
  size_t mine = SIZE_MAX;
  look.held.reserve(slotsByAddress.size());
  look.answers.reserve(slotsTaken);
  who.reserve(slotsTaken);
  writes.reserve(slotsTaken);
  for (const auto& [address, a] : slotsByAddress) {
    const size_t index = look.held.size();
    if (address == newcomer) mine = index;
    look.held.push_back(a.held - a.givingWay);
    for (Connection* c : a.holders) {
      if (c->slot.givingWay) continue;
      const auto write = c->CurrentWrite();
      look.answers.push_back({index, c->slot.since, c->slot.order, write.has_value(), write ? write->since : 0});
      who.push_back(c);
      writes.push_back(write ? write->write : 0);
    }
  }
  const GiveWayTimes times{now, ClockCounts(kGiveWayAfter)};
  while (const auto chosen = ChooseGiveWay(look, mine, times)) {
    SlotAnswer& a = look.answers[*chosen];
    Connection* c = who[*chosen];
    // Looked at afresh: a stalled one whose client read on since the last look is being read
    // from now on; one whose write ended meanwhile may not go.
    const bool ended = times.now - a.blockedSince >= times.stalledAfter
                           ? c->EndIfBlocked(writes[*chosen], times.now, times.now - times.stalledAfter)
                           : c->EndIfWriting(writes[*chosen]);
    if (ended) return c;
    const auto write = c->CurrentWrite();
    if (write && write->write == writes[*chosen] && write->since > a.blockedSince)
      a.blockedSince = write->since;
    else
      a.writing = false;
  }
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
  // A client that has gone ends no answer.
  if (c->ClientGone()) return Claim::kGone;
  c->slot.refused = false;
  c->slot.waitEnded = false;
  // Room in line first: a newcomer that cannot wait ends nothing.
  slotLine.push_back({c.get(), c});
  // The wait counts from before the answer that gives way is ended: whoever sees it end sees
  // the wait begun.
  const int64_t now = Now();
  Connection* victim = nullptr;
  try {
    victim = GiveWayLocked(c->Client(), now);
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
  c->slot.waitEnds = now + ClockCounts(kSlotWait);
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

void HttpEngine::Tick() {
  Impl& e = *impl_;
  {
    std::lock_guard lock(e.mutex);
    if (!e.started || e.stopping) return;
  }
  // Dropped uncalled by a stop, the promise goes with it and the wait ends.
  auto looked = std::make_shared<std::promise<void>>();
  auto done = looked->get_future();
  asio::post(e.AcceptExecutor(), [&e, looked] {
    if (!e.Stopping()) {
      e.LookAtStalls();
      e.LookAtSlotWaits();
    }
    looked->set_value();
  });
  done.wait();
}

uint16_t HttpEngine::Port() const { return impl_->port; }

std::string HttpEngine::BaseUrl() const { return impl_->baseUrl; }

}  // namespace haulhost
