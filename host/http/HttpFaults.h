// A hook through which the tests make an allocation fail at chosen points of the server, to
// show that such a failure ends one exchange or one connection only, never the process.
#pragma once

namespace haulhost {

enum class HttpFault {
  header,       // keeping a header or reason a responder sets
  commit,       // making an answer's head
  finish,       // ending an answer
  exchange,     // making the exchange of a complete request
  answer,       // anywhere in the job that answers a request
  handBack,     // handing the socket back to the I/O threads after an answer
  threadStart,  // starting an answer thread
  connection,   // taking a new connection
  ioHandler,    // reading a request head on an I/O thread
};

// Tells whether an allocation at that point fails; null (the default) for none.
using HttpFaultHook = bool (*)(HttpFault);
void SetHttpFaultHook(HttpFaultHook hook);

// Throws std::bad_alloc when the hook says so.
void MaybeFailAllocation(HttpFault point);

}  // namespace haulhost
