#pragma once
// SIGTERM, which the machine's own service manager and kill send, is a stop
// request to a run of the program, as an application or as a service. A run
// takes it only once it has begun: from the start of the process until then
// a SIGTERM is noted, not acted on, so that a stop at any moment of the start
// still ends the run the usual way.
#include <csignal>

// From now on a SIGTERM is noted (at the start of main, before anything else).
void HoldTerminateSignal();
// For a run: handler takes SIGTERM from now on (previous, when given, gets
// what took it before). True when one was noted since the hold: the run
// takes it as come now. The note is cleared.
bool TakeTerminateSignal(void (*handler)(int), struct sigaction* previous = nullptr);
// For what is no run: SIGTERM has its own effect again, the end at once, and
// one noted meanwhile takes it now.
void ReleaseTerminateSignal();
