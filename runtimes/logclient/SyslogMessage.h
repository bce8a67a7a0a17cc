#pragma once
// The RFC 5424 text of one log line: <14>1 TIMESTAMP HOSTNAME APP-NAME PROCID
// MSGID SD MSG with the facility user and the severity informational;
// APP-NAME is the process file name, MSGID the prefix ("-" for none), SD "-"
// unless the module file name differs from the process file name
// ([origin software="module"]), MSG the text as it is, at the end. TIMESTAMP
// is the line's local time with its offset from UTC, or the time now for
// lines without a time of their own.
#include <string>

namespace logclient {

// This machine's name as a header field.
std::string HostName();

// time: the class library's date-time number, 0.0 for none.
std::string Message(const std::string& host, double time, const char* processFileName, const char* moduleFileName,
                    const char* prefix, const char* text);

}  // namespace logclient
