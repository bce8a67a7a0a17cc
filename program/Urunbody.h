#pragma once
// The system's body, as an application or as the service: the router thread,
// the watch on the settings folder and the stop flag.
#include <atomic>
#include <cstdint>

#include "platform/Handle.h"

class TRoutProcessor;

extern const char* const StopEventName;  // "MUVABavexSoftswitch_Stop_Event"
extern std::atomic<uint8_t> StopFlag;    // 1 ends RunBody's loop
extern HANDLE StopEvent;                 // the named stop event, as an application
extern TRoutProcessor* RouterThread;
extern uint32_t PollPeriod;              // one turn of the loop, milliseconds

void RunBody();
// Creates the named stop event, then runs the body; a stop signal (SIGTERM,
// SIGHUP) stops it as the event does.
void RunAsApplication();
