// The message trace: filter, print through the coder's printer, keep the
// text in the temporary file in place of the last one, log it behind a
// header.
#include "router/Utrace.h"

#include <fcntl.h>
#include <stdio_ext.h>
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

bool IsResourceOrAbort(const AcpPDU& acp) {
  switch (acp.index) {
    case AcpPDU_command:
      return acp.command.index == AcpCommand_resource_block1 || acp.command.index == AcpCommand_resource_unblock ||
             acp.command.index == AcpCommand_resource_status;
    case AcpPDU_signal1:
      return acp.signal1.index == AcpSignal_resource_status;
    case AcpPDU_response:
      return acp.response.index == AcpResponse_abort;
  }
  return false;  // no alternative of this module
}

bool IsVersionPoll(const AcpPDU& acp) {
  return (acp.index == AcpPDU_command && acp.command.index == AcpCommand_version) ||
         (acp.index == AcpPDU_response && acp.response.index == AcpResponse_version);
}
}  // namespace

bool TraceFilterPasses(int32_t protocolLevel, int32_t outstandingPolls, const Message& message) {
  const bool isAcp = message.body.index == MessageBody_acp;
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
// Holds the file's lock on an open description of its own, so that the trace
// file may be closed and opened again without losing it; false when another
// process holds it or it is no plain file of the program's (the trace file is
// never written through a link put in its place).
bool LockTraceFile(const std::string& path, int& lockFd) {
  const int fd = OpenOwnFile(path, O_RDWR);
  if (fd < 0) return false;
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
  if (traceFd_ >= 0) {
    // Kept open from trace to trace: emptying and closing it each time cost
    // a write-back to the disk for every message. A file taken away (its
    // folder removed) is made afresh, as every trace did.
    struct stat st {};
    if (fstat(traceFd_, &st) == 0 && st.st_nlink > 0) return true;
    close(traceFd_);
    traceFd_ = -1;
  }
  const std::string folder = ExecutableDir() + "TMP/";
  if (!DirectoryExists(folder)) ForceDirectories(folder);
  if (traceFileName_.empty() && !ChooseTraceFile(folder)) return false;
  // Read and write, emptied: it only ever holds the last traced message.
  traceFd_ = OpenOwnFile(traceFileName_, O_RDWR | O_TRUNC);
  traceLength_ = 0;
  return traceFd_ >= 0;
}

namespace {
// The printer's output appended to a text.
ssize_t AppendToText(void* text, const char* data, size_t size) {
  static_cast<std::string*>(text)->append(data, size);
  return static_cast<ssize_t>(size);
}
}  // namespace

bool TRoutProcessor::OpenTraceStream() {
  if (traceStream_ != nullptr) return true;
  traceStream_ = fopencookie(&traceText_, "w", cookie_io_functions_t{nullptr, AppendToText, nullptr, nullptr});
  if (traceStream_ == nullptr) return false;
  // The router thread alone writes it: no lock taken for every character.
  __fsetlocking(traceStream_, FSETLOCKING_BYCALLER);
  return true;
}

void TRoutProcessor::CloseTraceFile() {
  if (traceStream_ != nullptr) {
    std::fclose(traceStream_);
    traceStream_ = nullptr;
  }
  if (traceFd_ >= 0) {
    close(traceFd_);
    traceFd_ = -1;
  }
  if (traceLockFd_ < 0) return;
  // A file named by this process serves no one after it.
  if (ExtractFileName(traceFileName_) != TraceFileName) DeleteFile(traceFileName_);
  close(traceLockFd_);
  traceLockFd_ = -1;
  traceFileName_.clear();
}

void TRoutProcessor::TraceMessage(bool incoming, int32_t controller) {
  if (!TraceFilterPasses(ProtocolLevel, outstandingPolls_, *message_)) return;
  if (!OpenTraceFile() || !OpenTraceStream()) return;
  // The header, then the printer's text, printed once into memory: the file
  // gets the same text in place of the last one, and the log what the file
  // holds, as if read back from it. The printer's result is not looked at:
  // whatever it wrote is logged.
  traceText_.assign(TraceDirection(incoming)).append("{").append(std::to_string(controller)).append("}\n");
  const size_t header = traceText_.size();
  ASN1PrintValue(traceStream_, &yASN1_Message, message_.get());
  std::fflush(traceStream_);

  const size_t length = traceText_.size() - header;
  size_t written = 0;
  while (written < length) {
    const ssize_t n = pwrite(traceFd_, traceText_.data() + header + written, length - written,
                             static_cast<off_t>(written));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<size_t>(n);
  }
  // Cut only what the last message left beyond this one.
  if (written < traceLength_ && ftruncate(traceFd_, static_cast<off_t>(written)) != 0) written = traceLength_;
  traceLength_ = written;

  if (traceText_.back() == '\n') traceText_.pop_back();  // the log line ends it
  Log(ProtocolLevel, traceText_);
}
