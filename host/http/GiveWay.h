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
// past its end for an address that holds none), or none: then the newcomer is refused.
//  - A stalled answer (its client took nothing for stalledAfter) of an address holding more
//    slots than the newcomer's, or of the newcomer's own, gives way first, whatever its
//    address. One whose client stopped within its first stalledAfter (it never read to speak
//    of) goes before one whose client read and then paused; then the longest-blocked; then
//    the oldest.
//  - Else an answer being read gives way only to bring the shares closer: of an address
//    holding at least two more slots than the newcomer's, among them those holding the most;
//    between those, the one whose client took nothing for the longest, then the oldest.
std::optional<size_t> ChooseGiveWay(const SlotSnapshot& slots, size_t newcomer, const GiveWayTimes& times);

}  // namespace haulhost
