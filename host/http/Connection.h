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
// The connection's buffer as the head's parser reads it: what the parser takes of the head
// is looked at for a folded framing field before it goes.
class HeadBuffer {
 public:
  using const_buffers_type = beast::flat_buffer::const_buffers_type;
  using mutable_buffers_type = beast::flat_buffer::mutable_buffers_type;
  HeadBuffer(beast::flat_buffer& buffer, std::optional<HeadFolds>& folds) : buffer_(&buffer), folds_(&folds) {}
  size_t size() const { return buffer_->size(); }
  size_t max_size() const { return buffer_->max_size(); }
  size_t capacity() const { return buffer_->capacity(); }
  const_buffers_type data() const { return buffer_->data(); }
  mutable_buffers_type prepare(size_t n) { return buffer_->prepare(n); }
  void commit(size_t n) { buffer_->commit(n); }
  void consume(size_t n);

 private:
  beast::flat_buffer* buffer_;
  std::optional<HeadFolds>* folds_;
};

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
  bool EndIfWriting(uint64_t write);
  // Whether its client has closed (or ended what it sends): it no longer waits for an answer.
  bool ClientGone();
  // The client's address, as accepted.
  const asio::ip::address& Client() const { return client_; }

  // Its answer slot, under the engine's mutex.
  struct SlotState {
    bool held = false;
    bool givingWay = false;  // ended for a newcomer
    int64_t since = 0;       // when taken
    uint64_t order = 0;      // slots taken before it
    int64_t waitEnds = 0;    // in line: on the engine's clock, from when an answer gave way
    bool waitEnded = false;  // in line: its wait is over
    bool refused = false;    // in line: handed a slot it could not use
  };
  SlotState slot;
  // From whichever thread hands it a slot it waited for; false when it cannot be told so.
  bool ServeHandedSlot();
  // Refuses it with 503 from its I/O thread.
  void RefuseLater();
  // From any thread: its I/O thread looks whether its slot wait has ended.
  void LookAtSlotWait();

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
  bool StartServing();
  void WaitForSlot();
  void ServeAfterWait();
  void ArmSlotTimer(uint64_t wait, std::chrono::steady_clock::duration after);
  void CheckSlotWait(uint64_t wait);
  void WatchWaiterClose(uint64_t wait);
  void SlotWaitEnded(bool clientGone);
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
  std::optional<ChunkedFraming> framing_;
  std::atomic<int64_t> idleSince_{0};
  beast::flat_buffer buffer_;
  std::optional<HeadFolds> headFolds_;
  HeadBuffer headBuffer_{buffer_, headFolds_};
  std::optional<HttpRequestParser> parser_;
  HttpRequestData request_;
  std::string refusal_;
  std::array<char, 4096> drain_{};
  std::string local_;
  std::string peer_;
  asio::ip::address client_;
  WriteWatch watch_;
  // A request waiting for an answer slot that another answer gives up. Each wait has a number
  // of its own, so that what an earlier wait left queued (a timer that had fired when it was
  // set again) cannot end a later one. On the I/O thread.
  std::optional<Timer> slotTimer_;
  uint64_t slotWait_ = 0;
  bool slotWaiting_ = false;
  int64_t slotWaitEnds_ = 0;
  std::atomic<bool> shutDown_{false};
  // Guards the phase: closed_ and responding_ change under it, aborted_ and the shutdown too.
  std::mutex stateMutex_;
  bool responding_ = false;
  bool aborted_ = false;
  bool closed_ = false;
};

}  // namespace haulhost
