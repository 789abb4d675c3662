#pragma once

#include <utility>  // before Asio, whose headers need it

#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "host/http/HttpEngineImpl.h"
#include "host/http/HttpExchange.h"
#include "host/http/HttpRequestReader.h"
#include "host/http/WriteWatch.h"

namespace haulhost {

// A connection is in one of two phases. While a request is read, the socket belongs to the
// connection's I/O thread, and every operation is asynchronous. While it is answered, the
// socket belongs to the request's thread, which writes with plain blocking writes, as a
// thread-per-client server does: nothing is queued or handed between threads. A write that
// stalls past its allowance, and a stop, shut the socket down, which ends a blocked write at
// once; the descriptor is only closed once the socket is back on its I/O thread.
class Connection : public std::enable_shared_from_this<Connection>, public HttpSink {
 public:
  Connection(HttpEngine::Impl& engine, Socket socket);
  ~Connection();
  void Start();

  // Since when it waits for a request head (steady clock), or 0.
  int64_t IdleSince() const { return idleSince_.load(std::memory_order_relaxed); }

  // Makes room for a new connection, unless a request began meanwhile.
  void CloseIfIdle();

  // Ends the connection at once, whatever is in flight.
  void Abort();
  // Once the engine's threads have all ended.
  void CloseStopped() { CloseNow(); }

  // From the engine's stall watch, on the acceptor's thread: a write fails once the client has taken
  // nothing off the socket for the whole allowance, however long the write call blocks.
  void CheckStall(int64_t now, int64_t allowance);

  // For giving way: the write in progress, unless it was ended.
  std::optional<WriteWatch::Blocked> CurrentWrite() const { return watch_.Current(); }
  bool EndIfBlocked(uint64_t write, int64_t now, int64_t notAfter);
  // The client's address, as accepted; and whether an answer of this connection takes a slot.
  const asio::ip::address& Client() const { return client_; }
  bool HoldsSlot() const { return holdsSlot_.load(std::memory_order_relaxed); }

  // On the request's thread.
  bool Send(std::string_view a, std::string_view b, std::string_view c) override;

  void SetCoalescing(bool on) override;

 private:
  // ---- on the connection's I/O thread ----

  void ReadHead();

  // Empty lines before a request line are ignored.
  void SkipEmptyLines();

  // A timer of the connection's own for reads, rather than the stream's, which would close
  // the socket: a timed-out request is still answered.
  void ArmReadTimer(std::chrono::milliseconds after);
  void DisarmReadTimer();

  void OnHead(beast::error_code ec);
  void ReadBody();

  // begun: part of a request came. A request that stopped coming is told so; a connection
  // that sat idle closes silently, as a client would take an answer there for its next one.
  void OnReadError(const beast::error_code& ec, bool begun);

  void GiveBody();
  void Dispatch();
  bool TakeSlot();
  void WaitForSlot();
  void RetrySlot();
  void RefuseBusy();
  void Refuse(int status);

  // Sends what is written, then waits a little for the client to close, so that unread
  // request bytes do not make the system reset the connection under the answer.
  void CloseGracefully();

  void Drain();
  void CloseNow();

  // ---- on the request's thread ----

  void Serve();

  // For an exchange that failed before its head went out; the connection then closes.
  void SendFailure();

  // Hands the socket back to its I/O thread: the next request, or the end.
  void FinishServing(bool keep);

  // ---- either side ----

  // Asked by the watch only while a write is in progress, when the descriptor stays open.
  WriteWatch::Progress Progress();
  WriteWatch::Ender Ender();

  void ShutDownLocked();
  bool Aborted();

  HttpEngine::Impl& engine_;
  Stream stream_;
  Timer readTimer_;
  uint64_t readTimerGeneration_ = 0;
  bool timedOut_ = false;
  size_t bodyHeld_ = 0;  // taken from the engine's body budget
  size_t bodyScanned_ = 0;  // of what the parser left of a chunked body, the bytes looked at
  std::atomic<int64_t> idleSince_{0};
  beast::flat_buffer buffer_;
  std::optional<HttpRequestParser> parser_;
  HttpRequestData request_;
  std::string refusal_;
  std::array<char, 4096> drain_{};
  std::string local_;
  std::string peer_;
  asio::ip::address client_;
  std::atomic<bool> holdsSlot_{false};
  WriteWatch watch_;
  // A request waiting for an answer slot that a stalled answer gives up.
  std::optional<Timer> slotTimer_;
  std::chrono::steady_clock::time_point slotDeadline_;
  std::atomic<bool> shutDown_{false};
  // Guards the phase: closed_ and responding_ change under it, aborted_ and the shutdown too.
  std::mutex stateMutex_;
  bool responding_ = false;
  bool aborted_ = false;
  bool closed_ = false;
};

}  // namespace haulhost
