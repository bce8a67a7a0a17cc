#pragma once
// tTPKTServerWrapper: one listening TCP server of the server transport
// library. The process-wide registry maps the library's server ids back to
// wrappers and runs every handler of every server under its one lock.
#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "platform/DynLib.h"
#include "runtimes/include/srv_tpkt_transport.h"

inline constexpr const char* ServerTransportDllName = "srv_MUVA_TPKT_Transport.dll";

class tTPKTServerWrapper;

// Whom a server admits: the address it listens on (empty: every address) and
// the clients it takes (IPv4 addresses and networks, "10.1.2.0/24"; none:
// any). The protocols carry no password, so who may connect is the guard.
struct tServerAdmission {
  std::string ListenAddress;
  std::vector<std::string> AllowedClients;

  // From an owner's two settings; false with why (the key and its text) when
  // either cannot be read, nothing changed then: the owner starts no server
  // rather than one that admits more than was named.
  bool Read(const std::string& listenAddress, const std::string& allowedClients, std::string& why);
  // The parameter text that asks the server library for it; raw: without
  // TPKT framing.
  std::string Params(bool raw = false) const;
  // What a start line names: "0.0.0.0:20000, clients: any".
  std::string Describe(uint32_t port) const;
};

// The block belongs to the library: a handler copies what it keeps.
using intOnDataTransferProc =
    std::function<void(tTPKTServerWrapper* Server, int32_t ClientID, void* aData, int32_t aSize)>;
using intOnNewClientProc =
    std::function<void(tTPKTServerWrapper* Server, int32_t ClientID, const char* RemoteIP, uint32_t RemotePort)>;
// What waits to be sent to the client rose above the mark while it reads
// (true), or fell back, or the client stopped reading or went (false).
using intOnSendLoadProc = std::function<void(tTPKTServerWrapper* Server, int32_t ClientID, bool IsUp)>;

class tTPKTServerWrapper {
 public:
  tTPKTServerWrapper() = default;
  ~tTPKTServerWrapper();
  tTPKTServerWrapper(const tTPKTServerWrapper&) = delete;
  tTPKTServerWrapper& operator=(const tTPKTServerWrapper&) = delete;

  // Handlers in the order: data sent, data received, new client, client gone;
  // any may be empty. Stops a running server first.
  bool StartServer(const std::string& Params, uint32_t Port, intOnDataTransferProc H1, intOnDataTransferProc H2,
                   intOnNewClientProc H3, intOnNewClientProc H4);
  bool StopServer();
  bool SendToClient(int32_t ClientID, const void* Data, int32_t Size);
  bool SendToAll(const void* Data, int32_t Size);
  bool SendTo(const std::string& Host, uint16_t Port, const void* Data, int32_t Size);
  bool DisconnectClient(int32_t ClientID);
  // Bounds for the next start (TSrvBounds); the library must then have the
  // bounded start and ClientDataHandled, else the start fails. A server with
  // a receive bound gets every payload its data-received handler had back
  // through DataHandled, once handled or dropped.
  void SetBounds(const TSrvBounds& Bounds);
  bool DataHandled(int32_t ClientID, int32_t Size);
  // The send-load handler and its mark in bytes, for the next start; called
  // only by a library that has SetSendLoadEvent.
  void SetSendLoad(uint32_t Mark, intOnSendLoadProc Handler);

  bool Active() const { return active_.load(); }
  int32_t ServerId() const { return serverId_; }
  uint32_t Port() const { return port_; }
  // The port the running server listens on: the one it was given, or the one
  // it got for port 0 (from a library that tells it).
  uint32_t ListeningPort() const;
  // Why the last start failed, for the owner's log; empty after a start that worked.
  const std::string& StartFailure() const { return startFailure_; }
  // The last start failed for want of the library (missing, cut short, an
  // entry point missing): a library put in place makes the next start work.
  bool LibraryFailed() const { return libraryFailed_; }
  // The last start failed for a port that someone else holds: it works once
  // they let go.
  bool PortTaken() const { return portTaken_; }
  const std::string& Params() const { return params_; }

  // Called by the trampolines, under the registry lock.
  const intOnDataTransferProc& OnDataSent() const { return onDataSent_; }
  const intOnDataTransferProc& OnDataReceived() const { return onDataReceived_; }
  const intOnNewClientProc& OnNewClient() const { return onNewClient_; }
  const intOnNewClientProc& OnClientGone() const { return onClientGone_; }
  const intOnSendLoadProc& OnSendLoad() const { return onSendLoad_; }

 private:
  int32_t intStartTPKTServer();
  int32_t intStopTPKTServer();
  void UnloadLibrary();  // and forgets its entry points

  TSrvDataRoutine sentSlot_ = nullptr;
  TSrvDataRoutine receivedSlot_ = nullptr;
  TSrvClientRoutine newClientSlot_ = nullptr;
  TSrvClientRoutine goneSlot_ = nullptr;
  intOnDataTransferProc onDataSent_;
  intOnDataTransferProc onDataReceived_;
  intOnNewClientProc onNewClient_;
  intOnNewClientProc onClientGone_;
  intOnSendLoadProc onSendLoad_;
  uint32_t sendLoadMark_ = 0;
  TSendToProc sendTo_ = nullptr;
  TGetServerPortProc getServerPort_ = nullptr;
  TSendToClientProc sendToClient_ = nullptr;
  TSendToAllProc sendToAll_ = nullptr;
  TDisconnectClientProc disconnectClient_ = nullptr;
  TStopTPKTServerProc stopServer_ = nullptr;
  TStartTPKTServerProc startServer_ = nullptr;
  TStartBoundedTPKTServerProc startBoundedServer_ = nullptr;
  TClientDataHandledProc dataHandled_ = nullptr;
  bool bounded_ = false;
  TSrvBounds bounds_{};
  TDynamicLibrary lib_;
  std::string params_;
  uint32_t port_ = 0;
  std::string startFailure_;
  bool libraryFailed_ = false;
  bool portTaken_ = false;
  // Read by sends from inside handlers on the library's threads.
  std::atomic<bool> active_{false};
  std::atomic<int32_t> serverId_{-1};
};

class tTPKTServerWrapperHolder {
 public:
  void Lock() { lock_.lock(); }
  void Unlock() { lock_.unlock(); }
  void lock() { Lock(); }  // for std::lock_guard
  void unlock() { Unlock(); }
  void RegisterServer(tTPKTServerWrapper* Server);
  void UnregisterServer(tTPKTServerWrapper* Server);
  tTPKTServerWrapper* GetServer(int32_t ServerId);

 private:
  std::recursive_mutex lock_;
  std::vector<int32_t> ids_;
  std::vector<tTPKTServerWrapper*> servers_;
};

// The one registry of the process.
extern tTPKTServerWrapperHolder TPKTServerWrapperHolder;

// True with S the first local interface address; false with S an error text.
bool GetFirstLocalIP(std::string& S);
