#pragma once
// State of the scripted libraries, shared with the tests.
#include <cstdint>

#include "runtimes/include/cl_muva_transport.h"
#include "runtimes/include/srv_tpkt_transport.h"

struct FakeClientState {
  int creates = 0, connects = 0, disconnects = 0, destroys = 0, loadCalls = 0;
  int32_t sent = 0;
  int32_t connectResult = 0;
  uint32_t loadLimit = 0;
  const char* info = "";
  int32_t reportedSize = 0;  // non-zero: the size reported after a successful info call
  TClientDataRoutine onReceive = nullptr, onSent = nullptr;
  TClientLinkRoutine onDisconnected = nullptr, onConnected = nullptr;
  TClientSendLoadRoutine onLoad = nullptr;
  TClientConnectFailedRoutine onConnectFailed = nullptr;
  void* user = nullptr;
};

struct FakeServerState {
  int starts = 0, stops = 0;
  TSrvDataRoutine onSent = nullptr, onReceived = nullptr;
  TSrvClientRoutine onNewClient = nullptr, onGone = nullptr;
  const char* interfaces = "";
  int32_t interfacesResult = 0;
};
