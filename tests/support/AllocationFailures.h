// A global allocator for the test programs that make allocations fail, wherever they happen:
// in the code under test, in Asio's or in the standard library's. A program that links it
// replaces operator new and delete for the whole process.
#pragma once

#include <climits>
#include <cstddef>

namespace haulserv::test {

// Every allocation on this thread fails while on, whatever the other threads do.
void FailAllocationsOnThisThread(bool on);
// The next `count` allocations on this thread fail, then they succeed again: a point of the
// code under test that runs on the thread of a test's own callback is hit exactly.
void FailNextAllocationsOnThisThread(unsigned count);
// Only the n-th next allocation on this thread fails (1 for the next), the others succeed: a
// loop over n fails each allocation of a piece of code in turn, until none is left pending.
void FailAllocationInTurnOnThisThread(unsigned n);
// Whether the failure asked for above has not come yet: the code ran with fewer allocations.
bool AllocationFailurePendingOnThisThread();
// Every allocation of at least `bytes` on this thread fails while set, 0 for none: a picture's
// pixel buffer fails while the small allocations around it succeed. With `times`, only the
// next that many of them fail.
void FailAllocationsFromOnThisThread(size_t bytes, unsigned times = UINT_MAX);

// From now on, every n-th allocation on any thread but the exempt ones fails; 0 for none.
void FailEveryNthAllocation(int n);
// Allocations failed by the ones above since the last FailEveryNthAllocation.
unsigned FailedAllocations();
void ExemptThisThread(bool exempt = true);

}  // namespace haulserv::test
