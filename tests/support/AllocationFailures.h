// A global allocator for the test programs that make allocations fail, wherever they happen:
// in the code under test, in Asio's or in the standard library's. A program that links it
// replaces operator new and delete for the whole process.
#pragma once

namespace haulserv::test {

// Every allocation on this thread fails while on, whatever the other threads do.
void FailAllocationsOnThisThread(bool on);

// From now on, every n-th allocation on any thread but the exempt ones fails; 0 for none.
void FailEveryNthAllocation(int n);
unsigned FailedAllocations();
void ExemptThisThread(bool exempt = true);

}  // namespace haulserv::test
