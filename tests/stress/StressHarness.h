// The set-up the stress and fault tests share: the host with the real library in this
// process (COM activation of libhaulserv.so, the HTTP server on 127.0.0.1, the folder
// resolver) over a media folder the test fills, the exported URLs, a raw client for what a
// well-behaved client never does, and a runner that keeps several clients busy for a bounded
// time and count.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <sys/types.h>
#include <string>
#include <thread>
#include <vector>

#include "host/program/HostSession.h"
#include "tests/host/HostTestFiles.h"

namespace stress {

// One exported resource: its URL (as a request target), protocolInfo and id.
struct Exported {
  std::string target, protocolInfo, id;
};

// Bytes that differ from offset to offset, so a misplaced piece never matches.
std::string PatternBytes(size_t size, uint32_t seed);

// The request text for a target on the server's port.
std::string Request(const std::string& method, const std::string& target, uint16_t port,
                    const std::string& extra = "");

class StressTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the host on the media folder and exports every file in it.
  void StartServer();
  // Deactivates the streaming server and shuts the host down, whatever is in flight.
  void StopServer();

  // The URL of an id whose protocolInfo holds every one of the texts; fails the test when
  // there is none.
  std::string Find(const std::string& id, const std::vector<std::string>& texts) const;

  uint16_t port() const { return port_; }
  const haulhost::test::TempFolder& media() const { return media_; }

 private:
  haulserv::test::TempRegistry registry_;
  haulhost::test::TempFolder media_;
  std::unique_ptr<haulhost::HostSession> session_;
  std::vector<Exported> exported_;
  std::vector<std::string> warnings_;
  uint16_t port_ = 0;
};

// Clients on threads of their own, each calling `step(client, round)` until `rounds` rounds
// are done or `duration` has passed, whichever comes first. A step returns an empty text
// when the answer was right, else what was wrong. Returns every wrong answer, each with its
// client and round.
struct RunResult {
  std::vector<std::string> failures;
  int64_t steps = 0;
};
RunResult RunClients(int clients, int rounds, std::chrono::milliseconds duration,
                     const std::function<std::string(int client, int round)>& step);

// A plain socket on 127.0.0.1 with bounded waits, for clients that stop reading, read slowly
// or go away in the middle of a body.
class RawClient {
 public:
  // A small receive buffer, so that a client that stops reading holds the server back soon.
  explicit RawClient(uint16_t port, int receiveBuffer = 64 * 1024);
  ~RawClient();
  RawClient(const RawClient&) = delete;
  RawClient& operator=(const RawClient&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool Send(const std::string& text);
  // Reads until the answer's head is complete; its status and Content-Length (-1 when
  // absent), and the body bytes that came with it in `body`.
  bool ReadHead(int* status, int64_t* contentLength, std::string* body, std::chrono::milliseconds wait);
  // Reads until the body holds `length` bytes or the server ends the connection, within `wait`.
  enum class BodyEnd { kComplete, kClosed, kTimedOut };
  BodyEnd ReadBody(std::string* body, size_t length, std::chrono::milliseconds wait);
  // Goes away at once: with `reset`, the peer sees a reset rather than an orderly end.
  void Close(bool reset);
  // Whether the server ended the connection within `wait`; bytes that come meanwhile are
  // dropped.
  bool Ended(std::chrono::milliseconds wait);
  // Whether bytes came within `wait`, leaving them unread.
  bool Readable(std::chrono::milliseconds wait);

 private:
  int fd_ = -1;
  std::string pending_;
};

// A 16-bit RGBA PNG of one transparent colour: small on disk, large when decoded.
std::string FlatPng16(uint32_t width, uint32_t height);

// haulserv-host serving a folder in a process of its own, optionally under an address-space
// limit, until it is stopped or the object goes (then it is killed).
class HostProgram {
 public:
  // With `processor` at 0 or more, the program and every thread it starts run on that one.
  explicit HostProgram(const std::string& folder, uint64_t addressSpace = 0, int processor = -1);
  ~HostProgram();
  HostProgram(const HostProgram&) = delete;
  HostProgram& operator=(const HostProgram&) = delete;

  bool ready() const { return ready_; }
  uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  bool Running();
  // The request target of an id whose URL or protocolInfo holds every one of the texts; fails
  // the test when there is none.
  std::string Find(const std::string& id, const std::vector<std::string>& texts) const;

  // Sends the signal and waits up to `wait` for the program to end, then kills it.
  struct Ended {
    bool byItself = false;  // it exited, rather than being killed
    int exitCode = -1;
    std::chrono::milliseconds took{0};
  };
  Ended Stop(int signal, std::chrono::milliseconds wait);

 private:
  pid_t pid_ = 0;
  bool ready_ = false;
  uint16_t port_ = 0;
  std::vector<Exported> exported_;
};

// Processes that keep one processor busy, so that what else runs there gets a known share of
// it: with n of them, a thread that never waits gets about 1/(n+1) of its time. Each ends with
// the object, with this process, or after ten minutes, whichever comes first.
class Spinners {
 public:
  explicit Spinners(int processor) : processor_(processor) {}
  ~Spinners();
  Spinners(const Spinners&) = delete;
  Spinners& operator=(const Spinners&) = delete;

  // Starts more, up to `count` in all; whether they all started.
  bool Reach(size_t count);
  size_t size() const { return pids_.size(); }

 private:
  int processor_;
  std::vector<pid_t> pids_;
};

// The first processor this process may run on.
int FirstProcessor();
// The processor time a process has taken so far (0 when it cannot be read).
std::chrono::milliseconds ProcessorTime(pid_t pid);

// One answer on a connection of its own: its status (0 when the connection ended or nothing
// came within the wait) and how long it took.
struct Answered {
  int status = 0;
  std::chrono::milliseconds took{0};
};
std::string Text(const Answered& a);
// With `sent`, counts the request in it once it is sent.
Answered Ask(uint16_t port, const std::string& request, std::chrono::milliseconds wait,
             std::atomic<size_t>* sent = nullptr);
// Answered, a 503 (every answer slot taken, a stalled answer not yet ended for it) asked
// again, within `within` in all.
Answered AskPast503(uint16_t port, const std::string& request, std::chrono::milliseconds within);

std::string Get(const std::string& target, uint16_t port);
// A body that stops coming after `sent` of `length` bytes.
std::string HalfBody(const std::string& target, uint16_t port, size_t length, size_t sent);
// Clients that ask for a large answer and never read: each answer's thread soon blocks.
std::vector<std::unique_ptr<RawClient>> Stall(uint16_t port, const std::string& target, int count);

// Requests on threads of their own whose answers come when they come; the statuses are read
// once every thread has ended (each waits at most `wait`).
class Waiting {
 public:
  Waiting(uint16_t port, const std::vector<std::string>& targets, std::chrono::milliseconds wait);
  ~Waiting() { Join(); }
  const std::vector<int>& Join();
  // How many requests went out, and how many were answered or ended, so far.
  size_t sent() const { return sent_.load(); }
  size_t ended() const { return ended_.load(); }

 private:
  std::atomic<size_t> sent_{0}, ended_{0};
  std::vector<int> statuses_;
  std::vector<std::thread> threads_;
};

// The server's side of the connections to a port on 127.0.0.1, as the kernel lists them: an
// answer whose client reads nothing fills its send queue, which then stays as it is while the
// answer's write waits. Looked at again on each call.
class SendQueues {
 public:
  explicit SendQueues(uint16_t port) : port_(port) {}
  // How many connections have held the same bytes unsent, and more than none, for `still`.
  size_t StillFor(std::chrono::milliseconds still);

 private:
  struct Seen {
    uint64_t queued = 0;
    std::chrono::steady_clock::time_point since;
  };
  uint16_t port_;
  std::map<std::string, Seen> seen_;  // by the client's address and port
};

// Whether, within `within`, at least `count` answers on the port had their writes held up for
// longer than an answer must have been held up to give way to a new request.
bool AnswersCanGiveWay(uint16_t port, size_t count, std::chrono::milliseconds within);

// " 200:3 503:1": how many of each status.
std::string Counts(const std::vector<int>& statuses);

}  // namespace stress
