#include "host/http/SocketProgress.h"

// The kernel's own tcp_info: the C library's copy stops before the acknowledged byte count.
#include <linux/sockios.h>
#include <linux/tcp.h>
#include <sys/ioctl.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>

namespace haulhost {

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
