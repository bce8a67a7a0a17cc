// ABI of the server transport library "srv_MUVA_TPKT_Transport.so".
// Shared by the library and by its binding (app/Uservertransport); another
// build of the library that follows this header can be dropped in beside the
// program.
//
// A server listens on the bind address of its parameter text (comma text:
// "address[,NOTPKT=YES][,ALLOW=network]..."; an empty address means
// 0.0.0.0). Given ALLOW items (each an IPv4 address or network,
// "10.1.2.0/24"), it takes clients from those networks only: any other is
// closed before a routine hears of it, and logged (at most a line a second,
// with the count so far); an ALLOW item it cannot read fails the start
// (EINVAL). The protocols carry no password: who may connect is the guard.
// Payloads are
// framed with TPKT (03 00 length16-BE) unless NOTPKT=YES asks for raw TCP,
// where every chunk read is passed on as it came. Sends only queue; every
// routine runs on the server's own I/O thread, never inside a caller and
// never while the library holds a lock of its own.
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum {
  SRV_OK = 0,
  SRV_BAD_PARAMS = 30,     /* argument not usable */
  SRV_NO_SERVER = 31,      /* unknown server id */
  SRV_NO_CLIENT = 32,      /* unknown or closing client */
  SRV_BAD_SIZE = 33,       /* size below 0, or above SRV_MAX_PAYLOAD with TPKT */
  SRV_QUEUE_FULL = 34,     /* the client's send queue is full: the client is disconnected */
  SRV_BUFFER_TOO_SMALL = 4 /* GetListAccessibleInterfaces: size holds the size needed */
};

#define SRV_MAX_PAYLOAD 65531
/* Memory the send queue of one client may take: the bytes of the frames that
   wait and, on a server with a data-sent routine, 4 bytes a frame for its
   size. A client whose queue would grow beyond it is disconnected. */
#define SRV_MAX_QUEUED (16 * 1024 * 1024)

/* A client that has taken none of what waits for it for this long is no
   reader to wait for: the send-load routine no longer counts it (below). One
   that takes none of what was sent to it for 50 s (what its socket has seen
   acknowledged) is disconnected, with a log line, as is one whose connection
   fails; the library sets no kernel time-out that would cut a slow reader. */
#define SRV_SEND_STALL_MS 5000

/* Bounds of one server, given at its start (StartBoundedTPKTServer); a field
   of 0 sets no bound.
   - maxClients: clients it keeps at once. A newcomer beyond them is closed;
     the first one after the server was below its bound is logged.
   - spareDescriptors: it accepts a client only while more descriptors than
     this stay free in the process (RLIMIT_NOFILE); newcomers wait until then
     (logged once each time it begins).
   - maxUnhandled, maxUnhandledBytes: payloads of one client delivered and
     not yet handed back with ClientDataHandled. At either bound the server
     reads no more from that client (TCP then holds the sender back) until
     half of them are handed back; nothing it has read is lost. */
typedef struct {
  int32_t maxClients;
  int32_t spareDescriptors;
  int32_t maxUnhandled;
  int32_t maxUnhandledBytes;
} TSrvBounds;

/* (server id, client id, data, size) for the two data routines. */
typedef void (*TSrvDataRoutine)(int32_t serverId, int32_t clientId, const void *data, int32_t size);
/* (server id, client id, remote address text, remote port) for the client routines. */
typedef void (*TSrvClientRoutine)(int32_t serverId, int32_t clientId, const char *remoteIp, uint32_t remotePort);
/* (server id, client id, mark, 1 or 0) for the send-load routine. */
typedef void (*TSrvSendLoadRoutine)(int32_t serverId, int32_t clientId, uint32_t mark, uint8_t isUp);

/* Gives the server id, above 0 when started; when not started, errno says why
   (EINVAL for parameters it cannot use). Any routine may be null. */
typedef int32_t (*TStartTPKTServerProc)(const char *params, uint32_t port, TSrvDataRoutine onSent,
                                        TSrvDataRoutine onReceived, TSrvClientRoutine onNewClient,
                                        TSrvClientRoutine onClientGone);
/* Optional: StartTPKTServer with bounds (null: none). The owner of a server
   with a receive bound hands back every payload its data-received routine
   got, once handled (or dropped), with ClientDataHandled. */
typedef int32_t (*TStartBoundedTPKTServerProc)(const char *params, uint32_t port, TSrvDataRoutine onSent,
                                               TSrvDataRoutine onReceived, TSrvClientRoutine onNewClient,
                                               TSrvClientRoutine onClientGone, const TSrvBounds *bounds);
/* Optional: one payload of size bytes from the client is handled. Any
   thread, also a routine; SRV_NO_CLIENT once the client is gone. */
typedef int32_t (*TClientDataHandledProc)(int32_t serverId, int32_t clientId, int32_t size);
/* Closes the server; no routine starts once it returns. May be called from a
   routine; it never waits for a routine that is running, so a build of this
   library must stay mapped after dlclose (link it with -z nodelete). */
typedef int32_t (*TStopTPKTServerProc)(int32_t serverId);
typedef int32_t (*TSendToClientProc)(int32_t serverId, int32_t clientId, const void *data, int32_t size);
/* Queues for every client; one whose queue is full is disconnected, the
   others still get the data (the result stays 0). */
typedef int32_t (*TSendToAllProc)(int32_t serverId, const void *data, int32_t size);
/* Closes the client once what is queued for it has been sent. */
typedef int32_t (*TDisconnectClientProc)(int32_t serverId, int32_t clientId);
typedef int32_t (*TSendToProc)(int32_t serverId, const char *host, uint16_t port, const void *data, int32_t size);
/* Optional: the send-load routine of a server (null, or a mark of 0: none),
   so that its owner can hold back what makes its messages while a client is
   slow to take them. routine(server, client, mark, 1) once the bytes that
   wait for the client rise above mark while it takes them; (..., 0) once
   they fall to half of it, once it has taken none of them for
   SRV_SEND_STALL_MS (it then fills up to SRV_MAX_QUEUED and is disconnected,
   unless it reads again), and before its client-gone routine. Called like
   the other routines, on the I/O thread. */
typedef int32_t (*TSetSendLoadEventProc)(int32_t serverId, uint32_t mark, TSrvSendLoadRoutine routine);
/* Optional: the port the server listens on (the one it got for port 0), or
   -SRV_NO_SERVER. */
typedef int32_t (*TGetServerPortProc)(int32_t serverId);
/* Comma text of the local IPv4 interface addresses (loopback left out);
   size: in the buffer size, out the size of the text including its NUL. */
typedef int32_t (*TGetListAccessibleInterfacesProc)(int32_t kind, char *buf, int32_t *size);
/* Optional: the library's own log lines (a client disconnected for a full
   queue, for taking nothing, or as its connection failed; a listener that
   cannot accept; a bound reached), one text each, for
   every server of the process. The routine is called like the others: on the
   I/O thread of the server the line is about, with no lock of the library
   held. Null drops the lines. */
typedef void (*TSrvLogRoutine)(int32_t serverId, const char *text);
typedef void (*TSetLogRoutineProc)(TSrvLogRoutine routine);

#ifdef SRV_BUILDING_LIBRARY
#define SRV_EXPORT __attribute__((visibility("default")))
SRV_EXPORT int32_t StartTPKTServer(const char *params, uint32_t port, TSrvDataRoutine onSent,
                                   TSrvDataRoutine onReceived, TSrvClientRoutine onNewClient,
                                   TSrvClientRoutine onClientGone);
SRV_EXPORT int32_t StartBoundedTPKTServer(const char *params, uint32_t port, TSrvDataRoutine onSent,
                                          TSrvDataRoutine onReceived, TSrvClientRoutine onNewClient,
                                          TSrvClientRoutine onClientGone, const TSrvBounds *bounds);
SRV_EXPORT int32_t ClientDataHandled(int32_t serverId, int32_t clientId, int32_t size);
SRV_EXPORT int32_t StopTPKTServer(int32_t serverId);
SRV_EXPORT int32_t SendToClient(int32_t serverId, int32_t clientId, const void *data, int32_t size);
SRV_EXPORT int32_t SendToAll(int32_t serverId, const void *data, int32_t size);
SRV_EXPORT int32_t DisconnectClient(int32_t serverId, int32_t clientId);
SRV_EXPORT int32_t SendTo(int32_t serverId, const char *host, uint16_t port, const void *data, int32_t size);
SRV_EXPORT int32_t SetSendLoadEvent(int32_t serverId, uint32_t mark, TSrvSendLoadRoutine routine);
SRV_EXPORT int32_t GetServerPort(int32_t serverId);
SRV_EXPORT int32_t GetListAccessibleInterfaces(int32_t kind, char *buf, int32_t *size);
SRV_EXPORT void SetLogRoutine(TSrvLogRoutine routine);
#endif

#ifdef __cplusplus
}
#endif
