#pragma once
// The registry, as far as services use it: the keys
// HKEY_LOCAL_MACHINE "SYSTEM\CurrentControlSet\Services\<service name>" exist
// while the service is installed, and their value "Description" (REG_SZ) is
// kept in the service's record. Any other key does not exist. The calls return
// the Windows code; a failure also leaves it as the last error.
#include "platform/LastError.h"

struct TRegKey;
using HKEY = TRegKey*;

inline HKEY const HKEY_LOCAL_MACHINE = reinterpret_cast<HKEY>(static_cast<std::uintptr_t>(0x80000002u));

constexpr DWORD KEY_QUERY_VALUE = 0x0001;
constexpr DWORD KEY_SET_VALUE = 0x0002;
constexpr DWORD KEY_READ = 0x20019;
constexpr DWORD KEY_WRITE = 0x20006;
constexpr DWORD REG_SZ = 1;

long RegOpenKeyExA(HKEY key, const char* subKey, DWORD options, DWORD desiredAccess, HKEY* result);
long RegSetValueExA(HKEY key, const char* valueName, DWORD reserved, DWORD type, const unsigned char* data,
                    DWORD size);
// *size holds the buffer size in bytes and gets the value's size, with its NUL.
long RegQueryValueExA(HKEY key, const char* valueName, DWORD* reserved, DWORD* type, unsigned char* data,
                      DWORD* size);
long RegCloseKey(HKEY key);
