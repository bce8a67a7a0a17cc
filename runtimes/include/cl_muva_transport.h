// ABI of the client transport library "cl_muva_transport.so".
// Shared by the library and by its binding (app/Uclienttransport); another
// build of the library that follows this header can be dropped in beside the
// program.
//
// One termination is one TCP link to a controller. The parameter text is comma
// text: "local-address:port,remote-host:port" (the local item is optional,
// "0.0.0.0:0" means any). Each message is framed with TPKT (RFC 1006:
// 03 00 length16-BE, length including the 4 header bytes), so one receive
// call carries one whole packet. A send never waits for the peer: what the
// socket does not take at once waits in the link, up to CLT_SEND_QUEUE_LIMIT.
// Routines are called on the link's own thread (the data-sent routine on the
// sender's thread, once the block is taken, and the send-load routine on
// either), never while the library holds a lock of its own. A destroy from inside a routine leaves the
// thread to finish on its own, so a build of this library must stay mapped
// after dlclose (link it with -z nodelete).
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Result codes. 0 and 4 are part of the contract; the rest are this
   library's own. */
enum {
  CLT_OK = 0,
  CLT_BUFFER_TOO_SMALL = 4, /* the size argument now holds the size needed */
  CLT_BAD_PARAMS = 20,      /* parameter text or argument not usable */
  CLT_NO_TERMINATION = 21,  /* unknown termination id */
  CLT_BAD_SIZE = 22,        /* block size below 0 or above CLT_MAX_PAYLOAD */
  CLT_NOT_CONNECTED = 23,   /* the link is not up */
  CLT_SEND_FAILED = 24,     /* block refused: the peer stopped taking data or the
                               socket failed; the link is dropped */
  CLT_NO_RESOURCES = 25     /* a socket, thread or event could not be made */
};

/* Disconnect reasons reported by GetDesconnectReason. */
enum {
  CLT_REASON_NONE = 0,
  CLT_REASON_PEER_CLOSED = 1,
  CLT_REASON_LOCAL_REQUEST = 2,
  CLT_REASON_SOCKET_ERROR = 3,
  CLT_REASON_BAD_FRAME = 4,   /* the peer sent a header that is not TPKT */
  CLT_REASON_SEND_STALLED = 5, /* the peer stopped taking what was sent to it */
  /* Why an attempt to connect failed (the connect-failed routine). */
  CLT_REASON_REFUSED = 6,       /* the controller refused the connection */
  CLT_REASON_NO_HOST = 7,       /* a host name of the parameter text is not known */
  CLT_REASON_TIMED_OUT = 8,     /* no answer to the connect within 5 s */
  CLT_REASON_CONNECT_FAILED = 9 /* the socket, its bind or the connect failed otherwise */
};

/* Bytes of frames that may wait in the library for a peer that does not take
   them, beyond what the socket holds. A block that would raise them above
   this is refused (CLT_SEND_FAILED) and the link dropped, as it is when frames
   wait 5 s without the peer taking a byte. A peer that takes nothing of what
   the socket holds for 50 s is given up too (CLT_REASON_SOCKET_ERROR). */
#define CLT_SEND_QUEUE_LIMIT (256 * 1024)

/* Largest payload of one TPKT frame: 65535 minus the 4-byte header. */
#define CLT_MAX_PAYLOAD 65531

/* Routines handed to CreateTermination; the termination id comes first, the
   caller's user value last. */
typedef void (*TClientDataRoutine)(int32_t termId, const void *data, int32_t size, void *user);
typedef void (*TClientLinkRoutine)(int32_t termId, void *user);
typedef void (*TClientSendLoadRoutine)(int32_t termId, uint32_t limit, uint8_t isUp, void *user);
/* On the link's thread, when an attempt to connect fails for another reason
   (a CLT_REASON_ of a connect, and a text saying what failed, valid during the
   call) than the attempt before it; the first failure after the link was up,
   or since it was created, is always reported. */
typedef void (*TClientConnectFailedRoutine)(int32_t termId, uint32_t reason, const char *text, void *user);

/* Entry points, looked up by name. */
typedef int32_t (*TSendToServerProc)(int32_t termId, const void *data, int32_t size);
typedef int32_t (*TConnectToServerProc)(int32_t termId);
typedef int32_t (*TDisconnectFromServerProc)(int32_t termId);
/* size: in the buffer size, out the size of the text including its NUL. */
typedef int32_t (*TGetConnectionInfoProc)(int32_t termId, char *buf, int32_t *size);
typedef int32_t (*TCreateTerminationProc)(const char *params, TClientDataRoutine onReceive,
                                          TClientDataRoutine onSent, TClientLinkRoutine onDisconnected,
                                          TClientLinkRoutine onConnected, int32_t *termId, void *user);
/* Joins the link's thread: no routine runs once it returns (unless called
   from the link's own thread). */
typedef int32_t (*TDestroyTerminationProc)(int32_t termId);
/* The send-load routine (null: none) and its limit, in bytes that wait in
   the link (as counted against CLT_SEND_QUEUE_LIMIT): routine(termId, limit,
   1, user) once they rise above the limit, (termId, limit, 0, user) once
   they fall to half of it or the session that held them ends. Reports come
   one at a time, in order, from the sender's thread or the link's. */
typedef int32_t (*TSetSendLoadInfoEventProc)(int32_t termId, uint32_t limit, TClientSendLoadRoutine routine);
typedef int32_t (*TGetDesconnectReasonProc)(int32_t termId, uint32_t *reason);
/* Optional: sets the connect-failed routine (null: none). */
typedef int32_t (*TSetConnectFailedEventProc)(int32_t termId, TClientConnectFailedRoutine routine);
/* size: in the buffer size, out the length of the answer (no NUL counted). */
typedef uint8_t (*TGetDNSFistServerNameProc)(const char *host, char *buf, int32_t *size);

#ifdef CLT_BUILDING_LIBRARY
#define CLT_EXPORT __attribute__((visibility("default")))
CLT_EXPORT int32_t SendToServer(int32_t termId, const void *data, int32_t size);
CLT_EXPORT int32_t ConnectToServer(int32_t termId);
CLT_EXPORT int32_t DisconnectFromServer(int32_t termId);
CLT_EXPORT int32_t GetConnectionInfo(int32_t termId, char *buf, int32_t *size);
CLT_EXPORT int32_t CreateTermination(const char *params, TClientDataRoutine onReceive, TClientDataRoutine onSent,
                                     TClientLinkRoutine onDisconnected, TClientLinkRoutine onConnected,
                                     int32_t *termId, void *user);
CLT_EXPORT int32_t DestroyTermination(int32_t termId);
CLT_EXPORT int32_t SetSendLoadInfoEvent(int32_t termId, uint32_t limit, TClientSendLoadRoutine routine);
CLT_EXPORT int32_t GetDesconnectReason(int32_t termId, uint32_t *reason);
CLT_EXPORT int32_t SetConnectFailedEvent(int32_t termId, TClientConnectFailedRoutine routine);
CLT_EXPORT uint8_t GetDNSFistServerName(const char *host, char *buf, int32_t *size);
#endif

#ifdef __cplusplus
}
#endif
