// Who gives way when every answer slot is taken: a choice over one look at the slots, with no
// sockets, locks or clock of its own, so that every case can be tried from a table.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

namespace haulhost {

// One answer holding a slot, as the engine saw it. Times are counts of the engine's clock.
struct SlotAnswer {
  size_t address = 0;  // index into SlotSnapshot::held
  int64_t start = 0;   // when it took its slot
  uint64_t order = 0;  // slots taken before it: the oldest when starts are equal
  // In a write to its client: ended, the write fails at once and the slot comes free. An
  // answer between writes (still working on what it will send) cannot give its slot back
  // within a newcomer's wait, and is never chosen.
  bool writing = false;
  int64_t blockedSince = 0;  // while writing: its client took nothing from then on
};

struct SlotSnapshot {
  // Slots of each address, less those already given way and not yet returned.
  std::vector<size_t> held;
  // The answers that may give way (none already given way).
  std::vector<SlotAnswer> answers;
};

struct GiveWayTimes {
  int64_t now = 0;
  int64_t stalledAfter = 0;  // a client that took nothing this long has stopped reading
};

// The answer to end for a newcomer of address `newcomer` (an index into `held`, or any index
// past its end for an address that holds none), or none: then the newcomer is refused. Only
// answers in a write may go, in this order:
//  - a stalled answer (its client took nothing for stalledAfter) of an address holding at
//    least two more slots than the newcomer's, whatever the address;
//  - an answer being read, of an address holding at least two more than the newcomer's and
//    the most of those;
//  - a stalled answer of an address holding one more than the newcomer's, or of its own.
// Between stalled answers, one whose client stopped within its first stalledAfter (it never
// read to speak of) goes before one whose client read and then paused; then the one blocked
// longest; then the oldest. Between answers being read, the one whose client took nothing
// for longest, then the oldest. Never by the order of the addresses.
std::optional<size_t> ChooseGiveWay(const SlotSnapshot& slots, size_t newcomer, const GiveWayTimes& times);

}  // namespace haulhost
