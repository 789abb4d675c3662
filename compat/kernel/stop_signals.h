// The signals that ask a program to stop (SIGINT, SIGTERM), noted rather than acted on: a
// program that takes them early cannot be killed by one before it is ready to stop itself.
#pragma once

namespace compat {

// Takes both signals from now on, for every thread; their handler only notes them. Safe to
// call before any constructor of the process has run (it touches no object that needs one),
// so a program calls it first of all. False when they could not be taken.
bool TakeStopSignals() noexcept;
// Whether one came since TakeStopSignals.
bool StopSignalled() noexcept;
// Returns once one came.
void WaitForStopSignal() noexcept;

}  // namespace compat
