#pragma once
// The router thread: every piece of protocol, model and plug-in work runs on
// it, one queued event at a time. Other threads (controller links, the
// interval timer, the plug-in's servers) only put elements into its queue; the
// main thread only asks it to re-read the settings and to end.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <optional>
#include <string>
#include <vector>

#include "platform/FileUtils.h"
#include "platform/Handle.h"
#include "platform/IniFile.h"
#include "platform/Thread.h"
#include "protocol/MessageModule.h"
#include "protocol/OwnedValue.h"
#include "router/Ucustomsoftswitch.h"
#include "router/model/Urouterlog.h"

class tFifoQueue;
struct tQueueElement;
class TQEN_MUVAClient;
class TMeltarTerminationManager;
class TIntervalTimer;
class tMELTARAcpCNT;
class TCustomMeltarTermination;
class TPlayerMeltarTermination;
class TInboundTermDispatch;
class TMeltarContext;
enum TTermRequestCode : uint8_t;
enum TContextRequestCode : uint8_t;
struct tHostAddress;

// The log line for an exception caught by a router handler: the prefix (which
// opens "[MSG='"), the exception's type name, where it was thrown, and "]".
// Call it inside the catch block.
std::string CaughtExceptionLine(const std::string& prefix);

// Hands a controller-management PDU to the controller object's handler of its
// alternative; true for a version response. Commands, other responses and
// later signal alternatives are dropped.
bool RouteAcpPDU(const AcpPDU& pdu, tMELTARAcpCNT& controller);
// Fills the controller command of a request code from the controller object;
// false for a code that names no command.
bool FillAcpCommand(AcpCommand& command, const tMELTARAcpCNT& controller, int32_t code);
// A coder text: 'T', the characters, NUL, in a zero-filled block of the
// coder's heap that the message it goes into owns.
Charstring MakeCoderText(const std::string& text);

class TRoutProcessor : public TThread {
 public:
  static constexpr int32_t MaxControllers = 4;
  static constexpr uint32_t VersionPollPeriodMs = 3000;
  static constexpr uint32_t QueueWaitMs = 200;
  static constexpr int32_t TimerPeriodMs = 100;
  // A link without its library tries it again this often, as a link tries
  // to connect.
  static constexpr uint32_t LibraryRetryMs = 500;
  // Bytes that may wait in a controller link's send queue before the port's
  // commands are held back (their traffic would take the queue to the
  // library's bound, CLT_SEND_QUEUE_LIMIT, which drops the link); they flow
  // again once half of it waits.
  static constexpr uint32_t ControllerSendMark = 64 * 1024;

  // Keeps the log procedure for every line of the router and starts the
  // thread at once. Its creator terminates it, waits for it and deletes it.
  explicit TRoutProcessor(TRouterLogProc logProc);
  ~TRoutProcessor() override;

  // The program settings file: the executable's path with the extension ".ini".
  static std::string GetIniFileName();
  // true sets, false resets the auto-reset reload event; no effect before the
  // thread has created it.
  void SetReloadRequest(bool request);

  // Log level: a line is written when its level is at most this. Read by the
  // link events on the links' threads.
  std::atomic<int32_t> ProtocolLevel{3};

  // Writes the line when the log procedure is set and level <= ProtocolLevel.
  void Log(int32_t level, const std::string& text);
  void LogHex(int32_t level, const std::string& prefix, int32_t length, const void* bytes);

 protected:
  void Execute() override;

 private:
  // Start-up and shut-down of Execute.
  void StartUp();
  void ShutDown();
  void ReadSettingsGuarded();

  // Main loop.
  bool IsReloadRequested();
  void PollControllers();
  void RetryLinkLibraries();
  void ProcessQueueStep();
  void ProcessElement(tQueueElement* element);
  // A send queue the port's commands feed stands above its mark.
  bool PostsHeld() const;
  // Hands on the oldest held post when nothing holds it; false when none was.
  bool HandOnHeldPost();
  void FreeHeldPosts();
  void DecodeAndRoute(const void* bytes, int32_t length, int32_t controller);
  bool AllControllersConnected() const;

  // Inbound hand-over by body.
  void OnMediaPDU(MessageBody& body, int32_t controller);
  void OnTermPDU(MessageBody& body, int32_t controller);
  void OnAcpPDU(MessageBody& body, int32_t controller);

  // Inbound termination and media dispatch (Uroutinboundterm.cpp).
  TInboundTermDispatch InboundDispatch();
  void SendDtmfReject(TCustomMeltarTermination* term, bool reject);

  // Producers of queue elements (other threads).
  void OnTimerTick(int32_t periodMs);
  void PostPluginEvent(int32_t id, const void* data, int32_t size);
  void OnControllerConnected(TQEN_MUVAClient* link);
  void OnControllerDisconnected(TQEN_MUVAClient* link);
  void OnControllerData(TQEN_MUVAClient* link, const void* data, uint32_t size);
  void OnControllerConnectFailed(TQEN_MUVAClient* link, uint32_t reason, const std::string& text);
  void OnControllerSendLoad(TQEN_MUVAClient* link, bool above);
  // Wakes the loop to hand on the held posts.
  void OnSendLoadReleased();
  // The disconnect line and element of a controller's link.
  void ReportDisconnected(int32_t controller, const std::string& info, uint32_t reason);

  // Settings and links.
  void ReadSettings();
  TQEN_MUVAClient* CreateLink(int32_t controller, const std::string& controlSet);
  // A changed ControlSet: the old link is given up as a link loss, the new
  // one made by the msgLinkAnew element that follows its events.
  void ReplaceLink(int32_t controller, const std::string& controlSet);
  void MakeLinkAnew(int32_t controller);
  // The level 0 line of a link whose parameter text the library refused.
  void ReportUnusableControlSet(int32_t controller, const TQEN_MUVAClient* link);
  // Why no link is made with the text, for the line that names it ("is not
  // usable, LastError=20", "names ..., the program's own port ..."); empty
  // when one is.
  std::string ControlSetRefusal(const std::string& controlSet) const;
  std::string OwnPortRefusal(const std::string& controlSet) const;
  // Whether this reading takes the text of the row's key (named so in the
  // log): a changed key that applies at the start is logged once and waits
  // for the restart.
  bool TakesSetting(size_t row, const std::string& name, bool differs, const std::string& read,
                    const std::string& inUse);
  // The settings in use, as a file that is missing gets them.
  void WriteSettings(TIniFile& ini);
  // The ControlSet of controller 1..ControllerCount's link, or of the link
  // to be made anew; empty when it has none.
  std::string ControlSetInUse(int32_t controller) const;
  // The count as read (logged so), taken as 0..4 and given back so; the
  // count in use changes only at the start.
  int32_t ReadControllerCount(int32_t read);
  void ApplyConsoleLog(bool consoleLog);

  // Outbound.
  void SendAcpCommand(tMELTARAcpCNT* controller, int32_t code, bool& sent);
  bool SendToController(TQEN_MUVAClient* link);
  void FreeMessage();
  void BuildProtocolIdentifier();
  void SetProtocolIdentifier();

 public:
  struct tNoThread {};
  // The outbound path alone, for tests: nothing runs, nothing is installed.
  TRoutProcessor(TRouterLogProc logProc, tNoThread);
  friend struct TRoutSendPathProbe;

 private:
  // Termination and media command senders: installed as TermRequestSender
  // and ContextRequestSender while the thread runs.
  void InstallModelSenders();
  void ClearModelSenders();
  void SendTermCommand(TCustomMeltarTermination* term, TTermRequestCode code, bool& sent);
  void PrepareTermMessage(const TCustomMeltarTermination* term);
  void SendMediaCommand(TMeltarContext* context, TContextRequestCode code, bool& sent);
  void BuildMemberList(Context& list, const TMeltarContext* context);
  static void StringsToCoderList(SequenceOf& list, const std::vector<std::string>* texts);
  // The link of controller 1..4; null for any other number or a controller
  // without a link.
  TQEN_MUVAClient* ControllerLink(int32_t controller) const;
  bool SendTermFollowUp(const TCustomMeltarTermination* term, bool echo, bool dtmf, bool dtmfParams,
                        bool dtmfReject);
  bool BuildTermCreate(const TCustomMeltarTermination* term, TermParams& params);
  bool BuildTermModify(const TCustomMeltarTermination* term, TermParams& params);
  void BuildPlayerCreate(const TPlayerMeltarTermination& player, TermParams& params);
  // host in local mode (remote 0), else the file names and the repeat count.
  static void FillPlayerParams(TermParams& params, uint8_t remote, const tHostAddress& host,
                               const std::vector<std::string>* files, uint8_t repeat);

  // Trace.
  static constexpr const char* TraceFileName = "TMP99.$$$";
  void TraceMessage(bool incoming, int32_t controller);
  // Opens the trace file, emptied, unless it is open and still in its folder.
  bool OpenTraceFile();
  // Takes the trace file of this instance (its lock) in the folder.
  bool ChooseTraceFile(const std::string& folder);
  void CloseTraceFile();
  // The printer's stream into traceText_.
  bool OpenTraceStream();

  TRouterLogProc logProc_;
  int32_t controllerCount_ = 0;      // of the start: the controller objects
  TKeyChanges settingChanges_;
  TKeyReading settingsReading_{true, false};  // the one under way
  // What stood at the settings file's name at the last reading.
  std::optional<TIniFileState> lastSettings_;
  std::string serviceName_;
  std::string setupFile_;
  std::string remoteLog_;  // the remote log's target, as the start read it
  TQEN_MUVAClient* links_[MaxControllers] = {};
  // A link's connected event is queued and its disconnected one not yet;
  // written on the links' threads.
  std::atomic<bool> linkUp_[MaxControllers] = {};
  // The link's disconnect for want of its library is logged and queued; the
  // later tries say nothing until it loads.
  std::atomic<bool> noLibraryReported_[MaxControllers] = {};
  uint32_t lastLibraryTry_ = 0;
  // The ControlSet of a link to be made anew; empty when none waits.
  std::string pendingControlSet_[MaxControllers];
  tFifoQueue* queue_ = nullptr;
  // The controller links whose send queues stand above ControllerSendMark.
  TSendLoadHold linkLoad_;
  // Posts of the plug-in's servers held back meanwhile, oldest first.
  std::deque<tQueueElement*> heldPosts_;
  TMeltarTerminationManager* manager_ = nullptr;
  std::atomic<HANDLE> reloadEvent_{nullptr};
  int traceFd_ = -1;             // the trace file, open from the first trace on
  size_t traceLength_ = 0;       // of what it holds
  std::string traceFileName_;    // chosen at the first trace
  int traceLockFd_ = -1;         // holds the lock on it while the router runs
  FILE* traceStream_ = nullptr;  // the printer writes through it into traceText_
  std::string traceText_;
  TIntervalTimer* timer_ = nullptr;
  OwnedValue<ObjectIdentifier, ObjectIdentifier_Free> protocolIdentifier_;
  uint32_t pollPeriod_ = VersionPollPeriodMs;
  uint32_t lastPoll_ = 0;
  int32_t outstandingPolls_ = 0;
  OwnedValue<Message, Message_Free> message_;
};
