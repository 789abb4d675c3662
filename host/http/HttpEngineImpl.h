// What the engine and its connections share: the engine's state and a few small helpers.
#pragma once

#include <utility>  // before Asio, whose headers need it

#include <algorithm>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <cstdint>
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

// With every answer slot taken, an answer whose client took nothing for this long gives way
// to a new request, which waits this long for the slot to come free.
constexpr std::chrono::seconds kGiveWayAfter{1};
constexpr std::chrono::seconds kSlotWait{1};

inline std::string EndpointText(const tcp::endpoint& ep) {
  const auto address = ep.address();
  std::string a = address.to_string();
  if (address.is_v6()) a = "[" + a + "]";
  return a + ":" + std::to_string(ep.port());
}

inline int64_t SteadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

class Connection;

struct HttpEngine::Impl {
  Impl(HttpEngineOptions o, HttpHandler h)
      : options(std::move(o)),
        handler(std::move(h)),
        bodyBudget(options.bodyBudget ? options.bodyBudget : &HttpBudget::RequestBodies()),
        pool(options.maxResponses) {}

  void Accept();
  void CloseLongestIdle();
  void ConnectionEnded();
  void WakeAcceptor();
  bool Full() const { return openConnections.load() >= std::max<size_t>(options.maxConnections, 1); }
  void AcceptNext();
  void RunIo();
  void WatchStalls();
  bool GiveWay();
  bool Stopping() {
    std::lock_guard lock(mutex);
    return stopping;
  }

  HttpEngineOptions options;
  HttpHandler handler;
  HttpBudget* bodyBudget;
  // Before the I/O context: connections it still holds end as it goes.
  std::atomic<size_t> openConnections{0};
  std::atomic<bool> acceptWaits{false};  // for a connection to end
  std::atomic<bool> ending{false};
  asio::io_context ioc;
  std::optional<asio::executor_work_guard<asio::io_context::executor_type>> work;
  std::optional<asio::strand<asio::io_context::executor_type>> acceptStrand;
  std::optional<tcp::acceptor> acceptor;
  std::optional<asio::steady_timer> retryTimer;
  std::optional<asio::steady_timer> stallTimer;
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

}  // namespace haulhost
