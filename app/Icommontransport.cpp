/*
 * Keeps the process-wide folder that run-time libraries are loaded from and the reporter that is
 * told when one cannot be used. LoadRuntimeLibrary reads the folder, loads through TDynamicLibrary
 * and passes a failure to Report, which drops a line equal to the last one given for that path; a
 * success erases that memory. The folder and the report state each have their own mutex.
 */
#include "app/Icommontransport.h"

#include <algorithm>
#include <map>
#include <mutex>

namespace {
std::mutex& FolderLock() {
  static std::mutex m;
  return m;
}
std::string& Folder() {
  static std::string f;
  return f;
}

// The report and, per library path, the line last given to it.
struct tLibraryReports {
  std::mutex lock;
  TRuntimeLibraryReport report;
  std::map<std::string, std::string> named;
};
tLibraryReports& Reports() {
  static tLibraryReports r;
  return r;
}

std::string FailureLine(const std::string& path, const std::string& reason) {
  return "CRITICAL ERROR LOAD LIBRARY <" + path + ">: " + reason;
}

void Report(const std::string& path, const std::string& reason) {
  const std::string line = FailureLine(path, reason);
  TRuntimeLibraryReport report;
  {
    tLibraryReports& r = Reports();
    std::lock_guard<std::mutex> lk(r.lock);
    std::string& last = r.named[path];
    // Without a reporter the line is not remembered, so the same failure is still told once a
    // reporter is set.
    if (last == line || !r.report) return;
    last = line;
    report = r.report;
  }
  // Called on a copy after the lock is released, so a reporter that itself calls
  // SetRuntimeLibraryReport does not deadlock.
  report(line);
}

void Loaded(const std::string& path) {
  tLibraryReports& r = Reports();
  std::lock_guard<std::mutex> lk(r.lock);
  r.named.erase(path);
}

// The loader's text without the path that it begins with.
std::string LoadFailure(const TDynamicLibrary& lib) {
  const std::string& text = lib.LastError();
  const std::string prefix = lib.Path() + ": ";
  return text.compare(0, prefix.size(), prefix) == 0 ? text.substr(prefix.size()) : text;
}
}  // namespace

std::string LibraryLoadFailureLine(const TDynamicLibrary& lib) { return FailureLine(lib.Path(), LoadFailure(lib)); }

void SetRuntimeLibraryFolder(const std::string& folder) {
  std::lock_guard<std::mutex> lk(FolderLock());
  Folder() = folder;
}

std::string RuntimeLibraryFolder() {
  std::lock_guard<std::mutex> lk(FolderLock());
  return Folder();
}

void SetRuntimeLibraryReport(TRuntimeLibraryReport report) {
  tLibraryReports& r = Reports();
  std::lock_guard<std::mutex> lk(r.lock);
  r.report = std::move(report);
}

bool LoadRuntimeLibrary(TDynamicLibrary& lib, const std::string& dllName,
                        const std::vector<const char*>& requiredEntries) {
  std::string folder = RuntimeLibraryFolder();
  const bool loaded =
      folder.empty() ? lib.Load(dllName, requiredEntries) : lib.LoadFrom(folder, dllName, requiredEntries);
  if (!loaded)
    Report(lib.Path(), lib.MissingEntry().empty() ? LoadFailure(lib) : "no entry point " + lib.MissingEntry());
  else
    Loaded(lib.Path());
  return loaded;
}

void KeepLibraryText(std::string& buf, int32_t reportedSize) {
  // The reported size counts the NUL: 6 for "hello" keeps 5 characters, 0 gives -1 and is clamped
  // to 0.
  const int32_t len = std::clamp(reportedSize - 1, 0, static_cast<int32_t>(buf.size()));
  buf.resize(static_cast<size_t>(len));
  buf.resize(std::char_traits<char>::length(buf.c_str()));
}
