#include "host/http/WriteWatch.h"

// The kernel's own tcp_info: the C library's copy stops before the acknowledged byte count.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

#include <cstddef>

namespace haulhost {

bool WriteWatch::Begin(int64_t now) {
  std::lock_guard lock(mutex_);
  if (ended_) return false;
  writing_ = true;
  ++writes_;
  since_ = now;
  sampled_ = false;
  return true;
}

void WriteWatch::End() {
  std::lock_guard lock(mutex_);
  writing_ = false;
}

bool WriteWatch::SampleLocked(int64_t now, const Progress& progress) {
  const uint64_t taken = progress();
  // What was taken before the first look in this write may predate the write: no progress.
  if (!sampled_) {
    sampled_ = true;
    taken_ = taken;
    return false;
  }
  if (taken == taken_) return false;
  taken_ = taken;
  since_ = now;
  return true;
}

bool WriteWatch::Check(int64_t now, int64_t allowance, const Progress& progress, const Ender& end) {
  std::lock_guard lock(mutex_);
  if (!writing_ || ended_) return false;
  if (SampleLocked(now, progress) || now - since_ < allowance) return false;
  ended_ = true;
  end();
  return true;
}

std::optional<WriteWatch::Blocked> WriteWatch::Current() const {
  std::lock_guard lock(mutex_);
  if (!writing_ || ended_) return std::nullopt;
  return Blocked{writes_, since_};
}

bool WriteWatch::EndIfWriting(uint64_t write, const Ender& end) {
  std::lock_guard lock(mutex_);
  if (!writing_ || ended_ || writes_ != write) return false;
  ended_ = true;
  end();
  return true;
}

bool WriteWatch::EndIfBlocked(uint64_t write, int64_t now, int64_t notAfter, const Progress& progress,
                              const Ender& end) {
  std::lock_guard lock(mutex_);
  if (!writing_ || ended_ || writes_ != write) return false;
  if (SampleLocked(now, progress) || since_ > notAfter) return false;
  ended_ = true;
  end();
  return true;
}

uint64_t PeerProgress(int fd) {
  tcp_info info{};
  socklen_t size = sizeof info;
  if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &size) == 0 &&
      size >= offsetof(tcp_info, tcpi_bytes_acked) + sizeof info.tcpi_bytes_acked)
    return info.tcpi_bytes_acked;
  // An older kernel: the queue still unacknowledged shrinks as the peer reads.
  int queued = 0;
  if (ioctl(fd, SIOCOUTQ, &queued) == 0) return static_cast<uint64_t>(queued);
  return 0;
}

}  // namespace haulhost
