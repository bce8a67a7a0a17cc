#pragma once
// Interface of the client transport library as the controller link uses it:
// the ABI header of the library, and the notifications the link can post to a
// window.
#include <cstdint>

#include "runtimes/include/cl_muva_transport.h"

inline constexpr const char* ClientTransportDllName = "cl_muva_transport.dll";

// Window notifications (posted, first parameter the link's address).
enum : uint32_t {
  WM_QEN_DATA_RECEIVED = 1469,  // second parameter: ring write position after the put
  WM_QEN_CONNECTED = 1470,
  WM_QEN_DISCONNECTED = 1471,
  WM_QEN_RECEIVE_OVERFLOW = 1473  // a received block did not fit into the ring
};
