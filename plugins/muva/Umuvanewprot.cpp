/*
 * Runs a TCP-style control server for one configured peer and tracks the session that peer opens.
 * The server's callbacks change no connection state: they hand data and packed connect or
 * disconnect records to PostToRouter, and ProcessPostedData sorts what comes back. A connection
 * must be accepted as the control connection before its messages count, and a type 2 message with
 * value 0 must open the session before types 1 and 2 reach their handlers. Those handlers and the
 * other hooks are empty here. Losing the control connection also ends the session.
 */
#include "plugins/muva/Umuvanewprot.h"

#include <cstring>
#include <vector>

#include "app/Uservertransport.h"
#include "platform/FileUtils.h"
#include "platform/IniFile.h"
#include "platform/Strings.h"
#include "router/model/Urouterlog.h"

namespace {

constexpr const char* kSection = "Control";
constexpr const char* kLogPrefix = "MUVA_SoftSwitch: ";
// A dump of a dropped message shows at most this many bytes.
constexpr int32_t kMaxDumpBytes = 64;

// The low byte comes first: bytes 34 12 (hex) give 0x1234.
uint16_t ReadLe16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

uint32_t ReadLe32(const uint8_t* p) {
  // Each byte is widened to unsigned before the shift; a byte of 0x80 or more shifted by 24 as a
  // plain int would run into the sign bit.
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

std::string Peer(const std::string& address, uint32_t port) { return address + ":" + std::to_string(port); }

// A name without a folder is taken from the executable's folder.
std::string ResolveSettingsFile(const std::string& name) {
  // An empty name stays empty, so the folder alone is never passed on as a file name.
  if (name.empty() || name.front() == '/') return name;
  return ExecutableDir() + name;
}

}  // namespace

TMUVANewProtSoftSwitch::TMUVANewProtSoftSwitch(const std::string& settingsFile, TTermHolder* termHolder,
                                               TContextHolder* contextHolder, TAcpHolder* acpHolder)
    : TCustomSoftSwitch(settingsFile, termHolder, contextHolder, acpHolder) {
  // The settings come first because StartServer depends on the port, the admission parameters and
  // the fault text they leave behind.
  TMUVANewProtSoftSwitch::LoadSettings(settingsFile);
  StartServer();
}

TMUVANewProtSoftSwitch::~TMUVANewProtSoftSwitch() { delete server_; }

void TMUVANewProtSoftSwitch::StartServer() {
  // The wrapper is created before the checks, so server_ is set even when listening is refused,
  // and ServerActive then asks the wrapper. This object owns it and the destructor deletes it; a
  // second call here would lose the first one.
  server_ = new tTPKTServerWrapper();
  if (port_ <= 0 || port_ > 65535) {
    Log(0, "control server not started: no usable [Control] Port (" + std::to_string(port_) + ")");
    return;
  }
  if (!admissionFault_.empty()) {
    Log(0, "control server not started on port " + std::to_string(port_) + ": [Control] " + admissionFault_);
    return;
  }
  // The callbacks capture this, so the server must not call them after this object is gone. They
  // receive address then port, while the OnPeer methods take port then address.
  const bool started = server_->StartServer(
      serverParams_, static_cast<uint32_t>(port_), nullptr,
      [this](tTPKTServerWrapper*, int32_t client, void* data, int32_t size) { OnPeerData(client, data, size); },
      [this](tTPKTServerWrapper*, int32_t client, const char* ip, uint32_t port) {
        OnPeerConnected(client, port, ip);
      },
      [this](tTPKTServerWrapper*, int32_t client, const char* ip, uint32_t port) {
        OnPeerDisconnected(client, port, ip);
      });
  if (!started) {
    Log(0, "control server not started on port " + std::to_string(port_));
  } else {
    OwnPort = port_;
    OwnAddress = admission_.ListenAddress;
    Log(1, "control server listening on " + admission_.Describe(static_cast<uint32_t>(port_)));
  }
  // An empty peer address can never pass the test in OnConnectionChange, so the server may listen
  // and still accept nobody.
  if (controlPeerAddress_.empty()) Log(0, "no [Control] PeerAddress: every connection is refused");
}

bool TMUVANewProtSoftSwitch::ServerActive() const { return server_ != nullptr && server_->Active(); }

void TMUVANewProtSoftSwitch::LoadSettings(const std::string& settingsFile) {
  TCustomSoftSwitch::LoadSettings(settingsFile);
  const std::string fileName = ResolveSettingsFile(settingsFile);
  // Read as no file, so with the defaults.
  if (const std::string fault = IniFileFault(fileName); !fault.empty())
    Log(0, "Settings file " + fileName + " " + fault + ": the defaults apply");
  const TIniFile ini(fileName);
  controlPeerAddress_ = ini.ReadString(kSection, "PeerAddress", "");
  // A missing port becomes -1, which StartServer rejects as outside 1..65535.
  port_ = ini.ReadInteger(kSection, "Port", -1);
  // Only addresses: options of the server library stay out of these
  // settings.
  admission_ = tServerAdmission();
  // The old fault is cleared so that a corrected file is not judged by an earlier error.
  // StartServer decides by this text, not by the result of Read.
  admissionFault_.clear();
  if (admission_.Read(ini.ReadString(kSection, "ListenAddress", ""), ini.ReadString(kSection, "AllowedClients", ""),
                      admissionFault_))
    serverParams_ = admission_.Params();
  else
    serverParams_.clear();
}

void TMUVANewProtSoftSwitch::ProcessTimer(int32_t periodMs) { (void)periodMs; }

std::string TMUVANewProtSoftSwitch::ConnectionRecord(int32_t client, uint32_t port, const char* address) {
  const size_t addressLength = address != nullptr ? std::strlen(address) : 0;
  // The extra byte is the closing NUL. A 9-character address gives ConnectionRecordHead + 10
  // bytes, and a null address gives the head and a lone NUL.
  std::string record(ConnectionRecordHead + addressLength + 1, '\0');
  // Client and port are stored in the machine's own byte order at offsets 0 and 4;
  // ProcessPostedData must read them back the same way.
  std::memcpy(record.data(), &client, sizeof client);
  std::memcpy(record.data() + 4, &port, sizeof port);
  if (addressLength > 0) std::memcpy(record.data() + ConnectionRecordHead, address, addressLength);
  return record;
}

void TMUVANewProtSoftSwitch::PostConnectionEvent(int32_t id, int32_t client, uint32_t port, const char* address) {
  if (!PostToRouter) return;
  const std::string record = ConnectionRecord(client, port, address);
  PostToRouter(id, record.data(), static_cast<int32_t>(record.size()));
}

void TMUVANewProtSoftSwitch::OnPeerConnected(int32_t client, uint32_t port, const char* address) {
  PostConnectionEvent(ConnectedEvent, client, port, address);
}

void TMUVANewProtSoftSwitch::OnPeerDisconnected(int32_t client, uint32_t port, const char* address) {
  PostConnectionEvent(DisconnectedEvent, client, port, address);
}

void TMUVANewProtSoftSwitch::OnPeerData(int32_t client, const void* data, int32_t length) {
  if (!PostToRouter) return;
  PostToRouter(client, data, length);
}

void TMUVANewProtSoftSwitch::ProcessPostedData(int32_t id, const void* data, int32_t length) {
  const auto* bytes = static_cast<const uint8_t*>(data);
  // Null data is allowed only with length 0; everything after this check relies on that.
  if (length < 0 || (bytes == nullptr && length > 0)) {
    Log(3, "posted event " + std::to_string(id) + " with " + std::to_string(length) + " bytes dropped");
    return;
  }
  // Ids from 0 up are client numbers carrying message data, so the two connection event ids must
  // be negative to reach the branch below.
  if (id >= 0) {
    if (id == controlClient_)
      OnControlMessage(bytes, length);
    else if (id == secondClient_)
      OnSecondaryMessage(bytes, length);
    else
      DropMessage(id, bytes, length, "not from the control connection");
    return;
  }
  if ((id == ConnectedEvent || id == DisconnectedEvent) && length >= ConnectionRecordHead) {
    int32_t client;
    uint32_t port;
    // Copying avoids reading integers through a pointer that may not be aligned for them.
    std::memcpy(&client, bytes, sizeof client);
    std::memcpy(&port, bytes + 4, sizeof port);
    // The address ends at its NUL or at the end of the record.
    const auto* text = reinterpret_cast<const char*>(bytes + ConnectionRecordHead);
    const size_t room = static_cast<size_t>(length - ConnectionRecordHead);
    const void* nul = std::memchr(text, '\0', room);
    const size_t addressLength = nul != nullptr ? static_cast<size_t>(static_cast<const char*>(nul) - text) : room;
    OnConnectionChange(id == ConnectedEvent, client, port, std::string(text, addressLength));
    return;
  }
  Log(3, "posted event " + std::to_string(id) + " with " + std::to_string(length) + " bytes dropped");
}

void TMUVANewProtSoftSwitch::OnConnectionChange(bool connected, int32_t client, uint32_t port,
                                                const std::string& address) {
  // A refused client also reports its disconnect; it matches neither held connection and is
  // ignored.
  if (!connected) {
    if (client == controlClient_)
      CloseControlConnection();
    else if (client == secondClient_)
      CloseSecondaryConnection();
    return;
  }
  // This test comes before the address check, so even the right peer is refused until the
  // disconnect of the current connection has been processed.
  if (controlClient_ != -1) {
    RefuseConnection(client, port, address, "the control connection is held by client " + std::to_string(controlClient_));
    return;
  }
  // The port reported for the connection must equal the configured one too. Without the test for
  // port_ >= 0, a port_ of -1 would be compared as 4294967295.
  if (!controlPeerAddress_.empty() && address == controlPeerAddress_ && port_ >= 0 &&
      port == static_cast<uint32_t>(port_)) {
    AcceptControlConnection(client, address, port);
    return;
  }
  RefuseConnection(client, port, address, "not the control peer");
}

void TMUVANewProtSoftSwitch::RefuseConnection(int32_t client, uint32_t port, const std::string& address,
                                              const std::string& why) {
  Log(1, "connection " + std::to_string(client) + " from " + Peer(address, port) + " refused: " + why);
  // Overrides of this hook must accept null data with length 0, which is how a refusal is
  // reported.
  OnUnknownMessage(client, nullptr, 0);
  // A refused peer gets nothing from the connection: close it at once.
  if (server_ != nullptr) server_->DisconnectClient(client);
}

void TMUVANewProtSoftSwitch::OnControlMessage(const uint8_t* data, int32_t length) {
  // The reads below go up to byte 9, so ControlMessageSize must be at least 10. The type handlers
  // get no length and rely on this check as well.
  if (length < ControlMessageSize) {
    DropMessage(controlClient_, data, length, "shorter than " + std::to_string(ControlMessageSize) + " bytes");
    return;
  }
  const uint8_t type = data[3];
  const uint16_t value = ReadLe16(data + 4);
  if (sessionOpen_) {
    switch (type) {
      // Type 0 is accepted without any action, not even a log line.
      case 0:
        break;
      case 1:
        ProcessMessageType1(data);
        break;
      case 2:
        ProcessMessageType2(data);
        break;
      default:
        DropMessage(controlClient_, data, length, "unknown type " + std::to_string(type));
        break;
    }
    return;
  }
  // Only the first such message sets the session; once it is open, type 2 with value 0 goes to
  // ProcessMessageType2 like any other.
  if (type == 2 && value == 0) {
    // Bytes 07 01 00 00 give session 263. FF FF FF FF gives -1, the same as the closed state, so
    // sessionOpen_ and not session_ tells whether a session exists.
    session_ = static_cast<int32_t>(ReadLe32(data + 6));
    sessionOpen_ = true;
    Log(1, "session " + std::to_string(session_) + " opened on control connection " + std::to_string(controlClient_));
    OnSessionOpened(controlClient_);
    return;
  }
  // Types 0 to 2 that come too early are only logged; higher types also reach OnUnknownMessage.
  if (type > 2)
    DropMessage(controlClient_, data, length, "unknown type " + std::to_string(type));
  else
    Log(3, "message type " + std::to_string(type) + " value " + std::to_string(value) +
               " before the session is open ignored");
}

void TMUVANewProtSoftSwitch::DropMessage(int32_t client, const uint8_t* data, int32_t length, const std::string& why) {
  Log(3, "message of " + std::to_string(length) + " bytes from client " + std::to_string(client) +
             " dropped: " + why);
  // The level is tested here as well as in Log, so the hex text is not built when it would be
  // discarded.
  if (length > 0 && LogLevel >= 4)
    Log(4, HexLine("dropped ", data, length < kMaxDumpBytes ? length : kMaxDumpBytes));
  OnUnknownMessage(client, data, length);
}

void TMUVANewProtSoftSwitch::OnSecondaryMessage(const uint8_t* data, int32_t length) { (void)data, (void)length; }

void TMUVANewProtSoftSwitch::OnUnknownMessage(int32_t client, const uint8_t* data, int32_t length) {
  (void)client, (void)data, (void)length;
}

void TMUVANewProtSoftSwitch::AcceptControlConnection(int32_t client, const std::string& address, uint32_t port) {
  controlClient_ = client;
  Log(1, "control connection " + std::to_string(client) + " from " + Peer(address, port) + " accepted");
}

void TMUVANewProtSoftSwitch::CloseControlConnection() {
  // Logged before the reset, while controlClient_ still holds the number. Setting it to -1 lets
  // OnConnectionChange accept the next connection, which must open a session of its own.
  Log(1, "control connection " + std::to_string(controlClient_) + " closed");
  session_ = -1;
  sessionOpen_ = false;
  controlClient_ = -1;
}

void TMUVANewProtSoftSwitch::OnSessionOpened(int32_t client) { (void)client; }

void TMUVANewProtSoftSwitch::ProcessMessageType1(const uint8_t* message) { (void)message; }

void TMUVANewProtSoftSwitch::ProcessMessageType2(const uint8_t* message) { (void)message; }

void TMUVANewProtSoftSwitch::AcceptSecondaryConnection(int32_t client, const std::string& address, uint32_t port) {
  (void)client, (void)address, (void)port;
}

void TMUVANewProtSoftSwitch::CloseSecondaryConnection() {}

void TMUVANewProtSoftSwitch::Log(int32_t level, const std::string& text) const {
  // Higher numbers are more detailed: with LogLevel 1, levels 0 and 1 are published and level 3 is
  // not.
  if (level > LogLevel) return;
  PublishLog(kLogPrefix + text);
}
