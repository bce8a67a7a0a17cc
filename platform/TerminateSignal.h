#pragma once
// The stop signals, SIGTERM (what kill and the machine's own service manager
// send) and SIGHUP (a closed terminal), are a stop request to a run of the
// program, as an application or as a service. A run takes them only once it
// has begun: from the start of the process until then one is noted, not
// acted on, so that a stop at any moment of the start still ends the run the
// usual way. A launch starts its process with them blocked (its mask is
// inherited through exec), so that one sent before main, while the loader
// runs, waits for the note. A SIGHUP the process was started with ignored
// (nohup) stays ignored.
#include <csignal>

// How many stop signals there are, and the set of them.
constexpr int kStopSignalCount = 2;
sigset_t StopSignalSet();

// What took each stop signal before, as TakeTerminateSignal found it.
struct TStopSignalActions {
  struct sigaction actions[kStopSignalCount];
};

// From now on a stop signal is noted (at the start of main, before anything
// else), and the stop signals a launch blocked are let through.
void HoldTerminateSignal();
// For a run: handler takes the stop signals from now on (previous, when
// given, gets what took them before). The signal noted since the hold, 0
// for none: the run takes it as come now. The note is cleared.
int TakeTerminateSignal(void (*handler)(int), TStopSignalActions* previous = nullptr);
// Gives each stop signal back what TakeTerminateSignal found.
void RestoreTerminateSignal(const TStopSignalActions& previous);
// For what is no run: the stop signals have their own effect again, the end
// at once, and one noted meanwhile takes it now.
void ReleaseTerminateSignal();
