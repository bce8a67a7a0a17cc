// A scripted server transport library. FAKE_OLD: no "SendTo" and no
// "GetListAccessibleInterfaces", as an older build would be.
#include <cstring>

#include "runtimes/include/srv_tpkt_transport.h"
#include "tests/common/fakes/fake_state.h"

// Plays a server transport with no sockets behind it. Starting stores the four callbacks in one
// static state, which a test reaches through FakeServer to raise events. Sends and disconnects
// only report success and leave no trace in the state.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
FakeServerState state;
}

EXPORT FakeServerState* FakeServer() { return &state; }

EXPORT int32_t StartTPKTServer(const char*, uint32_t, TSrvDataRoutine s, TSrvDataRoutine r, TSrvClientRoutine n,
                               TSrvClientRoutine g) {
  ++state.starts;
  state.onSent = s;
  state.onReceived = r;
  state.onNewClient = n;
  state.onGone = g;
  // The handle follows the start count: the first start after a reset returns 41, the next 42.
  return 40 + state.starts;
}
EXPORT int32_t StopTPKTServer(int32_t) {
  ++state.stops;
  return 0;
}
EXPORT int32_t SendToClient(int32_t, int32_t, const void*, int32_t) { return 0; }
EXPORT int32_t SendToAll(int32_t, const void*, int32_t) { return 0; }
EXPORT int32_t DisconnectClient(int32_t, int32_t) { return 0; }
#ifndef FAKE_OLD
EXPORT int32_t SendTo(int32_t, const char*, uint16_t, const void*, int32_t) { return 0; }
EXPORT int32_t GetListAccessibleInterfaces(int32_t, char* buf, int32_t* size) {
  // A scripted non-zero result goes back before buf or *size is touched.
  if (state.interfacesResult) return state.interfacesResult;
  int32_t need = static_cast<int32_t>(std::strlen(state.interfaces)) + 1;
  if (*size < need) return SRV_BUFFER_TOO_SMALL;
  std::memcpy(buf, state.interfaces, static_cast<size_t>(need));
  *size = need;
  return 0;
}
#endif
