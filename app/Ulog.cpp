#include "app/Ulog.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <tuple>
#include <vector>

#include "app/Icommontransport.h"
#include "platform/FileUtils.h"
#include "platform/LastError.h"
#include "platform/IniFile.h"
#include "platform/Strings.h"

std::atomic<tUniLog*> ModuleLogInstance{nullptr};
std::string ProcessFileName;
std::string ModuleFileName;
std::atomic<bool> DuplicateToDefaultOutput{false};

namespace {

std::atomic<TLogClock> g_clock{nullptr};

const char CrLf[] = "\r\n";

// Holds a log object's lock for one scope, also when an exception passes.
class LogLockGuard {
 public:
  explicit LogLockGuard(tCustomLog& log) : log_(log) { log_.Lock(); }
  ~LogLockGuard() { log_.unLock(); }
  LogLockGuard(const LogLockGuard&) = delete;
  LogLockGuard& operator=(const LogLockGuard&) = delete;

 private:
  tCustomLog& log_;
};

// Appends as much of s as fits below limit.
size_t Put(char* buf, size_t used, const char* s, size_t n, size_t limit) {
  size_t room = limit > used ? limit - used : 0;
  size_t k = n < room ? n : room;
  std::memcpy(buf + used, s, k);
  return used + k;
}

// Writes all of data: a write cut short (a disk that fills up) is followed by
// one for the rest, which names what stopped it. The bytes written; error
// gets 0 or the errno.
size_t WriteAll(int fd, const char* data, size_t size, int& error) {
  size_t done = 0;
  error = 0;
  while (done < size) {
    const ssize_t n = write(fd, data + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : EIO;
      break;
    }
    done += static_cast<size_t>(n);
  }
  return done;
}

// Writes text to a standard stream. A closed pipe there must not end the
// process, so SIGPIPE is held back for this thread during the write and a
// SIGPIPE that the write raised is taken away again.
void WriteToStream(int fd, const std::string& text) {
  sigset_t pipeSet, oldSet, pending;
  sigemptyset(&pipeSet);
  sigaddset(&pipeSet, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSet, &oldSet);
  sigpending(&pending);
  bool wasPending = sigismember(&pending, SIGPIPE) == 1;
  size_t done = 0;
  bool broken = false;
  while (done < text.size()) {
    ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      broken = n < 0 && errno == EPIPE;
      break;
    }
    done += static_cast<size_t>(n);
  }
  if (broken && !wasPending) {
    timespec zero{0, 0};
    sigtimedwait(&pipeSet, nullptr, &zero);
  }
  pthread_sigmask(SIG_SETMASK, &oldSet, nullptr);
}

void Echo(const std::string& text) { WriteToStream(STDOUT_FILENO, text + "\n"); }

// Both descriptors lead to one file (one terminal, one output file): a line
// for both is written once.
bool SameOpenFile(int a, int b) {
  struct stat sa {}, sb {};
  return fstat(a, &sa) == 0 && fstat(b, &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// A line whose file another user's link, pipe or the like stands in the way
// of: nothing is written through it, and the line is kept on standard error
// with the file it did not go to.
void KeepRefusedLine(const std::string& fileName, const char* line, size_t size) {
  if (size >= 2 && line[size - 2] == '\r' && line[size - 1] == '\n') size -= 2;
  WriteToStream(STDERR_FILENO, "Module log: " + fileName +
                                   " not written, a link or no plain file or folder stands in its way: " +
                                   std::string(line, size) + "\n");
}

// The fixed part of a file name pattern: its folder up to the first folder
// that the clock names ("" when the first folder is named by it).
std::string FixedFolderOf(const std::string& format) {
  size_t at = 0;
  while ((at = format.find('%', at)) != std::string::npos && at + 1 < format.size() && format[at + 1] == '%') at += 2;
  std::string literal = format.substr(0, at);
  std::string unescaped;
  for (size_t i = 0; i < literal.size(); ++i) {
    unescaped += literal[i];
    if (literal[i] == '%') ++i;  // "%%" stands for one
  }
  return ExtractFilePath(unescaped);
}

std::string EscapePercent(const std::string& s) {
  std::string r;
  for (char c : s) {
    if (c == '%') r += '%';
    r += c;
  }
  return r;
}

std::string FormatFileName(const std::string& format, const TLocalTime& t) {
  tm parts{};
  parts.tm_year = t.Year - 1900;
  parts.tm_mon = t.Month - 1;
  parts.tm_mday = t.Day;
  parts.tm_hour = t.Hour;
  parts.tm_min = t.Minute;
  parts.tm_sec = t.Second;
  std::vector<char> buf(format.size() + 64);
  for (int tries = 0; tries < 4; ++tries) {
    size_t n = strftime(buf.data(), buf.size(), format.c_str(), &parts);
    if (n > 0) return std::string(buf.data(), n);
    buf.resize(buf.size() * 4);
  }
  return {};
}

}  // namespace

void SetLogClock(TLogClock clock) { g_clock.store(clock); }

TLocalTime LogClockNow() {
  TLogClock clock = g_clock.load();
  return clock ? clock() : LocalNow();
}

bool _ForceDirectories(const std::string& folder) {
  if (folder.empty()) {
    SetLastError(146);  // the thread's last system error, as the platform keeps it
    return false;
  }
  std::string dir = folder;
  if (dir.back() == PathDelim) dir.pop_back();
  if (dir.size() < 3 || DirectoryExists(dir)) return true;
  std::string parent = ExtractFilePath(dir);
  if (parent == dir) return true;
  if (!_ForceDirectories(parent)) return false;
  return MakeOwnFolder(dir);
}

// ---- tFileLog

bool tFileLog::WriteLine(const std::string& text, const std::string& prefix, const TLocalTime* stamp) {
  LogLockGuard guard(*this);
  std::string fileName = GetFileName();
  if (!prefix.empty() && !fileName.empty())
    fileName = ExtractFilePath(fileName) + prefix + "_" + ExtractFileName(fileName);
  if (fileName.empty()) {
    if (FolderError != 0) ReportUnwritable("folder " + FixedFolder + " cannot be made", FolderError);
    return false;
  }
  constexpr size_t kTextLimit = MaxLineBytes - 2;
  char buf[MaxLineBytes + 1];
  size_t used = 0;
  if (stamp) {
    const std::string stampText = FormatTimeStamp(*stamp);
    used = Put(buf, used, stampText.data(), stampText.size(), kTextLimit);
  }
  // A long text is cut; the line end always stays, so that the next line
  // starts a line of its own.
  used = Put(buf, used, text.data(), text.size(), kTextLimit);
  used = Put(buf, used, CrLf, 2, MaxLineBytes);
  const int error = AppendToFile(fileName, buf, used);
  if (IsRefusedInTheWay(error))
    KeepRefusedLine(fileName, buf, used);
  else if (error != 0)
    ReportUnwritable(fileName + " cannot be written", error);
  else
    unwritableReported_ = false;
  return error == 0;
}

// Appends one block with O_APPEND: every write lands at the end even when
// other processes (another segment of the same program) write the same file.
// The folders below FixedFolder (the start of fileName) and the file are
// taken without following a link, and made with the program's own modes
// when missing. 0, or the errno of the failure.
int tFileLog::AppendToFile(const std::string& fileName, const char* data, size_t size) {
  const std::string& fixed = fileName.starts_with(FixedFolder) ? FixedFolder : ExtractFilePath(fileName);
  const int fd = folder_.Open(fixed, std::string_view(fileName).substr(fixed.size()), O_WRONLY | O_APPEND);
  if (fd < 0) return errno;
  int error = 0;
  const auto cut = std::find(cutFiles_.begin(), cutFiles_.end(), fileName);
  // The line a full disk cut is ended first, so that this one starts a
  // line of its own.
  if (cut != cutFiles_.end() && WriteAll(fd, CrLf, 2, error) == 2) cutFiles_.erase(cut);
  if (error == 0 && WriteAll(fd, data, size, error) > 0 && error != 0) {
    if (cutFiles_.size() == kCutFilesKept) cutFiles_.erase(cutFiles_.begin());
    cutFiles_.push_back(fileName);
  }
  if (close(fd) != 0 && error == 0) error = errno;
  return error;
}

bool tFileLog::HoldsFolderOf(const std::string& fileName) {
  if (!fileName.starts_with(FixedFolder)) return false;
  return folder_.Holds(FixedFolder, ExtractFilePath(std::string_view(fileName).substr(FixedFolder.size())));
}

void tFileLog::ReportUnwritable(const std::string& what, int error) {
  // A program run from a folder it cannot write (its user's rights, a full
  // or read-only disk) would else run without a word of its log.
  if (unwritableReported_) return;
  unwritableReported_ = true;
  const std::string line =
      "Module log: " + what + ": " + std::strerror(error) + "; no line goes to a log file until one can";
  WriteToStream(STDERR_FILENO, line + "\n");
  if (DuplicateToDefaultOutput.load() && !SameOpenFile(STDOUT_FILENO, STDERR_FILENO)) Echo(line);
}

bool tFileLog::Add(const std::string& text) {
  const TLocalTime now = LogClockNow();
  return WriteLine(text, std::string(), &now);
}
bool tFileLog::AddEx(const std::string& text, const std::string& prefix) {
  const TLocalTime now = LogClockNow();
  return WriteLine(text, prefix, &now);
}
bool tFileLog::AddDir(const std::string& text) { return WriteLine(text, std::string(), nullptr); }
bool tFileLog::AddDirEx(const std::string& text, const std::string& prefix) {
  return WriteLine(text, prefix, nullptr);
}

// ---- tTimeSeparatedFileLog

tTimeSeparatedFileLog::tTimeSeparatedFileLog(std::string fileNameFormat)
    : tFileLog(std::string()), FileNameFormat(std::move(fileNameFormat)) {
  FixedFolder = FixedFolderOf(FileNameFormat);
}

std::string tTimeSeparatedFileLog::GetFileName() {
  const TLocalTime now = LogClockNow();
  const auto second = [](const TLocalTime& t) {
    return std::tie(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second);
  };
  if (!hasFormatted_ || second(now) != second(formattedFor_)) {
    formatted_ = FormatFileName(FileNameFormat, now);
    formattedFor_ = now;
    hasFormatted_ = true;
  }
  // The folder of the file is looked for on every line, so that one
  // removed is made again: while the folder held for the last line still
  // stands there, so does the fixed folder; else that is looked for and
  // made, and the folders the clock names are made as the line is written,
  // following no link.
  FolderError = 0;
  if (formatted_.empty()) {
    FileName.clear();
  } else if (!FixedFolder.empty() && !HoldsFolderOf(formatted_) && !_ForceDirectories(FixedFolder)) {
    FolderError = errno != 0 ? errno : EIO;
    FileName.clear();
  } else {
    FileName = formatted_;
  }
  return FileName;
}

// ---- tUniLog

tUniLog::tUniLog(std::string fileNameFormat, const std::string& remoteParams, const std::string& libraryFolder)
    : tTimeSeparatedFileLog(std::move(fileNameFormat)) {
  if (!remoteParams.empty()) InitializeRemote(remoteParams, libraryFolder);
}

tUniLog::~tUniLog() {
  if (remoteFinalize_) {
    remoteFinalize_();
    library_.Unload();
  }
}

void tUniLog::InitializeRemote(const std::string& params, const std::string& libraryFolder) {
  bool loaded = libraryFolder.empty()
                    ? library_.Load("LogClient.dll", {LOGCLIENT_INITIALIZE, LOGCLIENT_FINALIZE, LOGCLIENT_MESSAGE})
                    : library_.LoadFrom(libraryFolder, "LogClient.dll",
                                        {LOGCLIENT_INITIALIZE, LOGCLIENT_FINALIZE, LOGCLIENT_MESSAGE});
  if (!loaded) {  // absent, or an entry missing: the loader has unloaded it
    RemoteNote(LibraryLoadFailureLine(library_) + "; remote log <" + params + "> not used");
    return;
  }
  remoteInitialize_ = library_.EntryAs<TLogClientInitialize>(LOGCLIENT_INITIALIZE);
  remoteFinalize_ = library_.EntryAs<TLogClientFinalize>(LOGCLIENT_FINALIZE);
  remoteMessage_ = library_.EntryAs<TLogClientMessage>(LOGCLIENT_MESSAGE);
  // Optional: a library without it keeps what it takes.
  if (auto setHandler = library_.EntryAs<TLogClientSetReturnedLineHandler>(LOGCLIENT_SET_RETURNED_LINE_HANDLER))
    setHandler(&tUniLog::TakeBack, this);
  if (auto setNoteHandler = library_.EntryAs<TLogClientSetNoteHandler>(LOGCLIENT_SET_NOTE_HANDLER))
    setNoteHandler(&tUniLog::TakeNote, this);
  // The result gates nothing: every line is offered all the same.
  remoteInitialize_(params.c_str(), 500);
}

void tUniLog::TakeBack(void* log, double time, const char* prefix, const char* text) {
  try {
    const TLocalTime stamp = DecodeDateTime(time);
    static_cast<tUniLog*>(log)->WriteLine(text ? text : "", prefix ? prefix : "", time != 0.0 ? &stamp : nullptr);
  } catch (...) {
    // The library's thread is C: nothing may leave.
  }
}

void tUniLog::RemoteNote(const std::string& text) {
  const std::string line = FormatTimeStamp(LogClockNow()) + text;
  AddDir(line);
  if (DuplicateToDefaultOutput.load()) Echo(line);
}

void tUniLog::TakeNote(void* log, const char* text) {
  try {
    static_cast<tUniLog*>(log)->RemoteNote(text ? text : "");
  } catch (...) {
    // The library's thread is C: nothing may leave.
  }
}

bool tUniLog::OfferRemote(bool stamped, const std::string& prefix, const std::string& text) {
  if (!remoteMessage_) return false;
  double time = stamped ? EncodeDateTime(LogClockNow()) : 0.0;
  return remoteMessage_(time, ProcessFileName.c_str(), ModuleFileName.c_str(), prefix.c_str(), text.c_str());
}

bool tUniLog::Add(const std::string& text) { return OfferRemote(true, "", text) || tFileLog::Add(text); }
bool tUniLog::AddEx(const std::string& text, const std::string& prefix) {
  return OfferRemote(true, prefix, text) || tFileLog::AddEx(text, prefix);
}
bool tUniLog::AddDir(const std::string& text) { return OfferRemote(false, "", text) || tFileLog::AddDir(text); }
bool tUniLog::AddDirEx(const std::string& text, const std::string& prefix) {
  return OfferRemote(false, prefix, text) || tFileLog::AddDirEx(text, prefix);
}

// ---- module routines

void InitializeModuleLog(bool withRemote) { InitializeModuleLogFor(ExecutablePath(), withRemote); }

void InitializeModuleLogFor(const std::string& executablePath, bool withRemote) {
  if (ModuleLogInstance.load()) return;
  try {
    ProcessFileName = ExtractFileName(executablePath);
    ModuleFileName = ExtractFileName(executablePath);
    if (executablePath.empty()) return;
    std::string folder = ExtractFilePath(executablePath);
    std::string format = EscapePercent(folder) + "Logs/%Y_%m_%d/%H_" + EscapePercent(ModuleFileName) + ".log";
    std::string remote =
        withRemote ? TIniFile(ChangeFileExt(executablePath, ".ini")).ReadString("Debug", ModuleFileName, "") : "";
    ModuleLogInstance.store(new tUniLog(format, remote, folder));
  } catch (...) {
    // No module log for this process; the echo still works.
  }
}

void DeleteModuleLog() {
  try {
    delete ModuleLogInstance.exchange(nullptr);
  } catch (...) {
  }
}

namespace {

template <typename Write>
bool WriteModuleLog(const std::string& text, Write write) {
  bool result = false;
  try {
    if (tUniLog* log = ModuleLogInstance.load()) {
      write(*log);
      result = true;
    }
    if (DuplicateToDefaultOutput.load()) Echo(text);
  } catch (...) {
  }
  return result;
}

}  // namespace

bool ModuleLog(const std::string& text) {
  return WriteModuleLog(text, [&](tUniLog& log) { log.Add(text); });
}
bool ModuleLogDir(const std::string& text) {
  return WriteModuleLog(text, [&](tUniLog& log) { log.AddDir(text); });
}
bool ModuleLogEx(const std::string& text, const std::string& prefix) {
  return WriteModuleLog(text, [&](tUniLog& log) { log.AddEx(text, prefix); });
}
bool ModuleLogDirEx(const std::string& text, const std::string& prefix) {
  return WriteModuleLog(text, [&](tUniLog& log) { log.AddDirEx(text, prefix); });
}

std::string GetHexByData(const void* data, int count) {
  return count > 0 ? BytesToHex(data, static_cast<size_t>(count), " ") : std::string();
}
