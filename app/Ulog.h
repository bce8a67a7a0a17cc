#pragma once
// The module log: one process-wide, thread-safe line log in hourly files
// under Logs/YYYY_MM_DD/ beside the executable, optionally offered first to a
// remote log library, optionally echoed on standard output. The writing
// routines never throw.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DateTime.h"
#include "platform/DynLib.h"
#include "platform/FileUtils.h"
#include "runtimes/logclient/LogClientAbi.h"

class tCustomLog {
 public:
  tCustomLog() = default;
  virtual ~tCustomLog() = default;
  tCustomLog(const tCustomLog&) = delete;
  tCustomLog& operator=(const tCustomLog&) = delete;

  virtual bool Add(const std::string& text) = 0;

  void Lock() { lock_.lock(); }
  void unLock() { lock_.unlock(); }

 private:
  std::mutex lock_;
};

// Lines into one file: opened, appended to and closed for every line, so other
// programs can read the file at any time; its folder is kept open from line
// to line while it stands where it stood.
class tFileLog : public tCustomLog {
 public:
  // One write holds at most this many bytes, the line end included: the
  // rest of a longer line's text is lost.
  static constexpr size_t MaxLineBytes = 8191;

  explicit tFileLog(std::string fileName) : FileName(std::move(fileName)), FixedFolder(ExtractFilePath(FileName)) {}

  bool Add(const std::string& text) override;                            // stamp + text + CR LF
  virtual std::string GetFileName() { return FileName; }                 // "" when there is none
  virtual bool AddEx(const std::string& text, const std::string& prefix);  // into the prefixed file
  virtual bool AddDir(const std::string& text);                            // text + CR LF
  virtual bool AddDirEx(const std::string& text, const std::string& prefix);

 protected:
  // One line into the file (the prefixed one for a prefix); with a stamp of
  // that time when stamp is not null.
  bool WriteLine(const std::string& text, const std::string& prefix, const TLocalTime* stamp);

  std::string FileName;
  // The start of the file names that is followed as it stands (the
  // operator's folders: the file's own folder for a fixed file); no link
  // below it is followed.
  std::string FixedFolder;
  // Why GetFileName gave no name: the errno of making FixedFolder, 0 when
  // it gave one (or has no folder to make).
  int FolderError = 0;

  // True when the folder of fileName (below FixedFolder) is still the one
  // the last line went into: one look at its path, which the line's open
  // then takes as said.
  bool HoldsFolderOf(const std::string& fileName);

 private:
  int AppendToFile(const std::string& fileName, const char* data, size_t size);
  // The folder the last line went into, kept open for the next.
  TOwnFolderBelow folder_;
  // Files whose last line a full disk cut (the oldest forgotten past a
  // few): the next line into one ends that line first.
  static constexpr size_t kCutFilesKept = 4;
  std::vector<std::string> cutFiles_;

  // A line that no file took, for want of a folder or a write: said once on
  // standard error and on the console (the echo), until a line is written.
  void ReportUnwritable(const std::string& what, int error);
  bool unwritableReported_ = false;
};

// The file name follows the clock: a strftime pattern worked out anew for
// every line, whose folders are created when missing. The folder up to the
// first one the clock names is the fixed one (Logs/ of the module log).
class tTimeSeparatedFileLog : public tFileLog {
 public:
  explicit tTimeSeparatedFileLog(std::string fileNameFormat);

  std::string GetFileName() override;

 protected:
  std::string FileNameFormat;

 private:
  // The name worked out last and the second it was for: the pattern sees
  // no finer time, and a busy log writes many lines a second.
  std::string formatted_;
  TLocalTime formattedFor_{};
  bool hasFormatted_ = false;
};

// The module log's class: lines go to the remote log library when it is there
// and takes them, else to the hourly files.
class tUniLog : public tTimeSeparatedFileLog {
 public:
  // The remote library is loaded from libraryFolder ("" means the
  // executable's folder) when remoteParams is not empty.
  tUniLog(std::string fileNameFormat, const std::string& remoteParams, const std::string& libraryFolder = "");
  ~tUniLog() override;

  bool Add(const std::string& text) override;
  bool AddEx(const std::string& text, const std::string& prefix) override;
  bool AddDir(const std::string& text) override;
  bool AddDirEx(const std::string& text, const std::string& prefix) override;

  void InitializeRemote(const std::string& params, const std::string& libraryFolder = "");
  bool HasRemote() const { return remoteMessage_ != nullptr; }

 private:
  bool OfferRemote(bool stamped, const std::string& prefix, const std::string& text);
  // A line the remote library took and gives back unanswered: into the
  // file it would have gone to, with its own stamp.
  static void TakeBack(void* log, double time, const char* prefix, const char* text);
  // A line about the remote log itself (the library's notes, a library that
  // cannot be loaded): stamped as the program stamps its lines, and written
  // as one of them, to the remote log first and else to the file.
  void RemoteNote(const std::string& text);
  static void TakeNote(void* log, const char* text);

  TDynamicLibrary library_;
  TLogClientInitialize remoteInitialize_ = nullptr;
  TLogClientFinalize remoteFinalize_ = nullptr;
  TLogClientMessage remoteMessage_ = nullptr;
};

extern std::atomic<tUniLog*> ModuleLogInstance;
extern std::string ProcessFileName;  // file name of parameter 0
extern std::string ModuleFileName;   // file name of the module holding the log (the executable)
extern std::atomic<bool> DuplicateToDefaultOutput;

// Creates the module log once, for the running executable; without the
// remote log when withRemote is false (its lines go to the files only).
void InitializeModuleLog(bool withRemote = true);
// The same as if the executable were executablePath: its folder holds Logs,
// the settings file and the remote library. For tests of the log itself.
void InitializeModuleLogFor(const std::string& executablePath, bool withRemote = true);
void DeleteModuleLog();

bool ModuleLog(const std::string& text);
bool ModuleLogDir(const std::string& text);
bool ModuleLogEx(const std::string& text, const std::string& prefix);
bool ModuleLogDirEx(const std::string& text, const std::string& prefix);

// "0A FF 00": two upper-case hexadecimal digits per byte, blank-separated.
std::string GetHexByData(const void* data, int count);

// Creates the folder and its missing parents. An empty text gives false with
// 146 left as the thread's last system error (GetLastError).
bool _ForceDirectories(const std::string& folder);

// The clock of the log (file names, stamps, remote times); null restores the
// local time. A seam for tests of hour and day changes.
using TLogClock = TLocalTime (*)();
void SetLogClock(TLogClock clock);
TLocalTime LogClockNow();
