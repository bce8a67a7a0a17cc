#pragma once
// The player termination: plays a list of audio files into a context.
// Remote mode: the controller plays the files itself; the create command
// names them and the repeat count. Local mode: the create command gives the
// controller Host, and the player serves the files' bytes over a raw TCP
// server of its own on Host (on every address when Host.Address is no IPv4
// address) to the first client that connects from the board's addresses
// (AllowedClients; none known: any client). A player that cannot listen
// there is not created.
//
// The server's handlers run on the server library's threads, always under the
// binding's registry lock. The router thread therefore changes or deletes the
// server and the open files only under the registry lock and then the
// player's own lock, in that order, so that no handler reads a closed file and
// the two locks are never taken the other way round.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "app/Uservertransport.h"
#include "router/model/Umeltarterminations.h"

class TPlayerMeltarTermination : public TCustomMeltarTermination {
 public:
  // The Kind it is made with: a command of that kind is built from this
  // class alone.
  static constexpr TTermKind ClassKind = termKindPlayer;
  // Largest block of the stream.
  static constexpr int32_t ChunkSize = 1024;
  // Descriptors a local player holds besides its open files: its stream
  // server's listener, poll set, wake-up and spare, and the board's
  // connection.
  static constexpr int32_t StreamDescriptors = 5;

  // One entry of the file list: the name and its open handle (-1 not open).
  struct TPlayerFile {
    std::string Name;
    int Handle = -1;
  };

  TPlayerMeltarTermination(int32_t id, int32_t controller, bool remote, TRefKind refKind);
  ~TPlayerMeltarTermination() override;

  // Comma text of file names. Ignored while playing. In local mode every file
  // is opened; the first one that does not open empties the whole list.
  void SetFileList(const std::string& commaText);
  // Closes the open files (local mode) and empties the list.
  void CloseFiles();
  // The player's lock; nothing in remote mode.
  void Lock();
  void Unlock();
  // Local mode, a running server and a client being served.
  bool IsPlaying();
  // The next block of the stream into buffer (size: in the room, out the
  // bytes); false when nothing more is to be sent.
  bool ReadNextChunk(void* buffer, int32_t& size);

  // Whom the stream server admits: where it listens and who may connect.
  tServerAdmission StreamAdmission() const;
  // Local mode, when the command went out: sent stays set only with files
  // and a stream server that listens (a line says why it cannot).
  void RequestCreate(bool& sent) override;
  // Stops the server and closes the files.
  void RequestRelease(bool& sent) override;

  // What the command builder reads.
  bool IsRemote() const { return Remote != 0; }
  std::vector<std::string> FileNames() const;
  const std::vector<TPlayerFile>& FileList() const { return files_; }

  // True while the stream server runs.
  bool ServerActive();
  // True while the stream server runs and no board has connected yet: the
  // board's connection is still to come.
  bool AwaitsClient();

  // Handlers of the stream server (on the library's threads).
  void OnNewClientConnected(tTPKTServerWrapper* server, int32_t clientId, const char* address, uint32_t port);
  void OnClientDataSend(tTPKTServerWrapper* server, int32_t clientId, void* data, int32_t size);

  int32_t CurrentClient = -1;  // -1 = none
  uint8_t RepeatLimit = 1;     // passes through the list; 0 = endless
  tHostAddress Host;           // given to the controller; the server listens there
  // The addresses the board may connect from; empty: any client.
  std::vector<std::string> AllowedClients;
  int32_t CurrentFileIndex = -1;  // -1 = nothing to play
  int32_t Passes = 0;
  const uint8_t Remote;     // 1 remote mode, 0 local mode
  int32_t PluginValue = 0;  // owned by the plug-in

 private:
  void OnIdle(tTPKTServerWrapper* server);
  // Stops and deletes the server and closes the files, under both locks.
  void DropServerAndFiles();
  // Sends the next block to the current client, or disconnects it at the end.
  void SendNextChunk(tTPKTServerWrapper* server);
  bool OpenFile(TPlayerFile& file);

  std::unique_ptr<tTPKTServerWrapper> server_;
  std::vector<TPlayerFile> files_;
  std::unique_ptr<std::recursive_mutex> lock_;  // local mode only
};
