#pragma once
// Which controller messages the trace writes, by log level and kind.
#include <cstdint>

struct Message;

// True when a message passes the trace's filter at this level with this many
// version polls unanswered: from level 4 every message except, below 5, the
// version poll and its answer while polls are outstanding; at level 3 every
// termination and media message and of the controller-management ones only
// resource blocking, unblocking and status and aborts; below 3 none.
bool TraceFilterPasses(int32_t protocolLevel, int32_t outstandingPolls, const Message& message);

// The trace's header line: "<=={n}" for a message from controller n, "==>{n}"
// for one to it, each with a line feed.
const char* TraceDirection(bool incoming);
