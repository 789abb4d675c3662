// The HTTP/1.0 and 1.1 server: a few I/O threads read request heads and whole bodies, then
// each complete request runs the handler on a thread of its own, which also writes the
// answer to the socket. A client that trickles a request holds no thread, and one that
// stops reading holds only its own. Connections stay open between requests unless a side
// asks to close.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "host/http/HttpExchange.h"

namespace haulhost {

class HttpBudget;

// The time the engine goes by: its stall watch, its give-way and its slot waits.
using HttpClock = std::function<std::chrono::steady_clock::time_point()>;

struct HttpEngineOptions {
  std::string address = "127.0.0.1";
  uint16_t port = 0;  // 0 picks a free port
  // Answers in flight at once, each on its own thread, shared by client address. A request
  // beyond them ends an answer that gives way to it (see ChooseGiveWay) and takes the freed
  // slot after those that came before it for the same; with none such it is answered 503 at
  // once.
  unsigned maxResponses = 512;
  unsigned ioThreads = 2;
  size_t maxHeadBytes = 16 * 1024;
  size_t maxBodyBytes = 1024 * 1024;
  // Request bodies being read count against this, shared with every engine of the process
  // when null; a body that would pass it is refused with 503 before it is read.
  HttpBudget* bodyBudget = nullptr;
  // Open connections. Beyond them the longest-idle connection waiting for a request is
  // closed; while none is, new connections wait in the listen backlog.
  size_t maxConnections = 10000;
  std::chrono::milliseconds idleTimeout{30000};  // waiting for the next request head
  std::chrono::milliseconds ioTimeout{60000};    // a request's body; a refusal's write
  // How long an answer may wait for a client that takes nothing off the socket: a paused
  // player stops for minutes and then reads on.
  std::chrono::milliseconds writeStallTimeout{std::chrono::minutes(10)};
  // Empty: the steady clock. A clock stepped by hand is followed by Tick().
  HttpClock clock;
};

// Runs on the request's own thread for each complete request and tells whether it succeeded; the exchange
// is finished after it returns.
using HttpHandler = std::function<bool(const std::shared_ptr<HttpExchange>&)>;

class HttpEngine {
 public:
  HttpEngine(HttpEngineOptions options, HttpHandler handler);
  ~HttpEngine();
  HttpEngine(const HttpEngine&) = delete;
  HttpEngine& operator=(const HttpEngine&) = delete;

  // Binds and starts listening; false with a reason when the address cannot be used.
  bool Start(std::string* error);
  // Stops accepting, closes every connection and returns when no handler runs any more.
  void Stop();

  // Looks at once at what the clock has brought due (a write stalled past its allowance, a
  // slot wait at its end), as the engine's own ticks do in their time; returns once the stall
  // watch has looked. For a clock that is stepped by hand.
  void Tick();

  uint16_t Port() const;
  // "http://ADDR:PORT/", with brackets around an IPv6 address.
  std::string BaseUrl() const;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace haulhost
