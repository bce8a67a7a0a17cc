#pragma once
// TQ584SoftSwitch, "Q584_SoftSwitch": the line side of a Q584 switching
// system. One Q584 control program connects to the plug-in's TPKT server and
// drives up to 512 nodes with port commands; the plug-in answers with port
// messages to every connected client and turns the commands into termination
// and context requests.
//
// Everything runs on the router thread except the three server handlers,
// which only copy the event and post it through PostToRouter.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/Uservertransport.h"
#include "platform/Tick.h"
#include "plugins/q584/Ouprot84.h"
#include "plugins/q584/Uq584available.h"
#include "plugins/q584/Uq584contextids.h"
#include "plugins/q584/Uq584log.h"
#include "plugins/q584/Uq584nodes.h"
#include "plugins/q584/Uq584owed.h"
#include "plugins/q584/Uq584packet.h"
#include "plugins/q584/Uq584status.h"
#include "plugins/q584/Uq584voices.h"
#include "router/Ucustomsoftswitch.h"

class TPlayerMeltarTermination;
class tTPKTServerWrapper;

enum TPortProtocolState : uint8_t {
  ppsNoHardware = 0,
  ppsLoader = 1,
  ppsReadingControllers = 2,
  ppsMainProgram = 3,
};

// Reasons of msCommandNotComplete.
enum TNotCompleteReason : uint8_t {
  ncrWrongState = 1,  // also: a code the plug-in does not handle
  ncrNoModem = 2,
  ncrNodeNotConfigured = 4,
  ncrBadParameters = 6,
  ncrNoTermination = 7,
};

inline constexpr int32_t Q584DefaultPort = 20000;

// What the port's clients may take of the program: at most this many at
// once; never the last descriptors of the process, which its links, log,
// files, players and FTP client need; and from each client at most this many
// commands, or octets of them, waiting for the router thread.
inline constexpr int32_t Q584MaxPortClients = 8;
inline constexpr int32_t Q584SpareDescriptors = 64;
inline constexpr int32_t Q584MaxWaitingCommands = 1024;
inline constexpr int32_t Q584MaxWaitingOctets = 1024 * 1024;
// Every message goes to every client: while this many octets wait for one
// that reads them, the commands are held back, so the slowest reader paces
// them (they go on once half of it waits). A client that takes none of its
// messages for SRV_SEND_STALL_MS holds nobody back and meets the full bound
// of its send queue.
inline constexpr uint32_t Q584ClientSendMark = 256 * 1024;

// What plays may take: a play whose player serves its files (VoiceHoldMode
// 0) is refused while the player, its files and its stream server, would
// leave fewer descriptors than this free, for the controllers' links, the
// log, the node table, the FTP client and the port's clients, which are
// taken in while more than their own reserve is free.
inline constexpr int32_t Q584PlayDescriptorReserve = 128;
static_assert(Q584PlayDescriptorReserve > Q584SpareDescriptors + Q584MaxPortClients,
              "plays at their reserve never keep the port's clients out");

// A controller that owes the report of a resource request and gives none
// for this long is taken to have dropped it: the request's command is
// refused (MUVA_TEST_REPORT_BOUND_MS shortens it for the tests).
inline constexpr uint32_t Q584ReportBoundMs = 10000;

// Ways in for the tests; the termination manager's plug-in uses the defaults.
struct TQ584Options {
  bool StartServer = true;
  std::string NodeFilePath;        // empty: "Q584Nodes.hex" in the executable's folder
  TQ584SendProc Send;              // empty: the server, to each client taken in
  TQ584LogSink LogSink;            // empty: the published log procedure
  std::string VoiceFolder;         // empty: "Voices" in the executable's folder
  std::function<uint32_t()> Tick;  // empty: GetTickCount
};

// The controller holder's answers to the node availability questions.
class TQ584HardwareView : public TNodeHardwareView {
 public:
  explicit TQ584HardwareView(const TAcpHolder* holder) : holder_(holder) {}
  bool HasController(int32_t controller) const override;
  std::optional<TFXSGroupInfo> FindFXSGroup(int32_t controller, int32_t slot) const override;
  std::optional<TTrunkGroupInfo> FindTrunkGroup(int32_t controller, int32_t trunk) const override;
  std::vector<TSignallingLinkInfo> GetTrunkLinks(int32_t controller, int32_t trunk, int32_t& group) const override;

 private:
  const TAcpHolder* holder_;
};

class TQ584SoftSwitch : public TCustomSoftSwitch {
 public:
  static constexpr const char* ServiceName = "Q584_SoftSwitch";

  TQ584SoftSwitch(const std::string& settingsFile, TTermHolder* termHolder, TContextHolder* contextHolder,
                  TAcpHolder* acpHolder, TQ584Options options = {});
  ~TQ584SoftSwitch() override;

  void LoadSettings(const std::string& settingsFile) override;
  void ProcessTimer(int32_t periodMs) override;
  void ProcessPostedData(int32_t id, const void* data, int32_t length) override;
  void ProcessControllerLink(int32_t controller, bool connected, bool allConnected) override;
  virtual void OnConnectionChange(bool connected, int32_t client, uint32_t port, const std::string& address);
  // One command as the transport delivered it.
  virtual void ProcessPortCommand(const uint8_t* bytes, int32_t length);

  void SetState(TPortProtocolState state);
  TPortProtocolState State() const { return state_; }

  void SendVersion();
  void SendReady();
  // [31][code][first parameter][reason], never in state 0.
  void SendCommandNotComplete(uint8_t code, uint8_t firstParam, uint8_t reason);
  // Sends to every client and logs ">> " + the message's name + fields.
  void SendMessage(const TPortMessage& message, const std::string& fields, int32_t level = 3);

  int32_t GetNodeCount() const;
  void EnterReadyState();
  void LeaveReadyState();
  void ResetNodesRuntime();
  void LoadNodes();
  bool IsNodeTypeAllowed(uint32_t code) const { return IsNodeTypeBitSet(AllowedNodeTypes, code); }
  // Sets the node's status code and signalling group; true when usable.
  bool IsNodeAvailable(int32_t node);
  // The termination the holder keeps for the node, or null.
  TCustomMeltarTermination* GetNodeTerm(int32_t node) const;

  void Log(int32_t level, const std::string& text) const { log_.Log(level, text); }
  void LogHex(int32_t level, const std::string& text, const uint8_t* bytes, int32_t count) const {
    log_.LogHex(level, text, bytes, count);
  }
  void LogCriticalError(const std::string& message, const std::string& method, int32_t point) const {
    log_.LogCriticalError(message, method, point);
  }
  const TQ584Log& Q584Log() const { return log_; }

  // The handler of each command row of Uq584commands.def, reached once the
  // row's rule passed: its node numbers checked where the row says.
#define Q584_COMMAND(code, name, state, least, shortRule, node, node2, wait, handler) \
  virtual void handler(const TPortCommand& command);
#include "plugins/q584/Uq584commands.def"

  // What the handlers hand on to the other units, in command order. Each
  // answers, or refuses, on its own.
  virtual void DoSeizure(int32_t node);
  virtual void DoConnect(int32_t node, int32_t node2, uint8_t mode);
  virtual void DoDisconnect(int32_t node, uint8_t cause);
  virtual void DoHold(int32_t node);
  virtual void DoStoreNumber(int32_t node, const uint8_t* digits, int32_t count);
  virtual void DoFree(int32_t node);
  virtual void DoLockIncomingCall(int32_t node, uint8_t mode);
  virtual void SendIncomingCallLocked(int32_t node);
  virtual void DoOperConnect(int32_t oper, int32_t node, uint8_t mode);
  virtual void DoOperDisconnect(int32_t oper);
  virtual void DoBlocking(int32_t node, int32_t param);
  virtual void DoCreateConference();
  virtual void DoDestroyConference(uint8_t conference);
  virtual void DoGetConferenceInfo(uint8_t conference);
  virtual void DoAddNodeToConference(uint8_t conference, int32_t node, bool in);
  virtual void DoRemoveNodeFromConference(uint8_t conference, int32_t node);
  virtual void Q584ConnectVoice(int32_t node, int32_t mode, const uint8_t* voices, int32_t count);
  virtual void SendNodeInfo(int32_t node);
  virtual void SendNodeStatus(int32_t node);
  virtual void SendVoicesInSystem();
  virtual void DoModemOperation(int32_t node, uint8_t operation, const uint8_t* data, int32_t count);
  virtual void SendNodeParams(int32_t node);
  virtual void DoNodeParams(int32_t node, const uint8_t* params, int32_t count);
  virtual void SendRecorderReady();  // msVoiceOperation RecorderReady without context
  virtual void DoWriteVoice(uint32_t frameId, const uint8_t* data, int32_t count);
  virtual void DoAllocateVoice();
  virtual void DoEraseVoiceData(uint16_t base);
  virtual void SendHrdInfoEx();
  virtual void DoSetNodeType(int32_t node, const uint8_t* data, int32_t count);
  virtual void RereadVoices();
  // Call commands: the node's termination made by its type, answered,
  // dialled, and the node taken out of its connection.
  virtual void Q584ProsessSeizure(int32_t node, bool report);
  virtual TCustomMeltarTermination* CreatePermanentTerm(int32_t node);
  virtual void DialDigits(int32_t node, const uint8_t* codes, int32_t count);
  // The context the node waits for or is in; contextId -1 when none.
  TMeltarContext* GetNodeContext(int32_t node, int32_t& contextId, TContextKind& kind) const;
  virtual void ReleaseNodeConnection(int32_t node, bool report);
  // Of the conference unit: the node leaves conference number conference.
  virtual void RemoveNodeFromConf(int32_t conference, int32_t node);
  // An add request for the termination alone with this stream; a member the
  // conference holds for it takes the stream once it went out.
  bool RequestConferenceAdd(TMeltarContext* conf, const TCustomMeltarTermination* term, TMediaStream stream);
  // The answer to a conference's one-member add: a refused one leaves the
  // member in the mode the controller reported for it, unless a later add for
  // it is on its way; so the same command again is sent again.
  void ProcessContext_add(TMeltarContext* context, bool flag) override;
  // Controller requests of the state read and of cmResourceBlockOperation;
  // what went: the names of the boards asked, whether the block request went.
  virtual void RequestStateFirst(tMELTARAcpCNT* controller);
  virtual std::vector<std::string> RequestResourceStatus(tMELTARAcpCNT* controller, TResourceType type);
  virtual bool RequestResourceBlock(tMELTARAcpCNT* controller, TResourceType type, uint8_t mode,
                                    const std::string& board);

  // Voice prompt store and voice commands (Utoq584voice.cpp).
  std::unique_ptr<TVoiceHolder> VoiceStore;
  // The store takes the settings in use: server address and placement.
  void ApplyVoiceSettings();
  // The 16-bit values (count bytes of them, little-endian) as decimal comma text.
  static std::string VoiceNumbersToCommaText(const uint8_t* values, int32_t count);
  // msVoiceOperation without context: [18][mode] and its value.
  void SendVoiceOperation(int32_t value, TVoiceOperationMode mode);
  // The node's termination made by its type, for a play request
  // (ActivateTermByNode; tests replace it).
  virtual TCustomMeltarTermination* ActivateVoiceNodeTerm(int32_t node);
  // Leaves the node's present context; true when the leave will be reported:
  // a conference left, or a context whose destroy went out now.
  bool LeaveVoiceNodeContext(int32_t node);
  // Whether a local player of this many files leaves the play reserve of
  // descriptors free; the first refusal of a shortage is logged.
  bool RoomForPlayer(size_t files);

  // Resource events: node availability from the controllers' trunks, links
  // and extension boards, the controller read of state 2, resource answers.
  void ProcessResource_trunk(tMELTARAcpCNT* controller, bool flag) override;
  void ProcessResource_link_isdn(tMELTARAcpCNT* controller, bool flag) override;
  void ProcessResource_link_ss7(tMELTARAcpCNT* controller, bool flag) override;
  void ProcessResource_gatekeeper(tMELTARAcpCNT* controller, bool flag) override;
  void ProcessResource_ext_board(tMELTARAcpCNT* controller, bool flag) override;
  void ProcessResource_state_progress(tMELTARAcpCNT* controller, bool flag) override;
  void ProcessResource_state_end(tMELTARAcpCNT* controller, bool flag) override;
  void ProcessResource_version(tMELTARAcpCNT* controller, bool flag) override;
  void ProcessResource_abort(tMELTARAcpCNT* controller, bool flag) override;
  void ProcessResource_resource_status(tMELTARAcpCNT* controller, bool flag) override;
  // 0x1072, 0x1172, 0xE031, 0xE131: lines and channels of an extension board.
  static bool IsBoardLineNodeType(uint32_t code);
  // Tells the voice store that the main program runs.
  virtual void NotifySoftwareRUN();

  // Context ids, wait lists and context state (Utoq584ctx.cpp).
  // The node of a context member: an incoming termination's plug-in tag (-1
  // when the holder has none), an outgoing reference's id itself.
  int32_t GetNodeByMember(int32_t controller, int32_t termId, TRefKind refKind) const;
  // The node's oldest wait entry, logged; false when it has none.
  bool GetFirstWaitConnectionElement(int32_t node, tWaitEntry& entry);
  bool GetLastWaitConnectionElement(int32_t node, tWaitEntry& entry) const;
  void AddWaitConnectionElement(int32_t node, const tWaitEntry& entry);
  void AddEmptyWaitConnectionElement(int32_t node);
  void DeleteFirstWaitConnectionElement(int32_t node);
  // Removes every wait entry naming the context; with notify, the first
  // removed entry of kind 1, 2 or 4 refuses its command with reason 7.
  void DropContextFromWaitLists(int32_t contextId, bool notify);
  // A report of the node's termination naming context reference R (0: in no
  // context), matched against the node's wait list. Called by the
  // termination info handler.
  void ProcessContextState(TCustomMeltarTermination* term, int32_t node, int32_t contextRef);
  void ProcessContext_create(TMeltarContext* context, bool flag) override;
  void ProcessContext_destroy(TMeltarContext* context, bool flag) override;
  // Frees the context's id and deletes it from the context holder.
  void ForgetContext(TMeltarContext* context);
  // The modem unit's announcement of a modem operation (mode) to the node.
  virtual void SendModemOperation(int32_t node, TModemMessageMode mode, TCustomMeltarTermination* term);
  // Connections and conferences (Utoq584conn.cpp).
  // The node's termination made or answered by its state; null when it can
  // not be had.
  virtual TCustomMeltarTermination* ActivateTermByNode(int32_t node);
  // A two-member context of nodes a and c (c the operator with oper).
  virtual void ConnectNodes(bool oper, int32_t a, uint8_t mode, int32_t c);
  // Modem and fax operations (Utoq584modem.cpp).
  void SetModemParams(TModemMeltarTermination* term, const uint8_t* params, int32_t count);
  void StartFaxOperation(int32_t node, const uint8_t* params, int32_t count);
  // What the status messages read, for Q584Status::... calls.
  TQ584StatusEnv StatusEnv();
  TContextIDRegistrator ContextIDs;

  // Termination events: how a node follows its termination's life.
  void ProcessTerm_create(TCustomMeltarTermination* term, bool flag) override;
  void ProcessTerm_release(TCustomMeltarTermination* term, bool flag) override;
  void ProcessTerm_activate(TCustomMeltarTermination* term, bool flag) override;
  void ProcessTerm_initializing(TCustomMeltarTermination* term, bool flag) override;
  void ProcessTerm_info(TCustomMeltarTermination* term, bool flag) override;
  void ProcessTerm_abort(TCustomMeltarTermination* term, bool flag) override;
  void ProcessTerm_proceeding(TCustomMeltarTermination* term, bool flag) override;
  void ProcessTerm_block(TCustomMeltarTermination* term, bool flag) override;
  void ProcessTerm_unblock(TCustomMeltarTermination* term, bool flag) override;
  // The node a termination belongs to (its PluginTag for an incoming
  // reference, its Id for an outgoing one), or -1 without node.
  int32_t GetTermNode(const TCustomMeltarTermination* term) const;
  // Node state 0, the status code of the error, the termination freed, the
  // node status sent.
  void SetNodeFailed(int32_t node, uint8_t error);
  // Deletes the node's termination through its holder and resets the node's
  // termination id, context id, termination table and fax state.
  void FreeNodeTermination(int32_t node);
  // Deletes the player and frees its voice reference; nothing for null.
  void ReleasePlayer(TCustomMeltarTermination* player);
  void SendBusy(int32_t node, const TCustomMeltarTermination* term);
  // msAON, msNumber and the node status of an incoming call.
  void SendIncomingNumber(int32_t node);
  static std::string ExtractSipUser(const std::string& text);
  void TrySwitchToT38(TSignallingMeltarTermination* term);
  void AcceptRequestMode(TCustomMeltarTermination* term);
  void ResendDTMF(uint8_t digitCode, int32_t node);
  // Of the voice store unit: the end of a player's voice reference.
  virtual void FreeVoiceReference(int32_t reference);

  // The settings in use.
  std::string SettingsPath;
  // Whom the port server admits (ListenAddress, AllowedClients), and the
  // parameter text that asks the server library for it.
  tServerAdmission PortAdmission;
  std::string ServerParams;
  // Why the port server does not start: a value of the two keys that cannot
  // be read; empty when they can.
  std::string AdmissionFault;
  int32_t Port = Q584DefaultPort;
  int32_t VersionMajor = 5;
  int32_t VersionMinor = 1;
  int32_t VersionBuild = 0;
  // Held for the voice store: where the boards reach the players' servers,
  // and where the prompt files live (0, 1 or 2).
  std::string VoiceServerIP;
  TVoiceHoldMode VoiceHoldMode = vhmLocal;
  // The longest one call to the board's FTP server may take, in seconds.
  int32_t FtpCallLimit = TVoiceHolder::DefaultFtpCallLimitMs / 1000;

  TNodeTable Nodes;
  TNodeTypeMask AllowedNodeTypes{};
  tMELTARAcpCNT* ReadController = nullptr;     // not owned
  tMELTARAcpCNT* AwaitedController = nullptr;  // not owned

 protected:
 private:
  // From the plug-in's first turn on the router thread, once the router has
  // given it its post closure and log level; a server whose library is
  // missing, cut short or incomplete, or whose port someone else holds, is
  // tried again every ServerRetryMs, at each turn that comes after, until it
  // starts.
  void StartServer();
  static constexpr uint32_t ServerRetryMs = 500;
  // Every message goes to each client whose connection was handled.
  TQ584SendProc SendProc();
  void OnPeerConnected(int32_t client, const char* address, uint32_t port, int32_t id);
  void OnPeerData(tTPKTServerWrapper* server, int32_t client, const void* data, int32_t size);

  // Runs a command by its row's rule (Utoq584dispatch.cpp).
  void DispatchCommand(const uint8_t* bytes, int32_t length);
  // True when every node at the offsets (-1: none) is one the table can
  // hold; otherwise the command is refused with the low byte of the first.
  bool NodesInRange(const TPortCommand& command, int8_t first, int8_t second);
  void ResourceBlockOperation(const uint8_t* bytes, int32_t length);
  // Names each resource request given up in the log.
  void LogGivenUp(const std::vector<TOwedAnswers::tGivenUp>& givenUp) const;
  uint32_t Now() const { return options_.Tick ? options_.Tick() : GetTickCount(); }
  // Of the termination events (Utoq584term.cpp): asks the player's context,
  // if the holder has it, to be destroyed.
  void DestroyPlayerContext(const TCustomMeltarTermination* player);
  // Deletes the player the holder keeps under (controller, reference); no
  // context names it afterwards.
  void DropPlayer(int32_t controller, int32_t reference);
  // Whether a voice context names the player and no destroy went out for it.
  bool HasStandingVoiceContext(const TCustomMeltarTermination* player) const;
  // The player the holder keeps under the voice reference, on the first
  // controller that has one; null when none does.
  TPlayerMeltarTermination* HeldPlayer(int32_t reference, int32_t& controller) const;
  // Asks the controllers to release every termination the holder has whose
  // release has not gone out: the players, and those of nodes no longer in
  // the table.
  void ReleaseHeldTerminations();
  // The node of the termination an event is about; -1 without node, logged
  // as an unknown resource of that event (as named in the log) in method.
  int32_t EventNode(const TCustomMeltarTermination* term, const char* event, const char* method) const;

  // Per conference (context id - 1), the members whose one-member adds await
  // the controller's answers, oldest first: it answers in the order they went
  // out. Emptied when the conference is made and when it is forgotten.
  struct tPendingAdd {
    int32_t TermId;
    TRefKind RefKind;
  };
  std::array<std::vector<tPendingAdd>, ConferenceIdLast> pendingAdds_;

  TQ584Options options_;
  TQ584Log log_;
  TQ584HardwareView hardware_;
  TPortProtocolState state_ = ppsNoHardware;
  std::unique_ptr<tTPKTServerWrapper> server_;
  bool serverSettled_ = false;  // started, or failed for good
  uint32_t lastServerTry_ = 0;
  std::string serverFailure_;  // the last one logged
  // The clients whose connection the router thread has handled, in the
  // order they came; every message goes to each of them.
  std::vector<int32_t> clients_;
  // Plays are refused for want of descriptors (RoomForPlayer).
  bool playsHeldBack_ = false;
  // The commands waiting for what the controllers owe them: the resource
  // requests (one report a board for a status request), reported in
  // whatever state the plug-in has moved on to since (a restart right behind
  // them), and given up after Q584ReportBoundMs without a report; and those
  // waiting for a context, refused when the main program is left before it
  // came. So no command is left unanswered; a link's loss takes what it owed
  // with it.
  TOwedAnswers owedAnswers_;
  uint32_t reportBoundMs_ = Q584ReportBoundMs;
  // The command being run, whose waits are recorded as it queues them, and
  // the count of commands run, which orders them.
  std::optional<TOwedAnswers::tCommand> running_;
  uint64_t commandsRun_ = 0;
  // The running command, or the place of the last one outside a command.
  TOwedAnswers::tCommand Running() const;
  // The running command, when it is this one, waits for the next message of
  // messageCode naming key; its row says it waits for such a message, and the
  // restart scenarios hold it to it.
  template <TPortCommandCode command>
  void OweMessage(uint8_t messageCode, uint16_t key) {
    static_assert(Waits(CommandWait(command), cwMessage), "the command's row says it waits for a message");
    OweMessageOf(command, messageCode, key);
  }
  void OweMessageOf(uint8_t command, uint8_t messageCode, uint16_t key);
  // Each command still waiting for a context is refused as it would be now,
  // outside the main program, in the order the commands came: after the
  // resource reports owed to the commands before it (SendDueAnswers).
  void RefuseOwedAnswers();
  // The reports and refusals whose turn has come.
  void SendDueAnswers();
  // A refusal of the dispatcher's, a command of its own: after the resource
  // reports owed to the commands before it. Outside the main program, where
  // the rest is refused, the commands are so answered in their order.
  void RefuseInTurn(uint8_t code, uint8_t firstParam, uint8_t reason);
};

// Modem and fax operations: the fax file descriptor's ten decimal digits,
// cut 1+3+3+3; false for a negative descriptor.
bool SplitFaxFileDescriptor(int32_t descriptor, std::string (&parts)[4]);
// "/usr/local/fileserver/d/ddd/ddd/ddd.fsf" of the descriptor; "" when negative.
std::string FaxFileNameOf(int32_t descriptor);
