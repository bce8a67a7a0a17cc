// A scripted client transport library: records what the binding calls and
// lets the test raise the library's routines itself. Built without
// DestroyTermination (FAKE_PARTIAL) it is an incomplete library.
#include <cstring>

#include "runtimes/include/cl_muva_transport.h"
#include "tests/common/fakes/fake_state.h"

// Records calls for a test instead of reaching a network. The exported C routines count calls and
// store the callbacks and user pointer in one static state. A test gets that state through
// FakeClient, sets the results it wants, and fires the stored callbacks itself, since no routine
// here calls them.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {
FakeClientState state;
}

EXPORT FakeClientState* FakeClient() { return &state; }

EXPORT int32_t SendToServer(int32_t, const void*, int32_t size) {
  state.sent += size;
  return 0;
}
EXPORT int32_t ConnectToServer(int32_t) {
  ++state.connects;
  return state.connectResult;
}
EXPORT int32_t DisconnectFromServer(int32_t) {
  ++state.disconnects;
  return 0;
}
EXPORT int32_t GetConnectionInfo(int32_t, char* buf, int32_t* size) {
  // The size includes the closing NUL, so "abc" needs 4. With a smaller buffer nothing is copied
  // and *size carries the needed size back to the caller.
  int32_t need = static_cast<int32_t>(std::strlen(state.info)) + 1;
  if (*size < need) {
    *size = need;
    return CLT_BUFFER_TOO_SMALL;
  }
  std::memcpy(buf, state.info, static_cast<size_t>(need));
  *size = state.reportedSize ? state.reportedSize : need;
  return 0;
}
EXPORT int32_t CreateTermination(const char*, TClientDataRoutine r, TClientDataRoutine s, TClientLinkRoutine d,
                                 TClientLinkRoutine c, int32_t* id, void* user) {
  ++state.creates;
  state.onReceive = r;
  state.onSent = s;
  state.onDisconnected = d;
  state.onConnected = c;
  state.user = user;
  *id = 7;
  return 0;
}
#ifndef FAKE_PARTIAL
// FAKE_PARTIAL removes all the routines from here to the #endif, so looking up their names in that
// build finds nothing.
EXPORT int32_t DestroyTermination(int32_t) {
  ++state.destroys;
  return 0;
}
EXPORT int32_t SetSendLoadInfoEvent(int32_t, uint32_t limit, TClientSendLoadRoutine r) {
  ++state.loadCalls;
  state.loadLimit = limit;
  state.onLoad = r;
  return 0;
}
EXPORT int32_t GetDesconnectReason(int32_t, uint32_t* reason) {
  *reason = 77;
  return 0;
}
EXPORT int32_t SetConnectFailedEvent(int32_t, TClientConnectFailedRoutine r) {
  state.onConnectFailed = r;
  return 0;
}
#endif
