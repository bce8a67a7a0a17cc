#pragma once
// The control channel between the service control manager stand-in and a
// service's dispatcher: a unix stream socket per service in the database
// folder. A request is one 32-bit control code; the answer one 32-bit code,
// ERROR_SUCCESS when the handler was called.
#include <string>

#include "platform/LastError.h"

// Listening socket of the service with that key; -1 with errno on failure.
int ScmListenControl(const std::string& key);
void ScmUnlinkControl(const std::string& key);
// Sends the control and waits up to timeoutMs for the answer. Returns the
// answer, or ERROR_SERVICE_REQUEST_TIMEOUT when none came, or
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL when the socket does not answer a connect.
DWORD ScmSendControl(const std::string& key, DWORD control, int timeoutMs);
// One request on an accepted connection: reads the code (false when none came).
bool ScmReadControl(int connection, DWORD& control, int timeoutMs);
void ScmAnswerControl(int connection, DWORD result);
