#include "host/http/Connection.h"

#include <array>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cerrno>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "host/http/HttpDate.h"
#include "host/http/HttpExchange.h"
#include "host/http/HttpRequestReader.h"
#include "host/http/WriteWatch.h"

#include <sys/socket.h>

namespace haulhost {

namespace http = beast::http;

namespace {

constexpr std::chrono::milliseconds kLingerTimeout{2000};

// The engine's own refusals: the request never reaches a handler.
std::string SimpleAnswer(int status) {
  std::string_view line;
  switch (status) {
    case 408:
      line = "408 Request Timeout";
      break;
    case 413:
      line = "413 Payload Too Large";
      break;
    case 414:
      line = "414 URI Too Long";
      break;
    case 417:
      line = "417 Expectation Failed";
      break;
    case 431:
      line = "431 Request Header Fields Too Large";
      break;
    case 501:
      line = "501 Not Implemented";
      break;
    case 503:
      line = "503 Service Unavailable";
      break;
    case 505:
      line = "505 HTTP Version Not Supported";
      break;
    default:
      line = "400 Bad Request";
      break;
  }
  std::string answer = "HTTP/1.1 ";
  answer += line;
  answer += "\r\nDate: ";
  answer += HttpDateNow();
  answer += "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
  return answer;
}

// The answer to an exchange that failed before its head went out. Its Date is written into a
// copy on the stack, so that sending it needs no allocation.
constexpr char kFailureAnswer[] =
    "HTTP/1.1 503 Service Unavailable\r\nDate: Thu, 01 Jan 1970 00:00:00 GMT\r\n"
    "Content-Length: 0\r\nConnection: close\r\n\r\n";
constexpr size_t kFailureDateAt = sizeof("HTTP/1.1 503 Service Unavailable\r\nDate: ") - 1;

constexpr std::string_view kContinue = "HTTP/1.1 100 Continue\r\n\r\n";

// 0: just close; otherwise the status to answer before closing.
int StatusForReadError(const beast::error_code& ec) {
  if (ec == http::error::header_limit) return 431;
  if (ec == http::error::body_limit || ec == http::error::buffer_overflow) return 413;
  if (ec == http::error::end_of_stream || ec == http::error::partial_message) return 0;
  if (ec.category() == http::make_error_code(http::error::bad_method).category()) return 400;
  return 0;
}

}  // namespace

Connection::Connection(HttpEngine::Impl& engine, Socket socket)
    : engine_(engine), stream_(std::move(socket)), readTimer_(stream_.get_executor()) {
  beast::error_code ec;
  // An answer goes out as its head and then its pieces: without this, a short body waits
  // for the client's delayed acknowledgement of the head.
  stream_.socket().set_option(tcp::no_delay(true), ec);
  auto local = stream_.socket().local_endpoint(ec);
  if (!ec) local_ = EndpointText(local);
  auto peer = stream_.socket().remote_endpoint(ec);
  if (!ec) {
    peer_ = EndpointText(peer);
    client_ = ClientAddress(peer);
  }
  // Last: a constructor that throws runs no destructor to take the count back.
  engine_.openConnections.fetch_add(1, std::memory_order_relaxed);
}

Connection::~Connection() {
  GiveBody();
  engine_.ConnectionEnded();
}

void Connection::Start() {
  asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHead(); });
}

void Connection::CloseIfIdle() {
  asio::post(stream_.get_executor(), [self = shared_from_this()] {
    if (self->IdleSince() && !self->closed_)
      self->CloseNow();
    else
      self->engine_.WakeAcceptor();  // to look for another
  });
}

void Connection::Abort() {
  std::lock_guard lock(stateMutex_);
  aborted_ = true;
  if (responding_) {
    ShutDownLocked();
    return;
  }
  try {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
  } catch (...) {
    // Out of memory: the client is told at once; the descriptor closes with the connection.
    ShutDownLocked();
  }
}

void Connection::CheckStall(int64_t now, int64_t allowance) {
  watch_.Check(now, allowance, Progress(), Ender());
}

bool Connection::EndIfBlocked(uint64_t write, int64_t now, int64_t notAfter) {
  return watch_.EndIfBlocked(write, now, notAfter, Progress(), Ender());
}

bool Connection::EndIfWriting(uint64_t write) { return watch_.EndIfWriting(write, Ender()); }

// A look at the socket itself, as nothing reads it while a request waits: its end, or an error.
bool Connection::ClientGone() {
  char byte = 0;
  const ssize_t n = ::recv(stream_.socket().native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  return n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR);
}

bool Connection::Send(std::string_view a, std::string_view b, std::string_view c) {
  if (shutDown_.load(std::memory_order_relaxed)) return false;
  if (!watch_.Begin(engine_.Now())) return false;
  beast::error_code ec;
  if (b.empty() && c.empty()) {
    asio::write(stream_.socket(), asio::buffer(a.data(), a.size()), ec);
  } else {
    std::array<asio::const_buffer, 3> buffers{
        asio::buffer(a.data(), a.size()), asio::buffer(b.data(), b.size()), asio::buffer(c.data(), c.size())};
    asio::write(stream_.socket(), buffers, ec);
  }
  watch_.End();
  return !ec;
}

void Connection::SetCoalescing(bool on) {
  beast::error_code ec;
  stream_.socket().set_option(tcp::no_delay(!on), ec);
}

void HeadBuffer::consume(size_t n) {
  const auto data = buffer_->data();
  if (*folds_) (*folds_)->Take(std::string_view(static_cast<const char*>(data.data()), std::min(n, data.size())));
  buffer_->consume(n);
}

// ---- on the connection's I/O thread ----

void Connection::ReadHead() {
  if (closed_ || Aborted()) {
    CloseNow();
    return;
  }
  parser_.emplace();
  LimitRequestParser(*parser_, engine_.options);
  headFolds_.emplace();
  framing_.reset();
  stream_.expires_never();
  ArmReadTimer(engine_.options.idleTimeout);
  // A connection waiting in the backlog may have this one's place.
  if (engine_.acceptWaits.load()) engine_.WakeAcceptor();
  SkipEmptyLines();
}

void Connection::SkipEmptyLines() {
  const auto data = buffer_.data();
  const char* p = static_cast<const char*>(data.data());
  size_t n = 0;
  while (n < data.size() && (p[n] == '\r' || p[n] == '\n')) ++n;
  buffer_.consume(n);
  if (buffer_.size()) {
    // A request that began, or came with the last one, is not idle: closing it would lose it.
    idleSince_.store(0, std::memory_order_relaxed);
    http::async_read_header(
        stream_, headBuffer_, *parser_,
        [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
    return;
  }
  if (!IdleSince()) idleSince_.store(std::max<int64_t>(engine_.Now(), 1), std::memory_order_relaxed);
  stream_.async_read_some(buffer_.prepare(512),
                          [self = shared_from_this()](beast::error_code ec, size_t n) {
                            self->buffer_.commit(n);
                            if (ec && !n)
                              self->OnHead(ec);
                            else
                              self->SkipEmptyLines();
                          });
}

void Connection::ArmReadTimer(std::chrono::milliseconds after) {
  timedOut_ = false;
  const uint64_t generation = ++readTimerGeneration_;
  readTimer_.expires_after(after);
  readTimer_.async_wait([weak = weak_from_this(), generation](beast::error_code ec) {
    auto self = weak.lock();
    if (ec || !self || generation != self->readTimerGeneration_ || self->closed_) return;
    self->timedOut_ = true;
    beast::error_code ignored;
    self->stream_.socket().cancel(ignored);
  });
}

void Connection::DisarmReadTimer() {
  ++readTimerGeneration_;
  readTimer_.cancel();
}

void Connection::OnHead(beast::error_code ec) {
  idleSince_.store(0, std::memory_order_relaxed);
  if (ec && !timedOut_) {
    // The parser leaves a request line it refuses in the buffer.
    const auto data = buffer_.data();
    if (ec == http::error::bad_version && TakeAsHttp11(static_cast<char*>(data.data()), data.size())) {
      parser_.emplace();
      LimitRequestParser(*parser_, engine_.options);
      headFolds_.emplace();
      http::async_read_header(
          stream_, headBuffer_, *parser_,
          [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
      return;
    }
    if (ec == http::error::bad_version && IsLaterMajorVersion(std::string_view(static_cast<const char*>(data.data()), data.size()))) {
      DisarmReadTimer();
      Refuse(505);
      return;
    }
    // Past the head limit, the request line is too long when no line of the head has ended
    // within it (the parser may not have taken a line it has whole).
    const std::string_view head(static_cast<const char*>(data.data()),
                                std::min(data.size(), engine_.options.maxHeadBytes));
    if (ec == http::error::header_limit && parser_->get().target().empty() &&
        head.find('\n') == std::string_view::npos) {
      DisarmReadTimer();
      Refuse(414);
      return;
    }
  }
  if (ec) {
    OnReadError(ec, buffer_.size() > 0 || parser_->got_some());
    return;
  }
  if (const int refusal = headFolds_->Found() ? 400 : CheckRequestHead(*parser_)) {
    DisarmReadTimer();
    Refuse(refusal);
    return;
  }
  if (parser_->is_done()) {
    Dispatch();
    return;
  }
  // The body is held until the request takes a thread, within the bound of the process. A
  // chunked body may grow to the body limit, so that is what it holds.
  const auto length = parser_->content_length();
  const size_t hold = length ? static_cast<size_t>(*length) : engine_.options.maxBodyBytes;
  if (!engine_.bodyBudget->Take(hold)) {
    DisarmReadTimer();
    Refuse(503);
    return;
  }
  bodyHeld_ = hold;
  bodyScanned_ = 0;
  // The whole body is read here, within one allowance, before the request takes a thread.
  ArmReadTimer(engine_.options.ioTimeout);
  if (!ExpectsContinue(*parser_)) {
    ReadBody();
    return;
  }
  asio::async_write(stream_, asio::buffer(kContinue.data(), kContinue.size()),
                    [self = shared_from_this()](beast::error_code ec, size_t) {
                      if (ec)
                        self->CloseNow();
                      else
                        self->ReadBody();
                    });
}

// Beast's read loop, done here to see each byte of a chunked body before the parser takes
// it: the parser lets a line feed pass inside a quoted extension, and waits for the CRLF of
// a chunk line that a bare LF ended, which never comes.
void Connection::ReadBody() {
  parser_->eager(true);
  if (parser_->chunked()) {
    if (!framing_) framing_.emplace();
    const std::string_view all(static_cast<const char*>(buffer_.data().data()), buffer_.size());
    if (!framing_->Take(all.substr(std::min(bodyScanned_, all.size())))) {
      DisarmReadTimer();
      Refuse(400);
      return;
    }
    bodyScanned_ = all.size();
  }
  while (buffer_.size()) {
    beast::error_code ec;
    const size_t used = parser_->put(buffer_.data(), ec);
    buffer_.consume(used);
    bodyScanned_ = used < bodyScanned_ ? bodyScanned_ - used : 0;
    if (ec && ec != http::error::need_more) {
      OnReadError(ec, true);
      return;
    }
    if (parser_->is_done()) {
      Dispatch();
      return;
    }
    if (!used) break;
  }
  // What is left of a chunked body is a chunk line or a trailer not yet ended: bounded as a
  // head is.
  if (parser_->chunked() && buffer_.size() > engine_.options.maxHeadBytes) {
    DisarmReadTimer();
    Refuse(400);
    return;
  }
  const size_t room = beast::read_size(buffer_, 65536);
  if (!room) {
    OnReadError(http::error::buffer_overflow, true);
    return;
  }
  stream_.async_read_some(buffer_.prepare(room), [self = shared_from_this()](beast::error_code ec, size_t n) {
    self->buffer_.commit(n);
    if (ec && !n)
      self->OnReadError(ec == asio::error::eof ? http::error::partial_message : ec, true);
    else
      self->ReadBody();
  });
}

void Connection::OnReadError(const beast::error_code& ec, bool begun) {
  DisarmReadTimer();
  const int status = timedOut_ ? (begun ? 408 : 0) : StatusForReadError(ec);
  if (status)
    Refuse(status);
  else
    CloseNow();
}

void Connection::GiveBody() {
  if (bodyHeld_) engine_.bodyBudget->Give(bodyHeld_);
  bodyHeld_ = 0;
}

void Connection::Dispatch() {
  DisarmReadTimer();
  stream_.expires_never();
  request_ = TakeRequest(*parser_);
  GiveBody();
  request_.localEndpoint = local_;
  request_.peerEndpoint = peer_;
  parser_.reset();
  bool serve = false;
  {
    std::lock_guard lock(stateMutex_);
    serve = !aborted_ && !closed_;
    responding_ = serve;
  }
  if (!serve) {
    CloseNow();
    return;
  }
  HttpEngine::Impl::Claim claim = HttpEngine::Impl::Claim::kBusy;
  try {
    claim = engine_.ClaimSlot(shared_from_this());
  } catch (...) {
    // Out of memory: refused as a full house is.
  }
  switch (claim) {
    case HttpEngine::Impl::Claim::kTaken:
      if (!StartServing()) {
        engine_.ReleaseSlot(this);
        RefuseBusy();
      }
      return;
    case HttpEngine::Impl::Claim::kBusy:
      RefuseBusy();
      return;
    case HttpEngine::Impl::Claim::kWaiting:
      WaitForSlot();
      return;
    case HttpEngine::Impl::Claim::kGone:
      {
        std::lock_guard lock(stateMutex_);
        responding_ = false;
      }
      CloseNow();
      return;
  }
}

// The slot is counted as taken from before its thread starts to after the answer ends, so
// that no one sees a slot in use as free.
bool Connection::StartServing() {
  try {
    return engine_.pool.Post([self = shared_from_this()] { self->Serve(); });
  } catch (...) {
    return false;
  }
}

// The waiter's watch on its socket and its timer run on the I/O thread, and a socket is not to
// be used from two threads at once: they are ended there before the answer's thread takes it.
bool Connection::ServeHandedSlot() {
  try {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->ServeAfterWait(); });
    return true;
  } catch (...) {
    return false;
  }
}

void Connection::ServeAfterWait() {
  ++slotWait_;
  slotWaiting_ = false;
  beast::error_code ec;
  stream_.socket().cancel(ec);
  if (slotTimer_) slotTimer_->cancel();
  if (StartServing()) return;
  engine_.ReleaseSlot(this);
  RefuseBusy();
}

void Connection::RefuseLater() {
  try {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->RefuseBusy(); });
  } catch (...) {
    // Out of memory: the client is told at once; the descriptor closes with the connection.
    std::lock_guard lock(stateMutex_);
    ShutDownLocked();
  }
}

// Handed its slot, it is served from the thread that freed the slot; else its wait ends here,
// at its time on the engine's clock, or when its client goes.
void Connection::WaitForSlot() {
  const uint64_t wait = ++slotWait_;
  slotWaiting_ = true;
  // Set by the claim on this thread just before.
  slotWaitEnds_ = slot.waitEnds;
  ArmSlotTimer(wait, kSlotWait);
  WatchWaiterClose(wait);
}

void Connection::ArmSlotTimer(uint64_t wait, std::chrono::steady_clock::duration after) {
  try {
    if (!slotTimer_) slotTimer_.emplace(stream_.get_executor());
    slotTimer_->expires_after(after);
    slotTimer_->async_wait([self = shared_from_this(), wait](beast::error_code ec) {
      if (ec != asio::error::operation_aborted) self->CheckSlotWait(wait);
    });
  } catch (...) {
    // Out of memory: the wait ends now, as it would later.
    if (wait == slotWait_ && slotWaiting_) SlotWaitEnded(false);
  }
}

void Connection::CheckSlotWait(uint64_t wait) {
  if (wait != slotWait_ || !slotWaiting_) return;
  const int64_t left = slotWaitEnds_ - engine_.Now();
  if (left > 0) {
    // The engine's clock is not the timer's: it looks again when that clock says.
    ArmSlotTimer(wait, std::chrono::steady_clock::duration(left));
    return;
  }
  SlotWaitEnded(false);
}

void Connection::LookAtSlotWait() {
  try {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->CheckSlotWait(self->slotWait_); });
  } catch (...) {
    // Out of memory: its own timer ends the wait.
  }
}

// Nothing reads the socket while a request waits: its end (or bytes of a next request, after
// which it is not looked at again) makes it readable.
void Connection::WatchWaiterClose(uint64_t wait) {
  try {
    stream_.socket().async_wait(tcp::socket::wait_read, [self = shared_from_this(), wait](beast::error_code ec) {
      if (ec || wait != self->slotWait_ || !self->slotWaiting_) return;
      if (self->ClientGone()) self->SlotWaitEnded(true);
    });
  } catch (...) {
    // Out of memory: a client that goes is seen once the wait ends.
  }
}

void Connection::SlotWaitEnded(bool clientGone) {
  slotWaiting_ = false;
  if (!engine_.LeaveSlotLine(this)) return;  // handed a slot: its answer runs
  if (clientGone || Aborted() || engine_.Stopping()) {
    {
      std::lock_guard lock(stateMutex_);
      responding_ = false;
    }
    CloseNow();
    return;
  }
  RefuseBusy();
}

void Connection::RefuseBusy() {
  {
    std::lock_guard lock(stateMutex_);
    responding_ = false;
  }
  request_ = {};
  // A stopping server answers nothing more: the connection closes as every other one does.
  if (engine_.Stopping()) {
    CloseNow();
    return;
  }
  Refuse(503);
}

void Connection::Refuse(int status) {
  GiveBody();
  if (closed_) return;
  refusal_ = SimpleAnswer(status);
  stream_.expires_after(engine_.options.ioTimeout);
  asio::async_write(stream_, asio::buffer(refusal_), [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec)
      self->CloseNow();
    else
      self->CloseGracefully();
  });
}

void Connection::CloseGracefully() {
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

void Connection::Drain() {
  stream_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](beast::error_code ec, size_t) {
    if (ec || self->closed_)
      self->CloseNow();
    else
      self->Drain();
  });
}

void Connection::CloseNow() {
  std::lock_guard lock(stateMutex_);
  if (responding_) {
    // The request's thread still writes: the descriptor must not be freed under it.
    aborted_ = true;
    ShutDownLocked();
    return;
  }
  if (closed_) return;
  closed_ = true;
  GiveBody();
  readTimer_.cancel();
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  stream_.close();
}

// ---- on the request's thread ----

void Connection::Serve() {
  bool keep = false;
  std::shared_ptr<HttpExchange> exchange;
  try {
    if (!engine_.Stopping()) {
      // Blocking writes: the kernel waits for room, with no turn through the I/O threads.
      beast::error_code ec;
      stream_.socket().non_blocking(false, ec);
      exchange = std::make_shared<HttpExchange>(std::move(request_), this);
      request_ = {};
      bool succeeded = false;
      try {
        succeeded = engine_.handler(exchange);
      } catch (...) {
        // Out of memory in the host's own dispatch: refused as any failed allocation is.
        succeeded = false;
        exchange->FailedAllocation();
      }
      keep = exchange->Finish(succeeded);
      if (!exchange->Committed()) SendFailure();
    }
  } catch (...) {
    // Out of memory or the like: this exchange ends, and the connection with it.
    keep = false;
    if (!exchange || !exchange->Committed()) SendFailure();
  }
  request_ = {};
  exchange.reset();
  FinishServing(keep);
}

void Connection::SendFailure() {
  std::array<char, sizeof kFailureAnswer> answer;
  std::memcpy(answer.data(), kFailureAnswer, sizeof kFailureAnswer);
  char date[kHttpDateLength + 1];
  WriteHttpDate(std::chrono::system_clock::now(), date);
  std::memcpy(answer.data() + kFailureDateAt, date, kHttpDateLength);
  beast::error_code ec;
  stream_.socket().non_blocking(false, ec);
  Send(std::string_view(answer.data(), sizeof kFailureAnswer - 1), {}, {});
}

void Connection::FinishServing(bool keep) {
  bool aborted = false;
  {
    std::lock_guard lock(stateMutex_);
    responding_ = false;
    aborted = aborted_ || shutDown_;
  }
  engine_.ReleaseSlot(this);
  auto self = shared_from_this();
  try {
    if (aborted || engine_.Stopping())
      asio::post(stream_.get_executor(), [self] { self->CloseNow(); });
    else if (keep)
      asio::post(stream_.get_executor(), [self] { self->ReadHead(); });
    else
      asio::post(stream_.get_executor(), [self] { self->CloseGracefully(); });
  } catch (...) {
    // Out of memory: nothing takes the socket back, and it closes with the last reference.
    std::lock_guard lock(stateMutex_);
    ShutDownLocked();
  }
}

// ---- either side ----

WriteWatch::Progress Connection::Progress() {
  return [this] { return PeerProgress(stream_.socket().native_handle()); };
}

WriteWatch::Ender Connection::Ender() {
  return [this] {
    std::lock_guard lock(stateMutex_);
    ShutDownLocked();
  };
}

void Connection::ShutDownLocked() {
  if (shutDown_ || closed_) return;
  shutDown_ = true;
  beast::error_code ec;
  stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
}

bool Connection::Aborted() {
  std::lock_guard lock(stateMutex_);
  return aborted_;
}

}  // namespace haulhost
