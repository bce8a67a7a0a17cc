/*
 * Reads and writes the description text of installed services through registry-style calls, with
 * the service database as the only store. An open turns the subkey path into a service key and
 * checks that its record exists; the handle it returns carries that key and the requested access,
 * not the record. Setting and querying therefore load the record afresh, and a service removed
 * since the open reads as not found. Only setting takes the record lock. The caller ends with a
 * close, which frees the handle.
 */
#include "platform/Registry.h"

#include <cerrno>
#include <cstring>
#include <strings.h>
#include <string>

#include "platform/ScmDatabase.h"

struct TRegKey {
  static constexpr DWORD kMagic = 0x5245474Bu;
  DWORD magic = kMagic;
  std::string serviceKey;
  DWORD access = 0;
};

namespace {
constexpr char kServicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\";

// Success leaves the last error as it was; only a failure code overwrites it.
long Result(DWORD code) {
  if (code != ERROR_SUCCESS) SetLastError(code);
  return static_cast<long>(code);
}

// The code for a database that cannot be opened: none has no keys.
DWORD DatabaseFailure(const TScmDatabase& database) {
  return database.Error() == ENOENT ? ERROR_FILE_NOT_FOUND : ERROR_ACCESS_DENIED;
}

// A look-up of the record behind a key: no lock, nothing written.
DWORD LoadRecord(const std::string& serviceKey, TServiceRecord& record) {
  const TScmDatabase database;
  if (database.Error() != 0) return DatabaseFailure(database);
  return database.Load(serviceKey, record) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

// The predefined root is a made-up pointer value, so it must be turned away before magic is read
// through it.
TRegKey* Check(HKEY key) {
  if (key == nullptr || key == HKEY_LOCAL_MACHINE || key->magic != TRegKey::kMagic) return nullptr;
  return key;
}
}  // namespace

long RegOpenKeyExA(HKEY key, const char* subKey, DWORD /*options*/, DWORD desiredAccess, HKEY* result) {
  if (result == nullptr) return Result(ERROR_INVALID_PARAMETER);
  *result = nullptr;
  if (key != HKEY_LOCAL_MACHINE) return Result(ERROR_INVALID_HANDLE);
  // sizeof counts the closing NUL, so the stem is 35 - 1 = 34 characters. A path of just those 34
  // names no service and is not found.
  const std::size_t stem = sizeof kServicesKey - 1;
  if (subKey == nullptr || std::strlen(subKey) <= stem || strncasecmp(subKey, kServicesKey, stem) != 0)
    return Result(ERROR_FILE_NOT_FOUND);
  const std::string serviceName = subKey + stem;
  if (!ScmValidServiceName(serviceName)) return Result(ERROR_FILE_NOT_FOUND);
  const std::string serviceKey = ScmServiceKey(serviceName);
  TServiceRecord record;
  if (const DWORD code = LoadRecord(serviceKey, record); code != ERROR_SUCCESS) return Result(code);
  // A service's key is written by its user and root only.
  if ((desiredAccess & KEY_SET_VALUE) != 0 && !ScmMayManage(record)) return Result(ERROR_ACCESS_DENIED);
  auto* handle = new TRegKey;
  handle->serviceKey = serviceKey;
  // Kept as requested for the later calls to test: KEY_WRITE (0x20006) includes KEY_SET_VALUE
  // (0x0002) but not KEY_QUERY_VALUE (0x0001), so such a handle cannot query.
  handle->access = desiredAccess;
  *result = handle;
  return Result(ERROR_SUCCESS);
}

long RegSetValueExA(HKEY key, const char* valueName, DWORD /*reserved*/, DWORD type, const unsigned char* data,
                    DWORD size) {
  TRegKey* k = Check(key);
  if (k == nullptr) return Result(ERROR_INVALID_HANDLE);
  if ((k->access & KEY_SET_VALUE) == 0) return Result(ERROR_ACCESS_DENIED);
  if (valueName == nullptr || strcasecmp(valueName, "Description") != 0 || type != REG_SZ ||
      (data == nullptr && size != 0))
    return Result(ERROR_INVALID_PARAMETER);
  std::string text(reinterpret_cast<const char*>(data), size);
  // The record keeps the text without its NUL: "ab" passed with size 3 is stored as 2 characters,
  // and a query adds the byte back.
  if (const std::size_t nul = text.find('\0'); nul != std::string::npos) text.resize(nul);
  TScmDatabase database;
  if (database.Error() != 0) return Result(DatabaseFailure(database));
  // Locked before the load, since the whole record is written back and a change made in between
  // would be lost.
  if (const DWORD code = database.LockRecord(k->serviceKey); code != ERROR_SUCCESS) return Result(code);
  TServiceRecord record;
  if (!database.Load(k->serviceKey, record)) return Result(ERROR_FILE_NOT_FOUND);
  record.description = text;
  if (!database.Save(k->serviceKey, record)) return Result(ErrnoToWinError(errno));
  return Result(ERROR_SUCCESS);
}

long RegQueryValueExA(HKEY key, const char* valueName, DWORD* /*reserved*/, DWORD* type, unsigned char* data,
                      DWORD* size) {
  TRegKey* k = Check(key);
  if (k == nullptr) return Result(ERROR_INVALID_HANDLE);
  if ((k->access & KEY_QUERY_VALUE) == 0) return Result(ERROR_ACCESS_DENIED);
  if (valueName == nullptr || strcasecmp(valueName, "Description") != 0) return Result(ERROR_FILE_NOT_FOUND);
  TServiceRecord record;
  if (const DWORD code = LoadRecord(k->serviceKey, record); code != ERROR_SUCCESS) return Result(code);
  const DWORD needed = static_cast<DWORD>(record.description.size() + 1);
  if (type != nullptr) *type = REG_SZ;
  if (size == nullptr) return Result(data == nullptr ? ERROR_SUCCESS : ERROR_INVALID_PARAMETER);
  // The caller's room is read before *size is overwritten with the need. For "abc" the need is 4:
  // room 3 copies nothing and returns 234, with *size telling what to allocate.
  const DWORD room = *size;
  *size = needed;
  if (data == nullptr) return Result(ERROR_SUCCESS);
  if (room < needed) return Result(234);  // ERROR_MORE_DATA
  std::memcpy(data, record.description.c_str(), needed);
  return Result(ERROR_SUCCESS);
}

long RegCloseKey(HKEY key) {
  TRegKey* k = Check(key);
  if (k == nullptr) return Result(ERROR_INVALID_HANDLE);
  k->magic = 0;
  delete k;
  return Result(ERROR_SUCCESS);
}
