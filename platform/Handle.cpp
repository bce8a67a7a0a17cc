/*
 * Waits on and closes handles, which are plain object pointers, refusing the null and invalid
 * values before any dereference.
 */
#include "platform/Handle.h"

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return WAIT_FAILED;
  }
  return handle->Wait(timeoutMs);
}

bool CloseHandle(HANDLE handle) {
  if (handle == nullptr || handle == INVALID_HANDLE_VALUE) {
    SetLastError(ERROR_INVALID_HANDLE);
    return false;
  }
  // Every copy of the handle dangles from here on.
  delete handle;
  return true;
}
