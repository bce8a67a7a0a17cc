#pragma once
// Binary interface of the remote log library "LogClient.dll" (LogClient.so
// here): the entry points the module log looks up by name. Another build of
// the library with the three required entries can be dropped in beside the
// program; the other two are optional.
#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

// Starts the library with its parameter text; the module log passes 500 as
// the second argument and does not consult the result. This build reads the
// text as "host:port" and the number as the milliseconds it may wait for its
// first session.
typedef bool (*TLogClientInitialize)(const char* params, int value);
// Ends the library. This build gives back, through the handler below, every
// line it took that the server has not answered, before it returns; it waits
// at most 4 s for the server, however slowly the server answers.
typedef void (*TLogClientFinalize)(void);
// Offers one log line. time is the class library's date-time number (days
// since 30 December 1899), 0.0 for lines without a time stamp. true means
// the library took the line and the log file is not written. This build
// takes a line only while a session to the server is up and a handler is
// set; a line it took and the server did not answer comes back through the
// handler.
typedef bool (*TLogClientMessage)(double time, const char* processFileName, const char* moduleFileName,
                                  const char* prefix, const char* text);

// Optional. A line given back: the time, prefix and text it was offered
// with; the host writes it to its log file. Called from a thread of the
// library, or from the thread in DLL_Finalize, at any time until
// DLL_Finalize returns.
typedef void (*TLogClientReturnedLine)(void* context, double time, const char* prefix, const char* text);
// Optional entry: sets the handler (null: none) for the sessions that the
// next DLL_Initialize starts. Without a handler this build takes no line.
typedef void (*TLogClientSetReturnedLineHandler)(TLogClientReturnedLine handler, void* context);

// Optional. A line about the library itself for the host's log: a target it
// cannot use and why, a session up, a session given up. Called from
// DLL_Initialize, from a thread of the library or from DLL_Finalize, never
// while the library holds a lock of its own: the host may offer the line to
// DLL_MessageToLogServer like any other.
typedef void (*TLogClientNote)(void* context, const char* text);
// Optional entry: sets the note handler (null: none) for the sessions that
// the next DLL_Initialize starts.
typedef void (*TLogClientSetNoteHandler)(TLogClientNote handler, void* context);

#define LOGCLIENT_INITIALIZE "DLL_Initialize"
#define LOGCLIENT_FINALIZE "DLL_Finalize"
#define LOGCLIENT_MESSAGE "DLL_MessageToLogServer"
#define LOGCLIENT_SET_RETURNED_LINE_HANDLER "DLL_SetReturnedLineHandler"
#define LOGCLIENT_SET_NOTE_HANDLER "DLL_SetNoteHandler"

#ifdef __cplusplus
}
#endif
