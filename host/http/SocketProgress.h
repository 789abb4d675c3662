// How far a peer has read a TCP socket's answer, as the kernel tells it.
#pragma once

#include <cstdint>

namespace haulhost {

// A figure that grows whenever the peer takes bytes off the connection (what it acknowledged);
// it says nothing by itself, only its changes count. 0 when the socket tells nothing.
uint64_t PeerProgress(int fd);

}  // namespace haulhost
