// The stall watch's view of a connection's answer writes, and the client's progress it reads.
#pragma once

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>

namespace haulhost {

// A connection's answer writes as the engine's stall watch sees them. The writer brackets
// each blocking write; the watch samples the client's progress and ends a write under the
// same lock, so it can only end the write it saw stalled, never one begun after it. Times
// are steady-clock counts.
class WriteWatch {
 public:
  // Around each write. Begin is false once the watch ended the connection's answer.
  bool Begin(int64_t now);
  void End();

  // What a watch hands in: progress() grows while the client takes bytes off the socket (it
  // is asked only while a write is in progress); end() stops the write, so the answer fails.
  using Progress = std::function<uint64_t()>;
  using Ender = std::function<void()>;

  // Each tick: ends the write in progress once the client took nothing for the allowance.
  bool Check(int64_t now, int64_t allowance, const Progress& progress, const Ender& end);

  struct Blocked {
    uint64_t write;  // which write
    int64_t since;   // the client took nothing from then on, as far as the watch saw
  };
  // The write in progress, unless it was ended.
  std::optional<Blocked> Current() const;
  // Ends that write if it is still in progress.
  bool EndIfWriting(uint64_t write, const Ender& end);
  // Ends that write if it is still in progress and the client took nothing since `notAfter`.
  bool EndIfBlocked(uint64_t write, int64_t now, int64_t notAfter, const Progress& progress, const Ender& end);

 private:
  bool SampleLocked(int64_t now, const Progress& progress);

  mutable std::mutex mutex_;
  bool writing_ = false;
  bool ended_ = false;
  uint64_t writes_ = 0;  // begun
  uint64_t taken_ = 0;   // progress as last sampled
  bool sampled_ = false; // in this write: the first sample only sets where progress counts from
  int64_t since_ = 0;    // the write's start, or the last sample that saw progress
};

// A figure that grows whenever the peer of a TCP socket takes bytes off the connection (what
// it acknowledged); only its changes count. 0 when the socket tells nothing.
uint64_t PeerProgress(int fd);

}  // namespace haulhost
