#include "plugins/q584/Utoq584.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "app/Uservertransport.h"
#include "base/TestBound.h"
#include "platform/Exception.h"
#include "platform/FileUtils.h"
#include "platform/IniFile.h"
#include "platform/Tick.h"
#include "router/model/Umeltarplayer.h"

namespace {
// Node types the plug-in serves; every other type is skipped.
constexpr uint16_t kAllowedNodeTypes[] = {0x1172, 0x1072, 0xE175, 0xE075, 0xB001, 0xC001, 0xC101, 0xC175,
                                          0xC075, 0xB096, 0xB026, 0xB016, 0xE031, 0xE131, 0};

// The rows of kQ584Settings, qkCount last: the table has one row for each
// key before it.
enum TQ584Key : size_t {
  qkPort,
  qkVoiceServerIP,
  qkVoiceHoldMode,
  qkListenAddress,
  qkAllowedClients,
  qkFtpCallLimit,
  qkCount
};

// In the order a new file lists them; the plug-in reads them once, when it is
// made. An empty VoiceServerIP is the first local address. The port server
// listens on every address and takes any client unless the last two name
// an address, and the addresses and networks it takes clients from.
constexpr TIniKey kQ584Settings[] = {
    {"Common", "Port", "20000", nullptr, kaAtStart},
    {"Common", "VoiceServerIP", "", nullptr, kaAtStart},
    {"Common", "VoiceHoldMode", "0", "0", kaAtStart},
    {"Common", "ListenAddress", "", "", kaAtStart},
    {"Common", "AllowedClients", "", "", kaAtStart},
    // Seconds: the longest one call to the board's FTP server may take.
    {"Common", "FtpCallLimit", "300", nullptr, kaAtStart},
};
// A key without its row would read past the table.
static_assert(std::size(kQ584Settings) == qkCount, "each qk key needs its row of kQ584Settings");
// No reading comes after the one at the making (the server takes its port at
// its start, the voice store its server and hold mode as it is made), so
// every row, a new one too, applies at the start.
static_assert(std::ranges::all_of(kQ584Settings, [](const TIniKey& key) { return key.Applies == kaAtStart; }));

// The text of a row of kQ584Settings for the plug-in's value in use, as a
// new file gets it where the row gives no text of its own.
std::string ValueInUse(const TQ584SoftSwitch& q, size_t row) {
  switch (static_cast<TQ584Key>(row)) {
    case qkPort:
      return std::to_string(q.Port);
    case qkVoiceServerIP:
      return q.VoiceServerIP;
    case qkVoiceHoldMode:
      return std::to_string(Underlying(q.VoiceHoldMode));
    case qkFtpCallLimit:
      return std::to_string(q.FtpCallLimit);
    case qkListenAddress:
    case qkAllowedClients:
      break;  // held only as the port server's admission
    case qkCount:
      break;  // no row
  }
  return kQ584Settings[row].Default;
}

// Numbers beyond what a TCP port can be fall back to the default.
bool IsTcpPort(int32_t port) { return port >= 0 && port <= 65535; }

// Seconds one call to the board's FTP server may take: at least one, at most a day.
bool IsFtpCallLimit(int32_t seconds) { return seconds >= 1 && seconds <= 86400; }
}  // namespace

TQ584SoftSwitch::TQ584SoftSwitch(const std::string& settingsFile, TTermHolder* termHolder,
                                 TContextHolder* contextHolder, TAcpHolder* acpHolder, TQ584Options options)
    : TCustomSoftSwitch(settingsFile, termHolder, contextHolder, acpHolder),
      options_(std::move(options)),
      log_(options_.LogSink ? options_.LogSink : TQ584LogSink(TQ584Log::PublishedLog), LogLevel),
      hardware_(acpHolder),
      reportBoundMs_(static_cast<uint32_t>(ShortenedForTests("MUVA_TEST_REPORT_BOUND_MS", Q584ReportBoundMs))) {
  ClearNodeTypeMask(AllowedNodeTypes);
  VoiceStore = std::make_unique<TVoiceHolder>(acpHolder, this, options_.VoiceFolder);
  // Through the slot, as every plug-in's constructor reads its settings.
  this->LoadSettings(settingsFile);
  ApplyVoiceSettings();
  // The server starts at the first turn (StartServer): a client taken in
  // before the router gives the plug-in its post closure would be lost, and
  // its line would be filtered by a level not yet set.
  state_ = ppsNoHardware;
  ReadController = nullptr;
  AwaitedController = nullptr;
  for (uint16_t code : kAllowedNodeTypes) SetNodeTypeBit(AllowedNodeTypes, code);
}

TQ584SoftSwitch::~TQ584SoftSwitch() {
  // Stopping the server joins its threads, so no handler runs past here.
  server_.reset();
}

// ---------------------------------------------------------------- settings

void TQ584SoftSwitch::LoadSettings(const std::string& settingsFile) {
  TCustomSoftSwitch::LoadSettings(settingsFile);
  VersionMajor = 5;
  VersionMinor = 1;
  VersionBuild = 0;
  PortAdmission = tServerAdmission();
  ServerParams.clear();
  AdmissionFault.clear();
  Port = Q584DefaultPort;
  OwnPort = Port;
  OwnAddress.clear();
  FtpCallLimit = TVoiceHolder::DefaultFtpCallLimitMs / 1000;
  LoadNodes();
  RereadVoices();

  SettingsPath = settingsFile;
  if (SettingsPath.empty()) return;
  // A bare name lives beside the executable; a drive-style or absolute name
  // is taken as it is.
  if (SettingsPath.find(':') == std::string::npos && SettingsPath.front() != PathDelim)
    SettingsPath = ExecutableDir() + SettingsPath;

  const TIniFileState state = ReadIniFileState(SettingsPath);
  const bool existed = state.Exists();
  // Read as no file and left as it is: a FIFO would hold the router thread,
  // a file saved as UTF-16 reads as one without sections, one the program's
  // user may not read or an empty one as all defaults.
  if (const std::string fault = IniFileFault(state); !fault.empty())
    Log(0, "#Q584 SYSTEM# Settings file " + SettingsPath + " " + fault + ": the defaults apply");
  TIniFile ini(SettingsPath);
  const int32_t port = ini.ReadIntegerKey(kQ584Settings[qkPort]);
  if (IsTcpPort(port)) {
    Port = port;
    OwnPort = Port;
  } else {
    Log(0, "#Q584 SYSTEM# Port=" + std::to_string(port) + " in " + SettingsPath + " is no TCP port, " +
               std::to_string(Port) + " is used");
  }
  std::string why;
  if (PortAdmission.Read(ini.ReadKey(kQ584Settings[qkListenAddress]), ini.ReadKey(kQ584Settings[qkAllowedClients]),
                         why)) {
    ServerParams = PortAdmission.Params();
    OwnAddress = PortAdmission.ListenAddress;
  } else {
    AdmissionFault = "in " + SettingsPath + ", " + why;
  }
  const int32_t callLimit = ini.ReadIntegerKey(kQ584Settings[qkFtpCallLimit]);
  if (IsFtpCallLimit(callLimit)) {
    FtpCallLimit = callLimit;
  } else {
    Log(0, "#Q584 SYSTEM# FtpCallLimit=" + ini.ReadKey(kQ584Settings[qkFtpCallLimit]) + " in " + SettingsPath +
               " is outside 1..86400, " + std::to_string(FtpCallLimit) + " is used");
  }
  VoiceServerIP = ini.ReadKey(kQ584Settings[qkVoiceServerIP]);
  const int32_t holdMode = ini.ReadIntegerKey(kQ584Settings[qkVoiceHoldMode]);
  VoiceHoldMode = holdMode >= Underlying(vhmLocal) && holdMode <= Underlying(vhmExternal)
                      ? static_cast<TVoiceHoldMode>(holdMode)
                      : vhmLocal;
  if (VoiceServerIP.empty()) {
    std::string address;
    if (GetFirstLocalIP(address)) VoiceServerIP = address;
  }

  if (!existed) {
    try {
      ini.WriteKeys(kQ584Settings, [&](size_t row) { return ValueInUse(*this, row); });
    } catch (const std::exception& e) {
      Log(0, "#Q584 SYSTEM# Settings file " + SettingsPath + " not written: " + e.what());
    }
  }
}

void TQ584SoftSwitch::LoadNodes() {
  const std::string path = options_.NodeFilePath.empty() ? NodeTableFilePath() : options_.NodeFilePath;
  ::LoadNodes(Nodes, path, log_);
}

// ---------------------------------------------------------------- server

void TQ584SoftSwitch::StartServer() {
  if (serverSettled_ || !options_.StartServer) return;
  // Rather no server than one that admits more than the file names.
  if (!AdmissionFault.empty()) {
    serverSettled_ = true;
    Log(0, "#Q584 SYSTEM# Port server not started on port " + std::to_string(Port) + ": " + AdmissionFault);
    return;
  }
  const uint32_t now = GetTickCount();
  if (server_ != nullptr && !PollDue(now, lastServerTry_, ServerRetryMs)) return;
  lastServerTry_ = now;
  if (server_ == nullptr) {
    server_ = std::make_unique<tTPKTServerWrapper>();
    server_->SetBounds({Q584MaxPortClients, Q584SpareDescriptors, Q584MaxWaitingCommands, Q584MaxWaitingOctets});
    server_->SetSendLoad(Q584ClientSendMark,
                         [this](tTPKTServerWrapper*, int32_t client, bool above) { SendLoad.Set(client, above); });
  }
  // A server that fails to start leaves the plug-in without clients; the
  // log says so, or a client may find another program on that port.
  const bool started = server_->StartServer(
      ServerParams, static_cast<uint32_t>(Port), nullptr,
      [this](tTPKTServerWrapper* server, int32_t client, void* data, int32_t size) {
        OnPeerData(server, client, data, size);
      },
      [this](tTPKTServerWrapper*, int32_t client, const char* address, uint32_t port) {
        OnPeerConnected(client, address, port, pecClientConnected);
      },
      [this](tTPKTServerWrapper*, int32_t client, const char* address, uint32_t port) {
        OnPeerConnected(client, address, port, pecClientDisconnected);
      });
  if (started) {
    serverSettled_ = true;
    OwnPort = static_cast<int32_t>(server_->ListeningPort());
    Log(1, "#Q584 SYSTEM# Port server listening on " + PortAdmission.Describe(server_->ListeningPort()));
    return;
  }
  // A library put in place later is taken at the next try, as the links
  // take theirs, and so is a port that an instance still stopping or
  // another program lets go; any other failure is not asked for again.
  serverSettled_ = !server_->LibraryFailed() && !server_->PortTaken();
  const std::string failure = server_->StartFailure();
  if (failure == serverFailure_) return;  // said once, until it changes
  serverFailure_ = failure;
  Log(0, "#Q584 SYSTEM# Port server not started on port " + std::to_string(Port) + ": " + failure +
             (server_->LibraryFailed() ? "; tried again until its library loads"
              : server_->PortTaken()   ? "; tried again until the port is free"
                                       : ""));
}

// Library thread: only copies and posts.
void TQ584SoftSwitch::OnPeerConnected(int32_t client, const char* address, uint32_t port, int32_t id) {
  if (!PostToRouter) return;
  const size_t addressLength = address != nullptr ? std::strlen(address) : 0;
  std::vector<uint8_t> record(addressLength + 9, 0);
  std::memcpy(record.data(), &client, 4);
  std::memcpy(record.data() + 4, &port, 4);
  if (addressLength > 0) std::memcpy(record.data() + 8, address, addressLength);
  PostToRouter(id, record.data(), static_cast<int32_t>(record.size()));
}

// Library thread: the router copies the bytes. A command that goes nowhere
// is handed back to the server at once, as the router does with the others.
void TQ584SoftSwitch::OnPeerData(tTPKTServerWrapper* server, int32_t client, const void* data, int32_t size) {
  if (!PostToRouter(client, data, size)) server->DataHandled(client, size);
}

namespace {
// Hands a client's command back to the server once it is handled, however
// that ends: the server reads on from the client when the router has caught up.
class TCommandHandedBack {
 public:
  TCommandHandedBack(tTPKTServerWrapper* server, int32_t client, int32_t length)
      : server_(server), client_(client), length_(length) {}
  ~TCommandHandedBack() {
    if (server_ != nullptr) server_->DataHandled(client_, length_);
  }
  TCommandHandedBack(const TCommandHandedBack&) = delete;
  TCommandHandedBack& operator=(const TCommandHandedBack&) = delete;

 private:
  tTPKTServerWrapper* server_;
  int32_t client_, length_;
};
}  // namespace

void TQ584SoftSwitch::ProcessPostedData(int32_t id, const void* data, int32_t length) {
  const TCommandHandedBack handedBack(id >= 0 ? server_.get() : nullptr, id, length);
  if (data == nullptr || length < 0) return;
  const uint8_t* bytes = static_cast<const uint8_t*>(data);
  if (id >= 0) {
    // A connection that came before the router took posts never got here:
    // the client is taken in before its first command is answered.
    if (std::find(clients_.begin(), clients_.end(), id) == clients_.end())
      OnConnectionChange(true, id, 0, std::string());
    ProcessPortCommand(bytes, length);
  } else if ((id == pecClientConnected || id == pecClientDisconnected) && length > 7) {
    int32_t client = 0;
    uint32_t port = 0;
    std::memcpy(&client, bytes, 4);
    std::memcpy(&port, bytes + 4, 4);
    // The text ends at its NUL, or at the end of the record.
    const char* text = reinterpret_cast<const char*>(bytes + 8);
    const std::string address(text, strnlen(text, static_cast<size_t>(length - 8)));
    OnConnectionChange(id == pecClientConnected, client, port, address);
  }
}

void TQ584SoftSwitch::OnConnectionChange(bool connected, int32_t client, uint32_t, const std::string&) {
  // Messages reach a client only from here on, so its version message is the
  // first it gets, whatever went out while its connection was on its way.
  const auto known = std::find(clients_.begin(), clients_.end(), client);
  if (!connected) {
    if (known != clients_.end()) clients_.erase(known);
    return;
  }
  if (known == clients_.end()) clients_.push_back(client);
  SendVersion();
}

void TQ584SoftSwitch::ProcessTimer(int32_t) {
  StartServer();
  const std::vector<TOwedAnswers::tGivenUp> givenUp = owedAnswers_.GiveUp(Now(), reportBoundMs_);
  if (givenUp.empty()) return;
  LogGivenUp(givenUp);
  SendDueAnswers();
}

void TQ584SoftSwitch::ProcessControllerLink(int32_t, bool, bool allConnected) {
  StartServer();
  if (allConnected) {
    SetState(ppsLoader);
  } else {
    SetState(ppsNoHardware);
    ResetNodesRuntime();
  }
}

// ---------------------------------------------------------------- messages

void TQ584SoftSwitch::SendMessage(const TPortMessage& message, const std::string& fields, int32_t level) {
  SendPortMessage(SendProc(), log_, message, fields, level);
}

TQ584SendProc TQ584SoftSwitch::SendProc() {
  TQ584SendProc sink = options_.Send;
  if (!sink) {
    sink = [this](const uint8_t* bytes, int32_t count) {
      if (server_ == nullptr) return;
      for (int32_t client : clients_) server_->SendToClient(client, bytes, count);
    };
  }
  // Every message may be the answer a command waits for.
  return [this, sink = std::move(sink)](const uint8_t* bytes, int32_t count) {
    owedAnswers_.Sent(bytes, count);
    sink(bytes, count);
  };
}

TOwedAnswers::tCommand TQ584SoftSwitch::Running() const {
  return running_ ? *running_ : TOwedAnswers::tCommand{commandsRun_, 0, 0};
}

void TQ584SoftSwitch::OweMessageOf(uint8_t command, uint8_t messageCode, uint16_t key) {
  if (running_ && running_->Code == command) owedAnswers_.AddMessage(*running_, messageCode, key);
}

void TQ584SoftSwitch::RefuseOwedAnswers() {
  owedAnswers_.HoldRefusals(Nodes);
  SendDueAnswers();
}

void TQ584SoftSwitch::SendDueAnswers() {
  for (const TOwedAnswers::tAnswer& answer : owedAnswers_.Due()) {
    if (answer.Report) SendMessage(*answer.Report, answer.Fields);
    else SendCommandNotComplete(answer.Command.Code, answer.Command.Param, answer.Command.Reason);
  }
}

void TQ584SoftSwitch::RefuseInTurn(uint8_t code, uint8_t firstParam, uint8_t reason) {
  owedAnswers_.HoldRefusal({++commandsRun_, code, firstParam, reason});
  SendDueAnswers();
}

void TQ584SoftSwitch::SendVersion() {
  if (state_ == ppsLoader) {
    TPortMessage message(msLoaderRun);
    message.AddByte(5).AddByte(0).AddByte(0).AddByte(0);
    SendMessage(message, " <Version=5.0.0.0>");
  } else if (state_ == ppsMainProgram) {
    const int32_t count = GetNodeCount();
    TPortMessage message(msMainProgramRun);
    message.AddByte(static_cast<uint8_t>(VersionMajor))
        .AddByte(static_cast<uint8_t>(VersionMinor))
        .AddWord(static_cast<uint16_t>(VersionBuild))
        .AddByte(0)
        .AddWord(static_cast<uint16_t>(count))
        .AddByte(1);
    SendMessage(message, " <Version=5." + std::to_string(VersionMinor) + "." + std::to_string(VersionBuild) +
                             ",Nodes=" + std::to_string(count) + ">");
    SendVoicesInSystem();
  }
}

void TQ584SoftSwitch::SendReady() {
  if (state_ == ppsNoHardware) return;
  SendMessage(TPortMessage(msReady), "", 4);
}

void TQ584SoftSwitch::SendCommandNotComplete(uint8_t code, uint8_t firstParam, uint8_t reason) {
  if (state_ == ppsNoHardware) return;
  TPortMessage message(msCommandNotComplete);
  message.AddByte(code).AddByte(firstParam).AddByte(reason);
  SendMessage(message, " <CMD=" + std::to_string(code) + ",FirstParam=" + std::to_string(firstParam) +
                           ",Reason=" + std::to_string(reason) + ">");
}

// ---------------------------------------------------------------- states

void TQ584SoftSwitch::SetState(TPortProtocolState state) {
  if (state == state_) return;
  const TPortProtocolState previous = state_;
  state_ = state;
  // What the controllers still owe comes from contexts and terminations that
  // leaving the main program takes down: the commands waiting for it are
  // answered before the new state's version message. The resource reports
  // still come, and the answers after them wait for them in any state.
  if (previous == ppsMainProgram) RefuseOwedAnswers();
  SendVersion();
  switch (state) {
    case ppsNoHardware:
    case ppsLoader:
      ReadController = nullptr;
      if (previous == ppsMainProgram) LeaveReadyState();
      break;
    case ppsReadingControllers:
      if (previous == ppsMainProgram) LeaveReadyState();
      // A version answer awaited by an earlier read, cut short, must not end
      // this one.
      AwaitedController = nullptr;
      ReadController = AcpHolder != nullptr ? AcpHolder->GetController(1) : nullptr;
      if (ReadController != nullptr) {
        // The resource events carry the read on and end it in state 3.
        RequestStateFirst(ReadController);
      } else {
        state_ = ppsMainProgram;
        SendVersion();
        EnterReadyState();
      }
      break;
    case ppsMainProgram:
      ReadController = nullptr;
      EnterReadyState();
      break;
  }
}

int32_t TQ584SoftSwitch::GetNodeCount() const {
  int32_t count = 0;
  for (const tNodeTableElement& node : Nodes)
    if (node.NodeId >= 0) ++count;
  return count;
}

void TQ584SoftSwitch::EnterReadyState() {
  for (int32_t n = 0; n < NodeTableSize; ++n) {
    tNodeTableElement& node = Nodes[n];
    if (node.NodeId < 0 || node.Descriptor == nullptr) continue;
    const uint16_t type = node.Descriptor->TypeCode();
    if (!IsNodeTypeAllowed(type)) continue;
    if (node.State == nsOutOfService) node.State = IsPermanentNodeType(type) ? nsOnline : nsIdle;
    if (!IsNodeAvailable(n)) node.State = nsOutOfService;
    SendNodeStatus(n);
  }
}

void TQ584SoftSwitch::LeaveReadyState() {
  for (int32_t n = 0; n < NodeTableSize; ++n) {
    tNodeTableElement& node = Nodes[n];
    if (node.NodeId < 0 || node.Descriptor == nullptr) continue;
    TCustomMeltarTermination* term = GetNodeTerm(n);
    if (term != nullptr && term->ReleaseSent == 0) {
      bool sent = false;
      term->RequestRelease(sent);
    }
    node.State = nsOutOfService;
    node.StatusCode = NodeStatusNotReady;
  }
  // The controller holds the players, and the terminations of nodes taken
  // out of the table, as it holds the nodes' terminations: a later play or
  // seizure makes the same references again.
  ReleaseHeldTerminations();
  if (TermHolder != nullptr) TermHolder->Clear();
  // The players went with the holder: no release reply will give their
  // voice references back.
  if (VoiceStore != nullptr) VoiceStore->ClearUsedRefs();
  if (ContextHolder != nullptr) {
    for (int32_t i = 0; i < ContextHolder->GetCount(); ++i) {
      TMeltarContext* context = ContextHolder->GetContext(i);
      bool sent = false;
      if (context != nullptr) context->RequestDestroy(sent);
    }
    ContextHolder->Clear();
  }
  // Their destroy replies will find no context to hand on, so their ids
  // would never come back.
  ContextIDs.Clear();
  LoadNodes();
}

void TQ584SoftSwitch::ReleaseHeldTerminations() {
  if (TermHolder == nullptr) return;
  auto release = [](TCustomMeltarTermination* term) {
    if (term == nullptr || term->ReleaseSent != 0) return;
    if (dynamic_cast<TPlayerMeltarTermination*>(term) != nullptr) term->ReleaseCause = 0;
    bool sent = false;
    term->RequestRelease(sent);
  };
  // In the holder's order: by controller, the incoming table before the outgoing.
  for (int32_t c = 1; c <= TTermHolder::Controllers; ++c) {
    for (int32_t id = 0; id < TTermHolder::IdsPerController; ++id) release(TermHolder->GetIncomingTerm(c, id));
    for (int32_t id = 0; id < TTermHolder::IdsPerController; ++id) release(TermHolder->GetOutgoingTerm(c, id));
  }
}

void TQ584SoftSwitch::ResetNodesRuntime() {
  for (tNodeTableElement& node : Nodes) {
    if (node.Descriptor == nullptr) continue;
    node.TermId = -1;
    node.TermTable = TNodeTermTable::None;
    node.ContextId = 0;
    node.ConnectionKind = ckNone;
    node.WaitList.clear();
    node.FaxFileName.clear();
    node.FaxMode = TFaxMode::Off;
    node.FaxPage = 0;
  }
  ContextIDs.Clear();
  // What the link owed is lost with it.
  owedAnswers_.Clear();
  if (VoiceStore != nullptr) VoiceStore->ClearUsedRefs();
  if (TermHolder != nullptr) TermHolder->Clear();
  if (ContextHolder != nullptr) ContextHolder->Clear();
}

// ---------------------------------------------------------------- nodes

bool TQ584SoftSwitch::IsNodeAvailable(int32_t node) {
  if (node < 0 || node >= NodeTableSize) return false;
  tNodeTableElement& entry = Nodes[node];
  if (entry.Descriptor == nullptr) return false;
  int32_t status = entry.StatusCode;
  int32_t group = entry.SignallingGroup;
  const bool available = ::IsNodeAvailable(hardware_, *entry.Descriptor, status, group);
  entry.StatusCode = status;
  entry.SignallingGroup = group;
  return available;
}

TCustomMeltarTermination* TQ584SoftSwitch::GetNodeTerm(int32_t node) const {
  if (node < 0 || node >= NodeTableSize || TermHolder == nullptr) return nullptr;
  const tNodeTableElement& entry = Nodes[node];
  if (entry.Descriptor == nullptr) return nullptr;
  const int32_t controller = entry.Descriptor->Controller();
  if (entry.TermTable == TNodeTermTable::Incoming) return TermHolder->GetIncomingTerm(controller, entry.TermId);
  if (entry.TermTable == TNodeTermTable::Outgoing) return TermHolder->GetOutgoingTerm(controller, entry.TermId);
  return nullptr;
}
