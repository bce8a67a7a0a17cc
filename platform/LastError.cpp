/*
 * Keeps one error code per thread and turns codes into text in layers: SystemMessageText scans the
 * table, SysErrorMessage trims what it finds and ErrorCodeText appends the number. ErrnoToWinError
 * stands apart: it only returns a code, so a caller that wants it kept must pass it to
 * SetLastError.
 */
#include "platform/LastError.h"

#include <cerrno>

namespace {
// A failure on one thread leaves the code of the others untouched; a new thread starts at
// ERROR_SUCCESS.
thread_local DWORD lastError = ERROR_SUCCESS;

struct MessageEntry {
  DWORD code;
  const char* text;
};

// The system's own texts for the codes the stand-ins hand out.
constexpr MessageEntry messages[] = {
    {0, "The operation completed successfully."},
    {2, "The system cannot find the file specified."},
    {3, "The system cannot find the path specified."},
    {5, "Access is denied."},
    {6, "The handle is invalid."},
    {8, "Not enough storage is available to process this command."},
    {33, "The process cannot access the file because another process has locked a portion of the file."},
    {87, "The parameter is incorrect."},
    {112, "There is not enough space on the disk."},
    {123, "The filename, directory name, or volume label syntax is incorrect."},
    {146, "The path specified is being used in a substitute."},
    {183, "Cannot create a file when that file already exists."},
    {193, "%1 is not a valid Win32 application."},
    {1052, "The requested control is not valid for this service."},
    {1053, "The service did not respond to the start or control request in a timely fashion."},
    {1055, "The service database is locked."},
    {1056, "An instance of the service is already running."},
    {1058, "The service cannot be started, either because it is disabled or because it has no enabled devices associated with it."},
    {1060, "The specified service does not exist as an installed service."},
    {1061, "The service cannot accept control messages at this time."},
    {1062, "The service has not been started."},
    {1063, "The service process could not connect to the service controller."},
    {1072, "The specified service has been marked for deletion."},
    {1073, "The specified service already exists."},
    {1083, "The executable program that this service is configured to run in does not implement the service."},
    {1117, "The request could not be performed because of an I/O device error."},
};
}  // namespace

DWORD GetLastError() { return lastError; }

void SetLastError(DWORD code) { lastError = code; }

std::string SystemMessageText(DWORD code) {
  // The scan stops at the first match, so a second row for the same code would never be seen.
  // Texts come back as stored: the "%1" of code 193 is not filled in.
  for (const auto& m : messages)
    if (m.code == code) return m.text;
  return {};
}

std::string SysErrorMessage(DWORD code) {
  std::string text = SystemMessageText(code);
  // Without the cast, a byte above 127 would be negative where char is signed, count as a blank
  // and be cut off the end of a UTF-8 text.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) <= ' ' || text.back() == '.'))
    text.pop_back();
  return text;
}

std::string ErrorCodeText(DWORD code) {
  const std::string text = SysErrorMessage(code);
  // A code without a row still gives a usable line: 9999 becomes "system error (9999)".
  return (text.empty() ? "system error" : text) + " (" + std::to_string(code) + ")";
}

DWORD ErrnoToWinError(int err) {
  switch (err) {
    case 0: return ERROR_SUCCESS;
    case ENOENT: return ERROR_FILE_NOT_FOUND;
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EROFS: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_ALREADY_EXISTS;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case ENAMETOOLONG: return ERROR_INVALID_NAME;
    case ENOEXEC: return ERROR_BAD_EXE_FORMAT;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EIO: return ERROR_IO_DEVICE;
    // EINVAL lands here with every errno not listed, so 87 alone does not prove a bad argument.
    default: return ERROR_INVALID_PARAMETER;
  }
}
