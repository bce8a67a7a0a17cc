#pragma once
// Kernel object handles: what WaitForSingleObject waits on and CloseHandle ends.
#include "platform/LastError.h"

constexpr DWORD INFINITE = 0xFFFFFFFFu;
constexpr DWORD WAIT_OBJECT_0 = 0;
constexpr DWORD WAIT_TIMEOUT = 258;
constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;

// One waitable object behind a handle.
class TKernelObject {
 public:
  virtual ~TKernelObject() = default;
  // WAIT_OBJECT_0 when signalled within timeoutMs (INFINITE: no limit),
  // WAIT_TIMEOUT when not, WAIT_FAILED with the last error set.
  virtual DWORD Wait(DWORD timeoutMs) = 0;
};

using HANDLE = TKernelObject*;
inline HANDLE const INVALID_HANDLE_VALUE = reinterpret_cast<HANDLE>(~static_cast<std::uintptr_t>(0));

DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);
// Releases the handle's object; false (ERROR_INVALID_HANDLE) for a null or invalid handle.
bool CloseHandle(HANDLE handle);

// The object behind handle when it is a T, else null with ERROR_INVALID_HANDLE.
template <typename T>
T* HandleObject(HANDLE handle) {
  T* object = nullptr;
  if (handle != nullptr && handle != INVALID_HANDLE_VALUE) object = dynamic_cast<T*>(handle);
  if (object == nullptr) SetLastError(ERROR_INVALID_HANDLE);
  return object;
}
