// The message trace: filter, print through the coder's printer into a
// temporary file, read it back behind a header, log it.
#include "router/Utrace.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <string>

#include "Lib/ASN1/ucf/coderprint.h"
#include "platform/FileUtils.h"
#include "protocol/MessageModule.h"
#include "router/Urouting.h"

namespace {
// Alternative indexes of the message kinds the filter tells apart.
constexpr int32_t kBodyAcp = 2;
constexpr int32_t kAcpCommand = 0, kAcpResponse = 1, kAcpSignal = 2;
constexpr int32_t kCommandVersion = 0, kCommandResourceBlock = 3, kCommandResourceUnblock = 4,
                  kCommandResourceStatus = 5;
constexpr int32_t kResponseAbort = 0, kResponseVersion = 1;
constexpr int32_t kSignalResourceStatus = 9;

bool IsResourceOrAbort(const AcpPDU& acp) {
  switch (acp.index) {
    case kAcpCommand:
      return acp.command.index == kCommandResourceBlock || acp.command.index == kCommandResourceUnblock ||
             acp.command.index == kCommandResourceStatus;
    case kAcpSignal:
      return acp.signal1.index == kSignalResourceStatus;
    case kAcpResponse:
      return acp.response.index == kResponseAbort;
    default:
      return false;
  }
}

bool IsVersionPoll(const AcpPDU& acp) {
  return (acp.index == kAcpCommand && acp.command.index == kCommandVersion) ||
         (acp.index == kAcpResponse && acp.response.index == kResponseVersion);
}
}  // namespace

bool TraceFilterPasses(int32_t protocolLevel, int32_t outstandingPolls, const Message& message) {
  const bool isAcp = message.body.index == kBodyAcp;
  bool passes;
  if (protocolLevel >= 4)
    passes = true;
  else if (protocolLevel == 3)
    passes = !isAcp || IsResourceOrAbort(message.body.acp);
  else
    passes = false;
  if (passes && protocolLevel < 5 && outstandingPolls > 0 && isAcp && IsVersionPoll(message.body.acp)) passes = false;
  return passes;
}

const char* TraceDirection(bool incoming) { return incoming ? "<==" : "==>"; }

namespace {
// The trace file is written by its owner alone and never through a link put
// in its place.
constexpr int kTraceOpenFlags = O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
constexpr mode_t kTraceMode = 0644;

// Holds the file's lock on an open description of its own, so that the trace
// file may be closed and opened again without losing it; false when another
// process holds it or it is no plain file.
bool LockTraceFile(const std::string& path, int& lockFd) {
  const int fd = open(path.c_str(), kTraceOpenFlags, kTraceMode);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    close(fd);
    return false;
  }
  lockFd = fd;
  return true;
}
}  // namespace

bool TRoutProcessor::ChooseTraceFile(const std::string& folder) {
  // Every instance started from this folder traces into its TMP: the first
  // keeps the file of old, any other one named by its process id, so that
  // none empties a file another is reading back.
  for (const std::string& name : {std::string(TraceFileName), "TMP99." + std::to_string(getpid()) + ".$$$"}) {
    if (!LockTraceFile(folder + name, traceLockFd_)) continue;
    traceFileName_ = folder + name;
    return true;
  }
  return false;
}

bool TRoutProcessor::OpenTraceFile() {
  const std::string folder = ExecutableDir() + "TMP/";
  if (!DirectoryExists(folder)) ForceDirectories(folder);
  if (traceFile_ != nullptr) {
    std::fclose(traceFile_);
    traceFile_ = nullptr;
  }
  if (traceFileName_.empty() && !ChooseTraceFile(folder)) return false;
  // Read and write, emptied: it only ever holds the last traced message.
  const int fd = open(traceFileName_.c_str(), kTraceOpenFlags | O_TRUNC, kTraceMode);
  if (fd < 0) return false;
  traceFile_ = fdopen(fd, "w+");
  if (traceFile_ == nullptr) close(fd);
  return traceFile_ != nullptr;
}

void TRoutProcessor::CloseTraceFile() {
  if (traceFile_ != nullptr) {
    std::fclose(traceFile_);
    traceFile_ = nullptr;
  }
  if (traceLockFd_ < 0) return;
  // A file named by this process serves no one after it.
  if (ExtractFileName(traceFileName_) != TraceFileName) DeleteFile(traceFileName_);
  close(traceLockFd_);
  traceLockFd_ = -1;
  traceFileName_.clear();
}

void TRoutProcessor::TraceMessage(bool incoming, int32_t controller) {
  if (!TraceFilterPasses(ProtocolLevel, outstandingPolls_, message_)) return;
  if (!OpenTraceFile()) return;
  // The printer's result is not looked at: whatever it wrote is logged.
  ASN1PrintValue(traceFile_, &yASN1_Message, &message_);
  std::fflush(traceFile_);
  std::rewind(traceFile_);

  std::string text = std::string(TraceDirection(incoming)) + "{" + std::to_string(controller) + "}\n";
  char chunk[1024];
  while (std::fgets(chunk, sizeof chunk, traceFile_) != nullptr) text += chunk;
  if (text.back() == '\n') text.pop_back();  // the log line ends it
  Log(ProtocolLevel, text);
}
