#pragma once
// The MUVA placeholder plug-in ("MUVA_SoftSwitch"): it runs a TPKT server,
// takes one control connection from the configured control peer and opens a
// session when that peer sends the opening message. It makes no calls: every
// model event keeps the empty handler of the base.
//
// The server handlers run on the server library's threads and only copy and
// post; everything else runs on the router thread through ProcessPostedData.
//
// Settings, in the plug-in's settings file, section [Control]:
//   PeerAddress    the only peer address the control connection is taken
//                  from (exact text, e.g. 10.1.2.3); empty or missing: none
//   Port           the port the server listens on, and the port the peer
//                  must connect from; missing: -1, no server
//   ListenAddress  the local address the server binds (empty: all)
//   AllowedClients the addresses and networks connections are taken from
//                  (empty: any); others are closed before they are reported
// A value of the last two that cannot be read starts no server.
#include <cstdint>
#include <string>

#include "app/Uservertransport.h"
#include "router/Ucustomsoftswitch.h"

class TAcpHolder;
class TContextHolder;
class TTermHolder;

class TMUVANewProtSoftSwitch : public TCustomSoftSwitch {
 public:
  static constexpr const char* ServiceName = "MUVA_SoftSwitch";
  // A control message carries type, value and session in its first ten bytes.
  static constexpr int32_t ControlMessageSize = 10;
  static constexpr int32_t ConnectedEvent = pecClientConnected;
  static constexpr int32_t DisconnectedEvent = pecClientDisconnected;
  // Client number and port in front of the address of a connection event.
  static constexpr int32_t ConnectionRecordHead = 8;

  // Reads its settings and starts the server.
  TMUVANewProtSoftSwitch(const std::string& settingsFile, TTermHolder* termHolder, TContextHolder* contextHolder,
                         TAcpHolder* acpHolder);
  // Stops the server first: no handler runs once it is gone.
  ~TMUVANewProtSoftSwitch() override;

  void LoadSettings(const std::string& settingsFile) override;
  void ProcessTimer(int32_t periodMs) override;
  void ProcessPostedData(int32_t id, const void* data, int32_t length) override;

  virtual void OnConnectionChange(bool connected, int32_t client, uint32_t port, const std::string& address);
  virtual void OnControlMessage(const uint8_t* data, int32_t length);
  virtual void OnSecondaryMessage(const uint8_t* data, int32_t length);
  // Every message and connection of no accepted peer ends here.
  virtual void OnUnknownMessage(int32_t client, const uint8_t* data, int32_t length);

  int32_t Session() const { return session_; }
  bool SessionOpen() const { return sessionOpen_; }
  int32_t ControlClient() const { return controlClient_; }
  int32_t Port() const { return port_; }
  const std::string& ControlPeerAddress() const { return controlPeerAddress_; }
  bool ServerActive() const;

  // The record of a connection event: client, port, address, NUL.
  static std::string ConnectionRecord(int32_t client, uint32_t port, const char* address);

 protected:
  void AcceptControlConnection(int32_t client, const std::string& address, uint32_t port);
  void CloseControlConnection();
  void OnSessionOpened(int32_t client);
  void ProcessMessageType1(const uint8_t* message);
  void ProcessMessageType2(const uint8_t* message);
  void AcceptSecondaryConnection(int32_t client, const std::string& address, uint32_t port);
  void CloseSecondaryConnection();

  // Server handlers, on the server library's threads.
  void OnPeerConnected(int32_t client, uint32_t port, const char* address);
  void OnPeerDisconnected(int32_t client, uint32_t port, const char* address);
  void OnPeerData(int32_t client, const void* data, int32_t length);

 private:
  void StartServer();
  void PostConnectionEvent(int32_t id, int32_t client, uint32_t port, const char* address);
  // Logs, hands the connection to OnUnknownMessage and closes it.
  void RefuseConnection(int32_t client, uint32_t port, const std::string& address, const std::string& why);
  void DropMessage(int32_t client, const uint8_t* data, int32_t length, const std::string& why);
  void Log(int32_t level, const std::string& text) const;

  tTPKTServerWrapper* server_ = nullptr;
  tServerAdmission admission_;
  std::string serverParams_;
  // Why the server does not start; empty when the settings can be read.
  std::string admissionFault_;
  int32_t session_ = -1;
  // Apart from the number: a peer may well choose the session number -1.
  bool sessionOpen_ = false;
  int32_t controlClient_ = -1;
  int32_t port_ = -1;
  std::string controlPeerAddress_;
  // A second connection with a slot of its own; nothing sets one up, so it
  // never matches a client.
  int32_t secondClient_ = -1;
  int32_t secondPort_ = -1;
  std::string secondAddress_;
};
