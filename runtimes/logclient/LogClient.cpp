// Remote log library: sends every log line it is offered as one syslog
// message (RFC 5424, SyslogMessage.h) over RELP, the reliable event logging
// protocol, to the "host:port" given as its parameter text, and keeps each
// line until the server has answered it (RelpSender.h).
//
// RELP is spoken here by a client of our own (RelpFrames.h, RelpLink.h):
// librelp's client says neither which frames the server has answered nor how
// long the oldest has waited, and drops the unanswered ones when it is
// destroyed, so a line could be counted as delivered that never was.
#include <pthread.h>

#include <algorithm>
#include <memory>
#include <string>
#include <type_traits>

#include "runtimes/logclient/LogClientAbi.h"
#include "runtimes/logclient/RelpSender.h"

#define LOGCLIENT_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using logclient::TRelpSender;

// Upper bound of DLL_Initialize's wait for the first session.
constexpr int kMaxInitialWaitMs = 10000;

// Initialize, Finalize and the handlers' setting hold it exclusively, senders
// shared. A plain rwlock: it has no destructor, so the unload hook below may
// still take it when the static destructors have run (at exit they run
// first).
pthread_rwlock_t g_streamLock = PTHREAD_RWLOCK_INITIALIZER;

class TStreamLock {
 public:
  explicit TStreamLock(bool exclusive) {
    if (exclusive)
      pthread_rwlock_wrlock(&g_streamLock);
    else
      pthread_rwlock_rdlock(&g_streamLock);
  }
  ~TStreamLock() { pthread_rwlock_unlock(&g_streamLock); }
  TStreamLock(const TStreamLock&) = delete;
  TStreamLock& operator=(const TStreamLock&) = delete;
};

TRelpSender* g_stream = nullptr;
logclient::THandlers g_handlers;

// Lines offered from here on go to the file; the sender's end gives back
// what it holds.
void StopStream() {
  TRelpSender* stream;
  {
    TStreamLock g(true);
    stream = g_stream;
    g_stream = nullptr;
  }
  delete stream;
}

// The thread must not outlive the code it runs, should the library be
// unloaded without DLL_Finalize.
__attribute__((destructor)) void OnUnload() { StopStream(); }

}  // namespace

LOGCLIENT_EXPORT void DLL_SetReturnedLineHandler(TLogClientReturnedLine handler, void* context) {
  TStreamLock g(true);
  g_handlers.giveBack = handler;
  g_handlers.giveBackContext = context;
}

LOGCLIENT_EXPORT void DLL_SetNoteHandler(TLogClientNote handler, void* context) {
  TStreamLock g(true);
  g_handlers.note = handler;
  g_handlers.noteContext = context;
}

// value: how long, in milliseconds, to wait for the first session, so that
// the first lines of a program already reach the server. true when a session
// is up on return; without one the library keeps trying.
// No exception leaves an entry point: the callers are C.
LOGCLIENT_EXPORT bool DLL_Initialize(const char* params, int value) {
  StopStream();
  try {
    logclient::THandlers handlers;
    {
      TStreamLock g(false);
      handlers = g_handlers;
    }
    const std::string text = params ? params : "";
    const std::string target = logclient::TargetName(text);
    std::string host, port, why;
    if (!logclient::ParseTarget(text, host, port, why)) {
      logclient::NoteUnused(handlers, target, why);
      return false;
    }
    if (!handlers.giveBack) {  // a line taken could not come back
      logclient::NoteUnused(handlers, target, "the program takes no lines back");
      return false;
    }
    auto stream = std::make_unique<TRelpSender>(target, host, port, handlers);
    TRelpSender* started = stream.get();
    TRelpSender* other;  // one that a call at the same time may have started
    {
      TStreamLock g(true);
      other = g_stream;
      // Published before its thread starts: the lines of its first session,
      // its own note among them, find it. Until then it takes none.
      g_stream = stream.release();
    }
    delete other;
    TStreamLock g(false);
    return g_stream == started && started->Start() &&
           started->WaitFirstAttempt(std::clamp(value, 0, kMaxInitialWaitMs));
  } catch (...) {
    return false;
  }
}

LOGCLIENT_EXPORT void DLL_Finalize(void) { StopStream(); }

LOGCLIENT_EXPORT bool DLL_MessageToLogServer(double time, const char* processFileName, const char* moduleFileName,
                                             const char* prefix, const char* text) {
  try {
    TStreamLock g(false);
    return g_stream && g_stream->Offer(time, processFileName, moduleFileName, prefix, text);
  } catch (...) {
    return false;  // the line goes to the file
  }
}

// The typedefs of the ABI header are the contract; keep the entries in step.
static_assert(std::is_same_v<decltype(&DLL_Initialize), TLogClientInitialize>);
static_assert(std::is_same_v<decltype(&DLL_Finalize), TLogClientFinalize>);
static_assert(std::is_same_v<decltype(&DLL_MessageToLogServer), TLogClientMessage>);
static_assert(std::is_same_v<decltype(&DLL_SetReturnedLineHandler), TLogClientSetReturnedLineHandler>);
static_assert(std::is_same_v<decltype(&DLL_SetNoteHandler), TLogClientSetNoteHandler>);
