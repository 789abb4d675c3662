/*
 * Runs the server under test, either inside the test process (StressTest) or as a child process
 * (HostProgram), and drives it with raw loopback sockets that can stall, stop half way or reset.
 * Both ways of starting it turn the export listing into request targets that Find looks up, and
 * Ask sends such a target over a RawClient of its own and reports a status. RunClients and Waiting
 * run many exchanges at once on threads. The remaining helpers watch from outside, through /proc,
 * how much processor time a process has used and how long the server's send queues have stood
 * still.
 */
#include "tests/stress/StressHarness.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sched.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <thread>

#include "compat/base/utf.h"
#include "host/http/HttpEngineImpl.h"
#include "tests/support/Eventually.h"
#include "tests/support/images/PngFixture.h"

// POSIX leaves this declaration to the program; posix_spawnp hands it on, so the child gets the
// test's environment.
extern char** environ;

namespace stress {

// Deterministic xorshift bytes: the same size and seed give the same content, so nothing has to be
// stored to compare against. The state must not be zero, since xorshift would then yield only
// zeros; the + 1 gives seed 0 a usable start, and seed 2 starts from 1013904227 after wrapping at
// 32 bits.
std::string PatternBytes(size_t size, uint32_t seed) {
  std::string out(size, '\0');
  uint32_t x = seed * 2654435761u + 1;
  for (size_t i = 0; i < size; ++i) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    out[i] = static_cast<char>(x);
  }
  return out;
}

// Each header line in extra must bring its own \r\n, because the \r\n added after it is the empty
// line that ends the head. A body, if there is one, is appended by the caller.
std::string Request(const std::string& method, const std::string& target, uint16_t port, const std::string& extra) {
  return method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) + "\r\n" + extra + "\r\n";
}

void StressTest::SetUp() {
  ASSERT_FALSE(registry_.path().empty());
  ASSERT_FALSE(media_.path().empty());
}

void StressTest::TearDown() {
  if (session_) session_->Stop();
  session_.reset();
}

void StressTest::StartServer() {
  session_ = std::make_unique<haulhost::HostSession>();
  haulhost::HostOptions options;
  options.folder = media_.Wide();
  options.library = compat::Utf8ToUtf16Lossy(HAULSERV_LIBRARY_PATH);
  std::string error;
  ASSERT_TRUE(session_->Start(options, &error)) << error;

  // A file whose converted forms did not export still has its direct URL: the tests that
  // need a converted form fail on its absence, with these warnings.
  std::vector<std::string> lines;
  warnings_.clear();
  session_->ExportAll(&lines, &warnings_);
  const std::string base = session_->BaseUrl();
  for (const std::string& line : lines) {
    // URL, protocolInfo, id, then attributes, separated by tabs.
    size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    // This one check covers both tabs: without a first tab, a + 1 wraps to 0 and the second search
    // finds nothing either.
    ASSERT_NE(b, std::string::npos) << line;
    ASSERT_EQ(line.rfind(base, 0), 0u) << line;
    // The target starts at the base's last character, so the base has to end in the slash that
    // begins the path: with a base of 22 characters, the target is taken from index 21 up to the
    // tab. Entries are appended, so a second start needs StopServer before it, which empties the
    // list.
    exported_.push_back(Exported{line.substr(base.size() - 1, a - base.size() + 1), line.substr(a + 1, b - a - 1),
                                 line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1)});
  }
  // stoi stops at the first character that is no digit, so what follows the port does no harm.
  port_ = static_cast<uint16_t>(std::stoi(base.substr(base.rfind(':') + 1)));
}

// Clearing the list keeps a later Find from returning URLs of a server that is gone. With no
// session this is harmless, so TearDown may follow it.
void StressTest::StopServer() {
  if (session_) session_->Stop();
  session_.reset();
  exported_.clear();
}

// Each text may match in either the target or the protocolInfo, and the first entry that has them
// all wins. A miss records a test failure without ending the test: the caller goes on with a
// placeholder path, and the warnings of the export are printed as the likely reason.
std::string StressTest::Find(const std::string& id, const std::vector<std::string>& texts) const {
  for (const Exported& e : exported_) {
    if (e.id != id) continue;
    bool all = true;
    for (const std::string& t : texts) all = all && (e.target.find(t) != std::string::npos ||
                                                     e.protocolInfo.find(t) != std::string::npos);
    if (all) return e.target;
  }
  std::string wanted;
  for (const std::string& t : texts) wanted += " \"" + t + "\"";
  std::string warnings;
  for (const std::string& w : warnings_) warnings += "\n  " + w;
  ADD_FAILURE() << "no exported URL of " << id << " with" << wanted << warnings;
  return "/none";
}

// The step is called from several threads at once and must cope with that. The deadline is looked
// at only between steps, so a step under way runs to its end and the whole call can outlast the
// duration by one step.
RunResult RunClients(int clients, int rounds, std::chrono::milliseconds duration,
                     const std::function<std::string(int client, int round)>& step) {
  const auto deadline = std::chrono::steady_clock::now() + duration;
  std::mutex lock;
  RunResult result;
  std::atomic<int64_t> steps{0};
  std::vector<std::thread> threads;
  for (int c = 0; c < clients; ++c) {
    threads.emplace_back([&, c] {
      for (int r = 0; r < rounds && std::chrono::steady_clock::now() < deadline; ++r) {
        std::string wrong = step(c, r);
        // Counted outside the lock, hence atomic; the lock is taken just for the rarer failures,
        // whose order across clients is whatever the threads make it.
        ++steps;
        if (wrong.empty()) continue;
        std::lock_guard<std::mutex> held(lock);
        result.failures.push_back("client " + std::to_string(c) + " round " + std::to_string(r) + ": " + wrong);
      }
    });
  }
  for (std::thread& t : threads) t.join();
  result.steps = steps;
  return result;
}

// The receive buffer is set before connect because TCP settles its window scaling in the
// handshake. The send timeout bounds the connect and also every later send, so Send gives up after
// 5 s without progress. A failure leaves fd_ at -1, which the other methods check for.
RawClient::RawClient(uint16_t port, int receiveBuffer) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
  // A connection left in a full listen backlog gives up instead of waiting without end.
  timeval limit{5, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    fd_ = -1;
  }
}

RawClient::~RawClient() {
  if (fd_ >= 0) ::close(fd_);
}

bool RawClient::Send(const std::string& text) {
  size_t sent = 0;
  while (fd_ >= 0 && sent < text.size()) {
    // The kernel may take only part of the text, so the loop goes on from what was sent.
    // MSG_NOSIGNAL turns a write to a closed connection into an error; without it SIGPIPE would
    // end the test process.
    ssize_t n = ::send(fd_, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    sent += static_cast<size_t>(n);
  }
  return fd_ >= 0;
}

namespace {

// One read within the wait: the bytes, 0 at the end, -1 on error or when nothing came.
ssize_t ReadOnce(int fd, char* buffer, size_t size, std::chrono::milliseconds wait) {
  pollfd p{fd, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  // poll leaves errno alone when time runs out. Setting it here lets Ended tell a quiet connection
  // from a broken one, since both return -1.
  if (ready == 0) errno = ETIMEDOUT;
  if (ready <= 0) return -1;
  ssize_t n;
  do {
    n = ::recv(fd, buffer, size, 0);
  } while (n < 0 && errno == EINTR);
  return n;
}

}  // namespace

// Bytes read so far stay in pending_, so a call that timed out in the middle of a head can be
// repeated. Whatever arrived beyond the head goes into the body, where ReadBody continues.
bool RawClient::ReadHead(int* status, int64_t* contentLength, std::string* body, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  size_t end;
  while ((end = pending_.find("\r\n\r\n")) == std::string::npos) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (fd_ < 0 || left.count() <= 0) return false;
    char buffer[4096];
    ssize_t n = ReadOnce(fd_, buffer, sizeof buffer, left);
    if (n <= 0) return false;
    pending_.append(buffer, static_cast<size_t>(n));
  }
  // Keeps the \r\n of the last header line, so that each field in the loop below has an end to
  // find.
  std::string head = pending_.substr(0, end + 2);
  body->assign(pending_, end + 4);
  pending_.clear();
  // "HTTP/1.1 200" is 12 characters long and its status starts at index 9; anything shorter has no
  // full status to read.
  if (head.rfind("HTTP/1.", 0) != 0 || head.size() < 12) return false;
  *status = std::atoi(head.c_str() + 9);
  *contentLength = -1;
  for (size_t line = head.find("\r\n"); line != std::string::npos && line + 2 < head.size();
       line = head.find("\r\n", line + 2)) {
    std::string field = head.substr(line + 2, head.find("\r\n", line + 2) - line - 2);
    std::string name = field.substr(0, field.find(':'));
    for (char& ch : name) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
    if (name == "content-length") *contentLength = std::atoll(field.c_str() + field.find(':') + 1);
  }
  return true;
}

// The length is that of the whole body, including what ReadHead already put there; if that is
// enough, nothing is read.
RawClient::BodyEnd RawClient::ReadBody(std::string* body, size_t length, std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (body->size() < length) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (fd_ < 0 || left.count() <= 0) return BodyEnd::kTimedOut;
    char buffer[65536];
    // Never asks for more than is missing, so bytes of a following answer stay in the socket.
    ssize_t n = ReadOnce(fd_, buffer, std::min(sizeof buffer, length - body->size()), left);
    if (n == 0 || (n < 0 && errno == ECONNRESET)) return BodyEnd::kClosed;
    if (n < 0) return BodyEnd::kTimedOut;
    body->append(buffer, static_cast<size_t>(n));
  }
  return BodyEnd::kComplete;
}

void RawClient::Close(bool reset) {
  if (fd_ < 0) return;
  if (reset) {
    // Lingering for zero seconds makes close send a reset and drop unsent data, so the server sees
    // an aborted connection instead of an orderly end.
    linger now{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &now, sizeof now);
  }
  ::close(fd_);
  fd_ = -1;
}

// Answer bytes that arrive meanwhile are read and thrown away, since the end of the stream shows
// only behind them; the connection is of no use for ReadHead afterwards.
bool RawClient::Ended(std::chrono::milliseconds wait) {
  const auto deadline = std::chrono::steady_clock::now() + wait;
  for (;;) {
    if (fd_ < 0) return true;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    char buffer[65536];
    // A negative time would make poll wait without end. Clamped to 0, a wait of 0 ms still takes
    // one look, and data already queued is drained even past the deadline.
    ssize_t n = ReadOnce(fd_, buffer, sizeof buffer, std::max(left, std::chrono::milliseconds(0)));
    if (n == 0 || (n < 0 && errno != ETIMEDOUT)) return true;
    if (n < 0) return false;
  }
}

// True means that a read would not block, which also holds for a connection the server has closed.
// Nothing is consumed, so ReadHead can follow.
bool RawClient::Readable(std::chrono::milliseconds wait) {
  if (fd_ < 0) return false;
  if (!pending_.empty()) return true;
  pollfd p{fd_, POLLIN, 0};
  int ready;
  do {
    ready = ::poll(&p, 1, static_cast<int>(wait.count()));
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

std::string FlatPng16(uint32_t width, uint32_t height) {
  const auto png = haulserv::fixture::FlatPng16(width, height);
  return std::string(png.begin(), png.end());
}

HostProgram::HostProgram(const std::string& folder, uint64_t addressSpace, int processor) {
  int out[2];
  // Close-on-exec keeps both pipe ends out of the host; only the copy made as its standard output
  // survives the exec.
  if (::pipe2(out, O_CLOEXEC) != 0) return;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  std::vector<std::string> args;
  // prlimit sets the limit on itself and then executes the host in the same process, so pid_ is
  // the host's either way.
  if (addressSpace) args = {"prlimit", "--as=" + std::to_string(addressSpace)};
  args.push_back(HAULSERV_HOST_PROGRAM);
  args.push_back(folder);
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // The child takes the spawning thread's processors, which are then set back.
  cpu_set_t before, one;
  CPU_ZERO(&one);
  const bool pinned = processor >= 0 && ::sched_getaffinity(0, sizeof before, &before) == 0;
  if (pinned) {
    CPU_SET(processor, &one);
    ::sched_setaffinity(0, sizeof one, &one);
  }
  const bool spawned = posix_spawnp(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
  if (pinned) ::sched_setaffinity(0, sizeof before, &before);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  if (!spawned) {
    pid_ = 0;
    ::close(out[0]);
    return;
  }
  // The exported lines, then "ready"; the listing of a folder of a few files takes seconds at most.
  std::string text;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  // "ready" may be the very first line when nothing is exported, hence the second test. The
  // parent's write end is closed by now, so a host that dies early ends the read with 0 instead of
  // holding the loop until the deadline.
  while (text.find("\nready\n") == std::string::npos && text.rfind("ready\n", 0) != 0) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    pollfd p{out[0], POLLIN, 0};
    if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
    char buffer[4096];
    const ssize_t n = ::read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(out[0]);
  size_t start = 0;
  for (size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    const std::string line = text.substr(start, end - start);
    if (line == "ready") {
      ready_ = true;
      break;
    }
    // URL, protocolInfo, id, then attributes, separated by tabs.
    size_t a = line.find('\t'), b = line.find('\t', a + 1), c = line.find('\t', b + 1);
    if (b == std::string::npos || line.rfind("http://", 0) != 0) continue;
    const size_t path = line.find('/', 7);
    if (path == std::string::npos || path > a) continue;
    if (!port_) port_ = static_cast<uint16_t>(std::atoi(line.c_str() + line.rfind(':', path) + 1));
    exported_.push_back(Exported{line.substr(path, a - path), line.substr(a + 1, b - a - 1),
                                 line.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1)});
  }
}

HostProgram::~HostProgram() {
  if (pid_ > 0) Stop(SIGKILL, std::chrono::seconds(10));
}

// Asking also reaps a host that has ended. pid_ then becomes 0, so no later signal can hit a
// process that was given the same number, and a later Stop returns an Ended that it has not filled
// in.
bool HostProgram::Running() {
  if (pid_ <= 0) return false;
  int status = 0;
  if (::waitpid(pid_, &status, WNOHANG) != pid_) return true;
  pid_ = 0;
  return false;
}

std::string HostProgram::Find(const std::string& id, const std::vector<std::string>& texts) const {
  for (const Exported& e : exported_) {
    if (e.id != id) continue;
    bool all = true;
    for (const std::string& t : texts) all = all && (e.target.find(t) != std::string::npos ||
                                                     e.protocolInfo.find(t) != std::string::npos);
    if (all) return e.target;
  }
  ADD_FAILURE() << "no exported URL of " << id;
  return "/none";
}

// Blocks until the process is reaped, whatever the outcome: past the wait it is killed. Only a
// normal exit within the wait sets byItself and the exit code; an end by a signal sets neither.
HostProgram::Ended HostProgram::Stop(int signal, std::chrono::milliseconds wait) {
  Ended ended;
  if (pid_ <= 0) return ended;
  const auto start = std::chrono::steady_clock::now();
  ::kill(pid_, signal);
  int status = 0;
  bool reaped = false;
  while (!(reaped = ::waitpid(pid_, &status, WNOHANG) == pid_) && std::chrono::steady_clock::now() - start < wait)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  // Taken before the fallback kill, so a host that hangs reports about the full wait.
  ended.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  if (!reaped) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, &status, 0);
  } else if (WIFEXITED(status)) {
    ended.byItself = true;
    ended.exitCode = WEXITSTATUS(status);
  }
  pid_ = 0;
  return ended;
}

Spinners::~Spinners() {
  // All are signalled before the first is waited for, so none keeps spinning while another is
  // reaped.
  for (pid_t pid : pids_) ::kill(pid, SIGKILL);
  for (pid_t pid : pids_) ::waitpid(pid, nullptr, 0);
}

// The count is a total, not an increase, and the number never shrinks. After a failed fork the
// processes already started remain in pids_ for the destructor.
bool Spinners::Reach(size_t count) {
  const pid_t parent = ::getpid();
  while (pids_.size() < count) {
    const pid_t pid = ::fork();
    if (pid < 0) return false;
    if (pid == 0) {
      // Only what is safe after a fork in a process with threads.
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // A parent that died before the prctl call would send no signal any more; the changed parent
      // id reveals that. Linux ties the signal to the thread that forked, so the thread calling
      // Reach has to live as long as the spinners are needed.
      if (::getppid() != parent) ::_exit(0);
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(processor_, &one);
      ::sched_setaffinity(0, sizeof one, &one);
      ::alarm(600);
      // volatile keeps the compiler from dropping or simplifying the endless loop.
      volatile uint64_t turns = 0;
      for (;;) turns = turns + 1;
    }
    pids_.push_back(pid);
  }
  return true;
}

// Picks from the processors this process may use, since pinning to one outside that set would
// fail.
int FirstProcessor() {
  cpu_set_t set;
  if (::sched_getaffinity(0, sizeof set, &set) != 0) return 0;
  for (int i = 0; i < CPU_SETSIZE; ++i)
    if (CPU_ISSET(i, &set)) return i;
  return 0;
}

// User and system time together, over all threads of the process. The figure moves in clock ticks:
// at 100 ticks a second, 7 ticks give 70 ms. A process that cannot be read gives 0, so callers
// compare two readings of a live one.
std::chrono::milliseconds ProcessorTime(pid_t pid) {
  std::ifstream file("/proc/" + std::to_string(pid) + "/stat");
  std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  // The fields after the name, which is in parentheses and may hold anything: utime and stime
  // are the 12th and 13th of them.
  const size_t close = stat.rfind(')');
  if (close == std::string::npos) return std::chrono::milliseconds(0);
  std::istringstream fields(stat.substr(close + 1));
  std::string field;
  uint64_t ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i)
    if (i >= 12) ticks += std::strtoull(field.c_str(), nullptr, 10);
  return std::chrono::milliseconds(ticks * 1000 / static_cast<uint64_t>(::sysconf(_SC_CLK_TCK)));
}

std::string Text(const Answered& a) {
  return "status " + std::to_string(a.status) + " after " + std::to_string(a.took.count()) + " ms";
}

// Status 0 stands for every exchange without a complete answer: no connection, a failed send, no
// head in time, or a body that fell short of its Content-Length. Head and body each get the full
// wait, so the call can take about twice as long.
Answered Ask(uint16_t port, const std::string& request, std::chrono::milliseconds wait, std::atomic<size_t>* sent) {
  const auto start = std::chrono::steady_clock::now();
  Answered a;
  RawClient client(port);
  int64_t length = 0;
  std::string body;
  const bool asked = client.connected() && client.Send(request);
  // Counted even when the request did not go out, so a test waiting for the number of its requests
  // is not held up by a failed one.
  if (sent) ++*sent;
  if (asked && client.ReadHead(&a.status, &length, &body, wait)) {
    if (length > 0 && client.ReadBody(&body, static_cast<size_t>(length), wait) != RawClient::BodyEnd::kComplete)
      a.status = 0;
  }
  a.took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
  return a;
}

// Any status but 503 ends the tries, 0 included. The time is checked before each try only, so the
// last may run past it; when it runs out, the last 503 is returned.
Answered AskPast503(uint16_t port, const std::string& request, std::chrono::milliseconds within) {
  Answered a;
  for (const auto until = std::chrono::steady_clock::now() + within; std::chrono::steady_clock::now() < until;) {
    a = Ask(port, request, std::chrono::seconds(10));
    if (a.status != 503) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return a;
}

std::string Get(const std::string& target, uint16_t port) {
  return Request("GET", target, port, "Connection: close\r\n");
}

// With sent below length the server keeps waiting for the rest, which does not come: 500,000 bytes
// of an announced 1,000,000, for example.
std::string HalfBody(const std::string& target, uint16_t port, size_t length, size_t sent) {
  return Request("POST", target, port, "Content-Length: " + std::to_string(length) + "\r\n") +
         std::string(sent, 'b');
}

// The small receive buffer fills quickly and nobody reads it, so a large answer soon blocks in the
// server's write. A client counts once its request is sent, even if the server then refuses it.
// The stall lasts as long as the returned clients live, as destroying them closes the connections.
std::vector<std::unique_ptr<RawClient>> Stall(uint16_t port, const std::string& target, int count) {
  std::vector<std::unique_ptr<RawClient>> clients;
  for (int i = 0; i < count; ++i) {
    auto c = std::make_unique<RawClient>(port, 4096);
    if (c->connected() && c->Send(Get(target, port))) clients.push_back(std::move(c));
  }
  return clients;
}

Waiting::Waiting(uint16_t port, const std::vector<std::string>& targets, std::chrono::milliseconds wait)
    : statuses_(targets.size(), 0) {
  // The statuses have their full size before the first thread starts, and each thread writes its
  // own element, so no lock is needed. The target is copied into the thread, so the caller's list
  // may be a temporary.
  for (size_t i = 0; i < targets.size(); ++i)
    threads_.emplace_back([this, port, wait, i, t = targets[i]] {
      statuses_[i] = Ask(port, Get(t, port), wait, &sent_).status;
      // Comes after the status is stored, so an ended exchange has its result in place.
      ++ended_;
    });
}

const std::vector<int>& Waiting::Join() {
  // The joinable check allows repeated calls; the statuses are final only after the first.
  for (auto& t : threads_)
    if (t.joinable()) t.join();
  return statuses_;
}

// Each call compares the queues with the previous call's, so it must be repeated to learn
// anything: the first sees every queue as new and finds none still for a positive time.
size_t SendQueues::StillFor(std::chrono::milliseconds still) {
  const auto now = std::chrono::steady_clock::now();
  std::map<std::string, Seen> seen;
  std::ifstream table("/proc/net/tcp");
  std::string line;
  std::getline(table, line);  // the heading
  while (std::getline(table, line)) {
    // "  N: LOCAL:PORT REMOTE:PORT ST TX:RX ...", in hexadecimal.
    std::istringstream fields(line);
    std::string slot, local, remote, state, queues;
    // State 01 is an established connection. On loopback both ends are in this table; matching the
    // local port keeps the server's.
    if (!(fields >> slot >> local >> remote >> state >> queues) || state != "01") continue;
    const size_t colon = local.find(':');
    if (colon == std::string::npos || std::strtoul(local.c_str() + colon + 1, nullptr, 16) != port_) continue;
    // Parsing stops at the colon, so only the send half counts: "0001A000:00000000" gives 106496.
    const uint64_t queued = std::strtoull(queues.c_str(), nullptr, 16);
    if (queued == 0) continue;
    auto before = seen_.find(remote);
    // An unchanged size keeps its old start time, any change restarts it: 5000 bytes at 0 s and 1
    // s, then 4000 at 2 s, counts from 2 s. Empty or vanished queues are not carried over, so they
    // start anew if they return.
    seen[remote] = before != seen_.end() && before->second.queued == queued ? before->second : Seen{queued, now};
  }
  seen_ = std::move(seen);
  return static_cast<size_t>(std::count_if(seen_.begin(), seen_.end(), [&](const auto& s) { return now - s.second.since >= still; }));
}

bool AnswersCanGiveWay(uint16_t port, size_t count, std::chrono::milliseconds within) {
  // The engine counts a blocked write's time from the first look of its stall watch that saw
  // the client take nothing (a look a second at most), so past its figure: a look and a margin.
  constexpr auto kHeldUp = std::chrono::duration_cast<std::chrono::milliseconds>(haulhost::kGiveWayAfter) +
                           std::chrono::milliseconds(2000);
  // One object serves all the looks, because the age of each queue is kept in it; a fresh one per
  // look would never see a queue grow old.
  SendQueues queues(port);
  return haulserv::test::Eventually([&] { return queues.StillFor(kHeldUp) >= count; }, within);
}

// Sorted by status, each with a space before it: 200, 503, 200 becomes " 200:2 503:1", and an
// empty list an empty text.
std::string Counts(const std::vector<int>& statuses) {
  std::map<int, int> counts;
  for (int s : statuses) ++counts[s];
  std::string text;
  for (auto [status, n] : counts) text += " " + std::to_string(status) + ":" + std::to_string(n);
  return text;
}

}  // namespace stress
