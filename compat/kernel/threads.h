// Threads with a chosen stack size. The standard thread reserves the system's default stack
// (8 MiB here), which adds up when hundreds of threads each stream one answer.
#pragma once

#include <cstddef>
#include <functional>

namespace compat {

// Runs body on a new detached thread whose stack holds at least stackBytes (raised to the
// system's minimum and rounded up to whole pages); 0 takes the default. False, without
// running body, when no thread can be made.
bool StartDetachedThread(size_t stackBytes, std::function<void()> body);

}  // namespace compat
