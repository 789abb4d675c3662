// What the engine and its connections share: the engine's state and a few small helpers.
#pragma once

#include <utility>  // before Asio, whose headers need it

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "host/http/HttpBudget.h"
#include "host/http/HttpEngine.h"
#include "host/http/WorkerPool.h"

namespace haulhost {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

// Each I/O thread runs an I/O context of its own, and a connection belongs to one of them, so
// its handlers run one at a time without a strand. Asio allocates inside destructors and
// constructors that may not throw when a strand hands on its queue, and when a type-erased
// executor holding a strand is asked for tracked work: a failed allocation there would end the
// process. Sockets and timers therefore name the context's executor type.
using IoExecutor = asio::io_context::executor_type;
using Socket = asio::basic_stream_socket<tcp, IoExecutor>;
using Acceptor = asio::basic_socket_acceptor<tcp, IoExecutor>;
using Timer = asio::basic_waitable_timer<std::chrono::steady_clock, asio::wait_traits<std::chrono::steady_clock>, IoExecutor>;
using Stream = beast::basic_stream<tcp, IoExecutor>;

struct IoThread {
  asio::io_context ioc{1};
  std::optional<asio::executor_work_guard<IoExecutor>> work;
  std::thread thread;
};

// With every answer slot taken, an answer of the newcomer's own address whose client took
// nothing for this long gives way to it; a newcomer waits this long for the slot to come free.
constexpr std::chrono::seconds kGiveWayAfter{1};
constexpr std::chrono::seconds kSlotWait{1};

inline std::string EndpointText(const tcp::endpoint& ep) {
  const auto address = ep.address();
  std::string a = address.to_string();
  if (address.is_v6()) a = "[" + a + "]";
  return a + ":" + std::to_string(ep.port());
}

// Whom a connection's answers count for when one must give way: the remote address, and an
// IPv4 client on an IPv6 socket as its IPv4 address.
inline asio::ip::address ClientAddress(const tcp::endpoint& ep) {
  const auto address = ep.address();
  if (address.is_v6() && address.to_v6().is_v4_mapped())
    return asio::ip::make_address_v4(asio::ip::v4_mapped, address.to_v6());
  return address;
}

// A duration in counts of the engine's clock.
template <class Duration>
int64_t ClockCounts(Duration d) {
  return std::chrono::duration_cast<std::chrono::steady_clock::duration>(d).count();
}

class Connection;

// The acceptor and the stall watch each run as a chain of handlers, one armed at a time. A
// handler that is dropped uncalled (Asio failed to complete it) marks its chain as not armed,
// so that the I/O threads arm it again; one that is called marks it itself, at once.
class ChainLink {
 public:
  explicit ChainLink(std::atomic<bool>& armed) : armed_(&armed) {}
  ChainLink(ChainLink&& other) noexcept : armed_(std::exchange(other.armed_, nullptr)) {}
  ChainLink& operator=(ChainLink&&) = delete;
  ~ChainLink() { Reached(); }
  void Reached() {
    if (armed_) armed_->store(false);
    armed_ = nullptr;
  }

 private:
  std::atomic<bool>* armed_;
};

// How often each I/O thread looks for a chain that could not be armed.
constexpr std::chrono::seconds kReviveEvery{1};

struct HttpEngine::Impl {
  Impl(HttpEngineOptions o, HttpHandler h)
      : options(std::move(o)),
        handler(std::move(h)),
        bodyBudget(options.bodyBudget ? options.bodyBudget : &HttpBudget::RequestBodies()),
        clock(options.clock ? options.clock : HttpClock([] { return std::chrono::steady_clock::now(); })),
        // The engine counts the answer slots; a thread that handed its slot on is still
        // returning when the next answer's thread starts.
        pool(2 * SlotCap()) {}

  unsigned SlotCap() const { return std::max(options.maxResponses, 1u); }
  int64_t Now() const { return clock().time_since_epoch().count(); }

  void Accept();
  void CloseLongestIdle();
  void ConnectionEnded();
  void WakeAcceptor();
  bool Full() const { return openConnections.load() >= std::max<size_t>(options.maxConnections, 1); }
  void AcceptNext();
  void RetryAcceptSoon();
  void KeepAccepting();
  // On the acceptor's thread, or once it has ended.
  void CloseAcceptor();
  void Revive();
  void RunIo(asio::io_context& ioc);
  // The acceptor, its retries and the stall watch run on the first I/O thread.
  IoExecutor AcceptExecutor() { return io.front()->ioc.get_executor(); }
  // The connections still open; their last references may go outside the engine's lock.
  std::vector<std::shared_ptr<Connection>> LiveConnections();
  void WatchStalls();
  void LookAtStalls();
  // Each waiter in the slot line looks whether its wait has ended.
  void LookAtSlotWaits();
  // Answer slots, shared by client address. On the connection's I/O thread: a free slot is
  // taken at once; at the cap an answer gives way, and the newcomer waits in the slot line
  // for the slot it frees; with none that may give way the newcomer is refused.
  enum class Claim { kTaken, kWaiting, kBusy, kGone };
  Claim ClaimSlot(const std::shared_ptr<Connection>& c);
  // Once its answer ended: the slot goes to the head of the slot line at once, else it is free.
  void ReleaseSlot(Connection* c);
  // A waiter whose wait ended: true when it was still in line (and is no longer); false when
  // a slot was handed to it meanwhile.
  bool LeaveSlotLine(Connection* c);
  bool Stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  HttpEngineOptions options;
  HttpHandler handler;
  HttpBudget* bodyBudget;
  HttpClock clock;
  // Before the I/O contexts: connections they still hold end as they go.
  std::atomic<size_t> openConnections{0};
  std::atomic<bool> acceptWaits{false};  // for a connection to end
  std::atomic<bool> acceptArmed{false};  // an accept, a wait or a retry is pending
  std::atomic<bool> watchArmed{false};   // the stall watch's next tick is pending
  std::atomic<bool> ending{false};
  std::vector<std::unique_ptr<IoThread>> io;
  size_t nextIo = 0;  // on the acceptor's thread: where the next connection goes
  std::optional<Acceptor> acceptor;
  std::optional<Timer> retryTimer;
  std::optional<Timer> stallTimer;
  WorkerPool pool;

  std::mutex mutex;
  std::vector<std::weak_ptr<Connection>> connections;
  // Under the mutex. A holder's connection lives while it holds its slot: its answer's job
  // owns it until the slot is released.
  struct AddressSlots {
    size_t held = 0;
    size_t givingWay = 0;  // of them, ended for a newcomer and not yet returned
    std::vector<Connection*> holders;
  };
  std::map<asio::ip::address, AddressSlots> slotsByAddress;
  size_t slotsTaken = 0;
  uint64_t slotsGiven = 0;  // ever: the order answers took their slots
  // Newcomers that an answer gave way for, first come first: a slot that comes free is handed
  // to the head, so no newer request takes it first.
  struct InLine {
    const Connection* connection;  // only compared
    std::weak_ptr<Connection> alive;
  };
  std::deque<InLine> slotLine;
  void HoldSlotLocked(Connection* c);
  void DropSlotLocked(Connection* c);
  // Ends the answer that gives way to a newcomer of this address, if any may: a look at the
  // slots, the choice over it, and the end of the answer chosen.
  Connection* GiveWayLocked(const asio::ip::address& newcomer, int64_t now);
  void RefuseWaiterLocked(Connection* c);
  bool started = false;
  bool stopping = false;
  bool stopped = false;
  uint16_t port = 0;
  std::string baseUrl;
};

}  // namespace haulhost
