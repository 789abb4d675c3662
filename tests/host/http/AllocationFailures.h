// A global allocator for one test program that fails chosen allocations on the server's
// threads, wherever they happen: in the server's code, in Asio's or in the standard library's.
#pragma once

namespace haulhost::test {

// From now on, every n-th allocation on any thread but the exempt ones fails; 0 for none.
void FailEveryNthAllocation(int n);
unsigned FailedAllocations();
void ExemptThisThread(bool exempt = true);

}  // namespace haulhost::test
