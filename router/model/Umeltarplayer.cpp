#include "router/model/Umeltarplayer.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>

#include "app/Ulog.h"
#include "app/Uservertransport.h"
#include "base/Networks.h"
#include "platform/Exception.h"
#include "platform/Strings.h"
#include "router/model/Urouterlog.h"

namespace {

// The handlers' exception line: "[MSG='<where><type>, File='<file>',
// StrNumber=<line>]". Call it inside the catch block.
void LogHandlerException(const char* where) {
  const tCaughtException e = CaughtException();
  ModuleLogEx(std::string("[MSG='") + where + e.TypeName + e.WhereTail(), "DEBUG_EXEPTION");
}

// Holds the server registry lock and then the player's lock: the order in
// which the handlers hold them.
class TServerAndPlayerLock {
 public:
  explicit TServerAndPlayerLock(TPlayerMeltarTermination& player) : player_(player) {
    TPKTServerWrapperHolder.Lock();
    player_.Lock();
  }
  ~TServerAndPlayerLock() {
    player_.Unlock();
    TPKTServerWrapperHolder.Unlock();
  }
  TServerAndPlayerLock(const TServerAndPlayerLock&) = delete;
  TServerAndPlayerLock& operator=(const TServerAndPlayerLock&) = delete;

 private:
  TPlayerMeltarTermination& player_;
};

// The player's lock for one scope.
class TPlayerLock {
 public:
  explicit TPlayerLock(TPlayerMeltarTermination& player) : player_(player) { player_.Lock(); }
  ~TPlayerLock() { player_.Unlock(); }
  TPlayerLock(const TPlayerLock&) = delete;
  TPlayerLock& operator=(const TPlayerLock&) = delete;

 private:
  TPlayerMeltarTermination& player_;
};

}  // namespace

TPlayerMeltarTermination::TPlayerMeltarTermination(int32_t id, int32_t controller, bool remote, TRefKind refKind)
    : TCustomMeltarTermination(id, controller, refKind), Remote(remote ? 1 : 0) {
  Kind = ClassKind;
  if (!Remote) lock_ = std::make_unique<std::recursive_mutex>();
}

TPlayerMeltarTermination::~TPlayerMeltarTermination() {
  if (Remote) {
    CloseFiles();
    return;
  }
  DropServerAndFiles();
}

void TPlayerMeltarTermination::Lock() {
  if (lock_) lock_->lock();
}

void TPlayerMeltarTermination::Unlock() {
  if (lock_) lock_->unlock();
}

bool TPlayerMeltarTermination::OpenFile(TPlayerFile& file) {
  // Non-blocking, so that a name of a pipe cannot hold the router thread;
  // only regular files are audio files.
  int fd = open(file.Name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
  if (fd < 0) return false;
  struct stat st {};
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    close(fd);
    return false;
  }
  file.Handle = fd;
  return true;
}

void TPlayerMeltarTermination::SetFileList(const std::string& commaText) {
  // Under the lock: a client that connects now must not read files being
  // replaced.
  TPlayerLock guard(*this);
  if (IsPlaying()) return;
  CloseFiles();
  for (std::string& name : CommaTextToList(commaText)) files_.push_back({std::move(name), -1});
  if (!Remote) {
    for (TPlayerFile& f : files_) {
      if (OpenFile(f)) continue;
      PublishLog("TPlayerMeltarTermination::SetFileList: cannot open audio file '" + f.Name + "'");
      CloseFiles();
      break;
    }
  }
  if (!files_.empty()) CurrentFileIndex = 0;
}

void TPlayerMeltarTermination::CloseFiles() {
  if (!Remote)
    for (TPlayerFile& f : files_)
      if (f.Handle != -1) {
        close(f.Handle);
        f.Handle = -1;
      }
  files_.clear();
}

std::vector<std::string> TPlayerMeltarTermination::FileNames() const {
  std::vector<std::string> names;
  names.reserve(files_.size());
  for (const TPlayerFile& f : files_) names.push_back(f.Name);
  return names;
}

bool TPlayerMeltarTermination::IsPlaying() {
  if (Remote) return false;
  TPlayerLock guard(*this);
  return server_ && CurrentClient != -1 && server_->Active();
}

bool TPlayerMeltarTermination::ServerActive() {
  if (Remote) return false;
  TPlayerLock guard(*this);
  return server_ && server_->Active();
}

bool TPlayerMeltarTermination::AwaitsClient() {
  if (Remote) return false;
  TPlayerLock guard(*this);
  return server_ && CurrentClient == -1 && server_->Active();
}

bool TPlayerMeltarTermination::ReadNextChunk(void* buffer, int32_t& size) {
  const int32_t count = static_cast<int32_t>(files_.size());
  if (CurrentFileIndex < 0 || CurrentFileIndex >= count || size <= 0) return false;
  // Ends of files met in this call: one more than there are files means a
  // whole round gave nothing, which with an endless repeat count would
  // otherwise turn for ever.
  int32_t ends = 0;
  for (;;) {
    TPlayerFile& f = files_[static_cast<size_t>(CurrentFileIndex)];
    if (f.Handle == -1) return false;
    ssize_t got;
    do {
      got = read(f.Handle, buffer, static_cast<size_t>(size));
    } while (got < 0 && errno == EINTR);
    if (got < 0) return false;
    if (got > 0) {
      size = static_cast<int32_t>(got);
      return true;
    }
    // End of this file: back to its start, on to the next.
    if (lseek(f.Handle, 0, SEEK_SET) < 0) return false;
    ++CurrentFileIndex;
    if (RepeatLimit != 0 && CurrentFileIndex == count) ++Passes;
    if (CurrentFileIndex == count) {
      if (RepeatLimit != 0 && Passes >= RepeatLimit) return false;
      CurrentFileIndex = 0;
    }
    if (++ends > count) return false;
  }
}

void TPlayerMeltarTermination::SendNextChunk(tTPKTServerWrapper* server) {
  std::array<uint8_t, ChunkSize> block;
  int32_t size = ChunkSize;
  if (ReadNextChunk(block.data(), size))
    server->SendToClient(CurrentClient, block.data(), size);
  else
    server->DisconnectClient(CurrentClient);
}

void TPlayerMeltarTermination::OnNewClientConnected(tTPKTServerWrapper* server, int32_t clientId, const char*,
                                                    uint32_t) {
  try {
    TPlayerLock guard(*this);
    if (CurrentClient == -1) {
      CurrentClient = clientId;
      SendNextChunk(server);
    } else {
      server->DisconnectClient(clientId);
    }
  } catch (...) {
    LogHandlerException("TPlayerMeltarTermination::OnNewClientConnected ");
  }
}

void TPlayerMeltarTermination::OnClientDataSend(tTPKTServerWrapper* server, int32_t clientId, void*, int32_t) {
  try {
    TPlayerLock guard(*this);
    if (!server_) return;
    if (clientId == CurrentClient) SendNextChunk(server);
  } catch (...) {
    LogHandlerException("TPlayerMeltarTermination::OnClientDataSend: ");
  }
}

void TPlayerMeltarTermination::OnIdle(tTPKTServerWrapper*) {
  TPlayerLock guard(*this);
}

tServerAdmission TPlayerMeltarTermination::StreamAdmission() const {
  tServerAdmission admission;
  // A name is resolved by the board, to an address of ours we cannot know.
  uint32_t address = 0;
  admission.ListenAddress = ParseIPv4Address(Host.Address, address) ? Host.Address : "0.0.0.0";
  admission.AllowedClients = AllowedClients;
  return admission;
}

void TPlayerMeltarTermination::RequestCreate(bool& sent) {
  TCustomMeltarTermination::RequestCreate(sent);
  if (Remote || !sent) return;
  sent = !files_.empty();
  if (!sent) return;
  TServerAndPlayerLock guard(*this);
  server_.reset();
  server_ = std::make_unique<tTPKTServerWrapper>();
  Passes = 0;
  const tServerAdmission admission = StreamAdmission();
  // A server that does not listen would leave the board reading from
  // whatever holds the port: the player is not created.
  sent = server_->StartServer(
      admission.Params(true), static_cast<uint32_t>(Host.Port),
      [this](tTPKTServerWrapper* s, int32_t c, void* d, int32_t n) { OnClientDataSend(s, c, d, n); },
      [this](tTPKTServerWrapper* s, int32_t, void*, int32_t) { OnIdle(s); },
      [this](tTPKTServerWrapper* s, int32_t c, const char* a, uint32_t p) { OnNewClientConnected(s, c, a, p); },
      [this](tTPKTServerWrapper* s, int32_t, const char*, uint32_t) { OnIdle(s); });
  if (sent) return;
  PublishLog("TPlayerMeltarTermination::RequestCreate: player " + std::to_string(Id) + " cannot listen on " +
             admission.ListenAddress + ":" + std::to_string(Host.Port) + ": " + server_->StartFailure());
  server_.reset();
}

void TPlayerMeltarTermination::RequestRelease(bool& sent) {
  TCustomMeltarTermination::RequestRelease(sent);
  if (!Remote) DropServerAndFiles();
}

void TPlayerMeltarTermination::DropServerAndFiles() {
  TServerAndPlayerLock guard(*this);
  // Deleting the server stops it; once the registry lock is ours no handler
  // of it runs, and none starts after it is gone.
  server_.reset();
  CloseFiles();
}
