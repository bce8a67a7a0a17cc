#include "platform/ScmBoot.h"

#include <cerrno>

#include "platform/Scm.h"
#include "platform/ScmDatabase.h"

namespace {
// Starts one service by its name; ERROR_SUCCESS or the code.
DWORD Start(SC_HANDLE manager, const std::string& name) {
  SC_HANDLE service = OpenServiceA(manager, name.c_str(), SERVICE_START | SERVICE_QUERY_STATUS);
  if (service == nullptr) return GetLastError();
  const DWORD error = StartServiceA(service, 0, nullptr) ? ERROR_SUCCESS : GetLastError();
  CloseServiceHandle(service);
  return error;
}
}  // namespace

DWORD ScmStartAutomaticServices(std::vector<TScmBootStart>& started) {
  started.clear();
  std::vector<TServiceRecord> automatic;
  {
    const TScmDatabase database;
    if (database.Error() == ENOENT) return ERROR_SUCCESS;
    if (database.Error() != 0) return ERROR_ACCESS_DENIED;
    for (const std::string& key : database.Keys()) {
      TServiceRecord record;
      // What processes of an earlier boot left reads as theirs, ended.
      if (database.Load(key, record) && database.Refresh(key, record, false) &&
          record.startType == SERVICE_AUTO_START && !record.deletePending &&
          record.currentState == SERVICE_STOPPED)
        automatic.push_back(record);
    }
  }
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
  if (manager == nullptr) return GetLastError();
  for (const TServiceRecord& record : automatic) started.push_back({record.name, Start(manager, record.name)});
  CloseServiceHandle(manager);
  return ERROR_SUCCESS;
}
