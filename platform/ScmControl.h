#pragma once
// The control channel between the service control manager stand-in and a
// service's dispatcher: a unix stream socket per service, "<key>.sock" in the
// service user's own folder under $SCM_ROOT/run (see ScmRoot.h). Each side
// checks who is at the other end: a control goes only to a socket of the
// service's user, reached without following a link, and only to a listener
// that runs as that user; the dispatcher takes one only from that user or
// root. A request is one 32-bit control code; the answer one 32-bit code,
// ERROR_SUCCESS when the handler was called, then the service's status as the
// handler left it (the status the service last reported, which its record
// may not hold yet). Neither side waits for the other without bound.
#include <string>
#include <sys/types.h>

#include "platform/LastError.h"
#include "platform/Scm.h"

// What came back for a control.
struct TScmControlAnswer {
  DWORD result = ERROR_SERVICE_CANNOT_ACCEPT_CTRL;
  // The status followed the code (a dispatcher of an earlier build sends the
  // code alone).
  bool withStatus = false;
  SERVICE_STATUS status{};
};

// Whether a service in that state, taking those controls, takes the control:
// ERROR_SUCCESS, ERROR_SERVICE_CANNOT_ACCEPT_CTRL while it starts or stops
// (an interrogation it always takes), ERROR_INVALID_SERVICE_CONTROL for a
// stop, pause or continue or shutdown it does not take.
DWORD ScmControlRefusal(DWORD state, DWORD controlsAccepted, DWORD control);

// Listening socket of the calling user's service with that key; -1 with errno
// on failure.
int ScmListenControl(const std::string& key);
// Removes the socket of the service with that key of the user owner.
void ScmUnlinkControl(const std::string& key, uid_t owner);
// Sends the control to the service of the user owner and waits up to
// timeoutMs in all for the answer. Its result is the service's, or
// ERROR_SERVICE_REQUEST_TIMEOUT when none came, or
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL when no socket of that user is there or no
// process of that user listens at it.
TScmControlAnswer ScmSendControl(const std::string& key, uid_t owner, DWORD control, int timeoutMs);
// True when the process at the other end of a connected socket runs as the user.
bool ScmPeerIs(int connection, uid_t user);
// One request on an accepted connection: reads the code (false when none came).
bool ScmReadControl(int connection, DWORD& control, int timeoutMs);
void ScmAnswerControl(int connection, DWORD result, const SERVICE_STATUS& status);
