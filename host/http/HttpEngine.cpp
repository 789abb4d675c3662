#include "host/http/HttpEngine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <cstring>
#include <future>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "host/http/HttpBudget.h"
#include "host/http/HttpDate.h"
#include "host/http/HttpFaults.h"
#include "host/http/HttpRequestReader.h"
#include "host/http/WorkerPool.h"
#include "host/http/WriteWatch.h"

namespace haulhost {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr std::chrono::milliseconds kLingerTimeout{2000};
// With every answer slot taken, an answer whose client took nothing for this long gives way
// to a new request, which waits this long for the slot to come free.
constexpr std::chrono::seconds kGiveWayAfter{1};
constexpr std::chrono::seconds kSlotWait{1};
constexpr std::chrono::milliseconds kSlotPoll{10};

std::string EndpointText(const tcp::endpoint& ep) {
  const auto address = ep.address();
  std::string a = address.to_string();
  if (address.is_v6()) a = "[" + a + "]";
  return a + ":" + std::to_string(ep.port());
}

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
    case 417:
      line = "417 Expectation Failed";
      break;
    case 431:
      line = "431 Request Header Fields Too Large";
      break;
    case 503:
      line = "503 Service Unavailable";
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

int64_t SteadyNow() { return std::chrono::steady_clock::now().time_since_epoch().count(); }

}  // namespace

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

// A connection is in one of two phases. While a request is read, the socket belongs to the
// connection's strand on the I/O threads, and every operation is asynchronous. While it is
// answered, the socket belongs to the request's thread, which writes with plain blocking
// writes, as a thread-per-client server does: nothing is queued or handed between threads.
// A write that stalls past its allowance, and a stop, shut the socket down, which ends a
// blocked write at once; the descriptor is only closed once the socket is back on the strand.
class Connection : public std::enable_shared_from_this<Connection>, public HttpSink {
 public:
  Connection(HttpEngine::Impl& engine, tcp::socket socket)
      : engine_(engine), stream_(std::move(socket)), readTimer_(stream_.get_executor()) {
    engine_.openConnections.fetch_add(1, std::memory_order_relaxed);
    beast::error_code ec;
    // An answer goes out as its head and then its pieces: without this, a short body waits
    // for the client's delayed acknowledgement of the head.
    stream_.socket().set_option(tcp::no_delay(true), ec);
    auto local = stream_.socket().local_endpoint(ec);
    if (!ec) local_ = EndpointText(local);
    auto peer = stream_.socket().remote_endpoint(ec);
    if (!ec) peer_ = EndpointText(peer);
  }

  ~Connection() {
    GiveBody();
    engine_.ConnectionEnded();
  }

  void Start() {
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->ReadHead(); });
  }

  // Since when it waits for a request head (steady clock), or 0.
  int64_t IdleSince() const { return idleSince_.load(std::memory_order_relaxed); }

  // Makes room for a new connection, unless a request began meanwhile.
  void CloseIfIdle() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] {
      if (self->IdleSince() && !self->closed_)
        self->CloseNow();
      else
        self->engine_.WakeAcceptor();  // to look for another
    });
  }

  // Ends the connection at once, whatever is in flight.
  void Abort() {
    std::lock_guard lock(stateMutex_);
    aborted_ = true;
    if (responding_) {
      ShutDownLocked();
      return;
    }
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->CloseNow(); });
  }

  // From the engine's stall watch, on its strand: a write fails once the client has taken
  // nothing off the socket for the whole allowance, however long the write call blocks.
  void CheckStall(int64_t now, int64_t allowance) {
    watch_.Check(now, allowance, Progress(), Ender());
  }

  // For giving way: the write in progress, unless it was ended.
  std::optional<WriteWatch::Blocked> CurrentWrite() const { return watch_.Current(); }
  bool EndIfBlocked(uint64_t write, int64_t now, int64_t notAfter) {
    return watch_.EndIfBlocked(write, now, notAfter, Progress(), Ender());
  }

  // On the request's thread.
  bool Send(std::string_view a, std::string_view b, std::string_view c) override {
    if (shutDown_.load(std::memory_order_relaxed)) return false;
    if (!watch_.Begin(SteadyNow())) return false;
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

  void SetCoalescing(bool on) override {
    beast::error_code ec;
    stream_.socket().set_option(tcp::no_delay(!on), ec);
  }

 private:
  // ---- on the strand ----

  void ReadHead() {
    if (closed_ || Aborted()) {
      CloseNow();
      return;
    }
    parser_.emplace();
    LimitRequestParser(*parser_, engine_.options);
    stream_.expires_never();
    ArmReadTimer(engine_.options.idleTimeout);
    idleSince_.store(SteadyNow(), std::memory_order_relaxed);
    // A connection waiting in the backlog may have this one's place.
    if (engine_.acceptWaits.load()) engine_.WakeAcceptor();
    SkipEmptyLines();
  }

  // Empty lines before a request line are ignored.
  void SkipEmptyLines() {
    const auto data = buffer_.data();
    const char* p = static_cast<const char*>(data.data());
    size_t n = 0;
    while (n < data.size() && (p[n] == '\r' || p[n] == '\n')) ++n;
    buffer_.consume(n);
    if (buffer_.size()) {
      http::async_read_header(
          stream_, buffer_, *parser_,
          [self = shared_from_this()](beast::error_code ec, size_t) { self->OnHead(ec); });
      return;
    }
    stream_.async_read_some(buffer_.prepare(512),
                            [self = shared_from_this()](beast::error_code ec, size_t n) {
                              self->buffer_.commit(n);
                              if (ec && !n)
                                self->OnHead(ec);
                              else
                                self->SkipEmptyLines();
                            });
  }

  // A timer of the connection's own for reads, rather than the stream's, which would close
  // the socket: a timed-out request is still answered.
  void ArmReadTimer(std::chrono::milliseconds after) {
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

  void DisarmReadTimer() {
    ++readTimerGeneration_;
    readTimer_.cancel();
  }

  void OnHead(beast::error_code ec) {
    MaybeFailAllocation(HttpFault::ioHandler);
    idleSince_.store(0, std::memory_order_relaxed);
    if (ec) {
      OnReadError(ec, buffer_.size() > 0 || parser_->got_some());
      return;
    }
    if (const int refusal = CheckRequestHead(*parser_)) {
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

  void ReadBody() {
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec)
        self->OnReadError(ec, true);
      else
        self->Dispatch();
    });
  }

  // begun: part of a request came. A request that stopped coming is told so; a connection
  // that sat idle closes silently, as a client would take an answer there for its next one.
  void OnReadError(const beast::error_code& ec, bool begun) {
    DisarmReadTimer();
    const int status = timedOut_ ? (begun ? 408 : 0) : StatusForReadError(ec);
    if (status)
      Refuse(status);
    else
      CloseNow();
  }

  void GiveBody() {
    if (bodyHeld_) engine_.bodyBudget->Give(bodyHeld_);
    bodyHeld_ = 0;
  }

  void Dispatch() {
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
    if (engine_.pool.Post([self = shared_from_this()] { self->Serve(); })) return;
    // Every answer slot is taken: a stalled answer gives way, or the client hears so at once.
    if (!engine_.GiveWay()) {
      RefuseBusy();
      return;
    }
    slotDeadline_ = std::chrono::steady_clock::now() + kSlotWait;
    WaitForSlot();
  }

  void WaitForSlot() {
    if (!slotTimer_) slotTimer_.emplace(stream_.get_executor());
    slotTimer_->expires_after(kSlotPoll);
    slotTimer_->async_wait([self = shared_from_this()](beast::error_code) { self->RetrySlot(); });
  }

  void RetrySlot() {
    if (Aborted() || engine_.Stopping()) {
      {
        std::lock_guard lock(stateMutex_);
        responding_ = false;
      }
      CloseNow();
      return;
    }
    if (engine_.pool.Post([self = shared_from_this()] { self->Serve(); })) return;
    if (std::chrono::steady_clock::now() >= slotDeadline_) {
      RefuseBusy();
      return;
    }
    WaitForSlot();
  }

  void RefuseBusy() {
    {
      std::lock_guard lock(stateMutex_);
      responding_ = false;
    }
    request_ = {};
    Refuse(503);
  }

  void Refuse(int status) {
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

  // Sends what is written, then waits a little for the client to close, so that unread
  // request bytes do not make the system reset the connection under the answer.
  void CloseGracefully() {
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

  void Drain() {
    stream_.async_read_some(asio::buffer(drain_), [self = shared_from_this()](beast::error_code ec, size_t) {
      if (ec || self->closed_)
        self->CloseNow();
      else
        self->Drain();
    });
  }

  void CloseNow() {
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

  void Serve() {
    bool keep = false;
    std::shared_ptr<HttpExchange> exchange;
    try {
      MaybeFailAllocation(HttpFault::answer);
      if (!engine_.Stopping()) {
        // Blocking writes: the kernel waits for room, with no turn through the I/O threads.
        beast::error_code ec;
        stream_.socket().non_blocking(false, ec);
        MaybeFailAllocation(HttpFault::exchange);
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

  // For an exchange that failed before its head went out; the connection then closes.
  void SendFailure() {
    std::array<char, sizeof kFailureAnswer> answer;
    std::memcpy(answer.data(), kFailureAnswer, sizeof kFailureAnswer);
    char date[kHttpDateLength + 1];
    WriteHttpDate(std::chrono::system_clock::now(), date);
    std::memcpy(answer.data() + kFailureDateAt, date, kHttpDateLength);
    beast::error_code ec;
    stream_.socket().non_blocking(false, ec);
    Send(std::string_view(answer.data(), sizeof kFailureAnswer - 1), {}, {});
  }

  // Hands the socket back to the strand: the next request, or the end.
  void FinishServing(bool keep) {
    bool aborted = false;
    {
      std::lock_guard lock(stateMutex_);
      responding_ = false;
      aborted = aborted_ || shutDown_;
    }
    auto self = shared_from_this();
    try {
      MaybeFailAllocation(HttpFault::handBack);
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

  // Asked by the watch only while a write is in progress, when the descriptor stays open.
  WriteWatch::Progress Progress() {
    return [this] { return PeerProgress(stream_.socket().native_handle()); };
  }
  WriteWatch::Ender Ender() {
    return [this] {
      std::lock_guard lock(stateMutex_);
      ShutDownLocked();
    };
  }

  void ShutDownLocked() {
    if (shutDown_ || closed_) return;
    shutDown_ = true;
    beast::error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ec);
  }

  bool Aborted() {
    std::lock_guard lock(stateMutex_);
    return aborted_;
  }
  bool Responding() {
    std::lock_guard lock(stateMutex_);
    return responding_;
  }

  HttpEngine::Impl& engine_;
  beast::tcp_stream stream_;
  asio::steady_timer readTimer_;
  uint64_t readTimerGeneration_ = 0;
  bool timedOut_ = false;
  size_t bodyHeld_ = 0;  // taken from the engine's body budget
  std::atomic<int64_t> idleSince_{0};
  beast::flat_buffer buffer_;
  std::optional<HttpRequestParser> parser_;
  HttpRequestData request_;
  std::string refusal_;
  std::array<char, 4096> drain_{};
  std::string local_;
  std::string peer_;
  WriteWatch watch_;
  // A request waiting for an answer slot that a stalled answer gives up.
  std::optional<asio::steady_timer> slotTimer_;
  std::chrono::steady_clock::time_point slotDeadline_;
  std::atomic<bool> shutDown_{false};
  // Guards the phase: closed_ and responding_ change under it, aborted_ and the shutdown too.
  std::mutex stateMutex_;
  bool responding_ = false;
  bool aborted_ = false;
  bool closed_ = false;
};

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
