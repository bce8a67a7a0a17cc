#pragma once
// Binary interface of the remote log library "LogClient.dll" (LogClient.so
// here): the entry points the module log looks up by name. Another build of
// the library with these entries can be dropped in beside the program.
#ifdef __cplusplus
extern "C" {
#else
#include <stdbool.h>
#endif

// Starts the library with its parameter text; the module log passes 500 as
// the second argument and does not consult the result. This build reads the
// text as "host:port" and the number as the milliseconds it may wait for its
// first connection.
typedef bool (*TLogClientInitialize)(const char* params, int value);
typedef void (*TLogClientFinalize)(void);
// Offers one log line. time is the class library's date-time number (days
// since 30 December 1899), 0.0 for lines without a time stamp. true means
// the library took the line and the log file is not written; this build says
// so only when a live connection to the log server has the whole line.
typedef bool (*TLogClientMessage)(double time, const char* processFileName, const char* moduleFileName,
                                  const char* prefix, const char* text);

#define LOGCLIENT_INITIALIZE "DLL_Initialize"
#define LOGCLIENT_FINALIZE "DLL_Finalize"
#define LOGCLIENT_MESSAGE "DLL_MessageToLogServer"

#ifdef __cplusplus
}
#endif
