#pragma once
// The codes of the Q584 port protocol: every command the control program may
// send and every message the plug-in answers with, and the modes that some of
// them carry. Only the codes, so that a unit can name them without the code
// tables' start-up object.
#include <cstddef>
#include <cstdint>
#include <iterator>

#include "platform/Enums.h"

// Every message code of the protocol, as (code, name).
#define Q584_PORT_MESSAGES(X) \
  X(0, msOffline) \
  X(1, msNumber) \
  X(2, msOnline) \
  X(3, msCall) \
  X(4, msFree) \
  X(5, msAnswer) \
  X(6, msBusy) \
  X(7, msWaitReset) \
  X(8, msReadyForNum) \
  X(9, msConnected) \
  X(10, msOperConnected) \
  X(11, msAON) \
  X(12, msBlocking) \
  X(15, msLineError) \
  X(16, msConferenceInfo) \
  X(17, msCheckTalkSlot) \
  X(18, msVoiceOperation) \
  X(19, msVoicesInSystem) \
  X(20, msCallInfo) \
  X(21, msIncomingCallLocked) \
  X(23, msVoiceData) \
  X(24, msNodeInfo) \
  X(26, msReady) \
  X(27, msMainProgramRun) \
  X(28, msLoaderRun) \
  X(29, msNodesInSystem) \
  X(30, msHardError) \
  X(31, msCommandNotComplete) \
  X(32, msModemOperation) \
  X(40, msPermLocked) \
  X(41, msPermUnLocked) \
  X(43, msTransitDirection) \
  X(64, msPortData) \
  X(66, msTechSupport_Event) \
  X(67, msNodeParams) \
  X(68, msMatrixConnected) \
  X(69, msMatrixDisConnected) \
  X(70, msSignalLevel) \
  X(72, msRecorderReady) \
  X(73, msVoiceRecorded) \
  X(77, msVoiceAllocated) \
  X(78, msVoiceDataErased) \
  X(80, msHrdInfoEx) \
  X(81, msGeneratorParams) \
  X(82, msDSP_Params) \
  X(83, msHrdInfo) \
  X(84, msDSPProgs) \
  X(85, msClockSource) \
  X(88, msFlashInfo) \
  X(89, msFlashPointer) \
  X(90, msFlashDataAlloc) \
  X(91, msFlashData) \
  X(92, msFlashErased) \
  X(93, msFlashFixed) \
  X(94, msNodesCfgFixed) \
  X(97, msCPUConfig) \
  X(98, msNumberGroupInfo) \
  X(99, msNumberRange) \
  X(102, msPermConnection) \
  X(104, msMacroRecordInfo) \
  X(106, msMacroCommand) \
  X(108, msEraseConfig) \
  X(111, msTransitPool) \
  X(112, msLinkConfig) \
  X(113, msLinkState) \
  X(114, msHDLC) \
  X(115, msRouteConfig) \
  X(116, msLogSetting) \
  X(117, msAttachedMVIP) \
  X(118, msAttachedMVIPError) \
  X(119, msDetachedMVIP) \
  X(121, msGenerateToneSequenceStatus) \
  X(122, msResourceBlockOperation) \
  X(123, msClockState) \
  X(125, msISDNLinkConfig) \
  X(126, msISDNLinkState) \
  X(128, msDump) \
  X(131, msDSPDump) \
  X(132, msTechInternal) \
  X(137, msMatrValue) \
  X(139, msMatrState) \
  X(140, msDSPResourceInfo) \
  X(141, msTime) \
  X(144, msMuxData) \
  X(145, msHardUnderLoader) \
  X(159, msMPIQueryResult) \
  X(160, msPortDataEx) \
  X(161, msPortWritten) \
  X(163, msFramerData) \
  X(164, msFramerInt) \
  X(166, msDSPPrgBufWritten) \
  X(168, msDebugUnderLoader) \
  X(178, msQslacTest) \
  X(179, msTestSDRAMResult) \
  X(181, msHDLCChannelInit) \
  X(182, msHDLCMsgPut) \
  X(183, msHDLCMessage) \
  X(184, msMPIData) \
  X(186, msTimerSet) \
  X(187, msTimerReset) \
  X(188, msTimerEvent) \
  X(192, msRxOverflow) \
  X(193, msTxOverflow) \
  X(194, msLostSU) \
  X(195, msInvalidSQ) \
  X(196, msLostSrvSU) \
  X(197, msReplaceSU) \
  X(198, msInteruptSU) \
  X(199, msRxEmpty) \
  X(200, msTxEmpty) \
  X(201, msRQInvalidID) \
  X(206, msTakeNode) \
  X(207, msNoTransite)

// Every command code the control program may send: the rows of
// Uq584commands.def.
enum TPortCommandCode : uint8_t {
#define Q584_CODE(code, name) name = code,
#include "plugins/q584/Uq584commands.def"
};

enum TPortMessageCode : uint8_t {
#define Q584_CODE_ENUM(code, name) name = code,
  Q584_PORT_MESSAGES(Q584_CODE_ENUM)
#undef Q584_CODE_ENUM
};

// What a command waits for before it is answered, beyond what it answers at
// once or by its node's status (the column wait of Uq584commands.def).
enum class TCommandWait : uint8_t {
  cwNothing = 0,
  cwAnswers = 1,  // the controller's answers, in the order it was asked
  cwMessage = 2,  // a message of its context
  cwEntry = 4,    // its nodes' wait entries
};
using enum TCommandWait;

constexpr TCommandWait operator|(TCommandWait a, TCommandWait b) {
  return static_cast<TCommandWait>(Underlying(a) | Underlying(b));
}
// Whether wait holds kind.
constexpr bool Waits(TCommandWait wait, TCommandWait kind) { return (Underlying(wait) & Underlying(kind)) != 0; }

// One row of Uq584commands.def as the plug-in's other units and the tests
// read it; the dispatcher reads the rules itself.
struct TPortCommandRow {
  uint8_t Code;
  const char* Name;
  bool Handled;
  TCommandWait Wait;
};

inline constexpr TPortCommandRow kPortCommandRows[] = {
#define Q584_COMMAND(code, name, state, least, shortRule, node, node2, wait, handler) {code, #name, true, wait},
#define Q584_REFUSED(code, name) {code, #name, false, cwNothing},
#include "plugins/q584/Uq584commands.def"
};

constexpr bool CodesAscend() {
  for (size_t i = 1; i < std::size(kPortCommandRows); ++i)
    if (kPortCommandRows[i - 1].Code >= kPortCommandRows[i].Code) return false;
  return true;
}
static_assert(CodesAscend(), "one row per code, in code order");

// The row of a command code; null for a code of no row.
constexpr const TPortCommandRow* PortCommandRow(uint8_t code) {
  for (const TPortCommandRow& row : kPortCommandRows)
    if (row.Code == code) return &row;
  return nullptr;
}
constexpr TCommandWait CommandWait(uint8_t code) {
  for (const TPortCommandRow& row : kPortCommandRows)
    if (row.Code == code) return row.Wait;
  return cwNothing;
}

// The modes some messages and commands carry, each under the name of what it
// means. A mode read from a command may be any octet: it is converted where
// the command is read and compared with the names.

// msModemOperation: what the message reports of a modem node.
enum class TModemMessageMode : uint8_t {
  AuthorisationRequest = 0,  // the modem's user name and password
  NetworkParameters = 1,     // of its data call
  Accounting = 2,            // of its data call
  FaxMode = 3,               // the node's fax mode and file
  FaxProgress = 4,           // the page and state of the node's fax
};

// cmModemOperation: what the control program asks of a modem node.
enum class TModemCommandMode : uint8_t {
  Connect = 0,     // the data call, with its network parameters
  Disconnect = 1,  // the data call, with a cause selector
  FaxSetUp = 2,    // a fax transfer: its mode and file
};

// A node's fax mode, as cmModemOperation sets it up and msModemOperation
// reports it: any octet the control program sends, and every one but these
// two transmits.
enum class TFaxMode : uint8_t { Off = 0, Receive = 1, Transmit = 2 };

// msVoiceOperation: what became of a node's play or of the prompt store. Bit
// 7 of the mode marks a failure: Failed gives that form of a mode, and
// VoiceKind the mode without it, whose kind says what follows the mode.
enum class TVoiceOperationMode : uint8_t {
  VoiceConnect = 0,       // the node hears the prompts
  VoiceStopped = 2,       // it no longer does
  RecorderReady = 4,      // the answer to cmRecorderSetup
  PromptsErased = 8,
  PromptAllocated = 11,   // with the voice number the upload will take
  PromptDataWritten = 12,
};

inline constexpr uint8_t VoiceOperationFailedBit = 0x80;

constexpr TVoiceOperationMode Failed(TVoiceOperationMode mode) {
  return static_cast<TVoiceOperationMode>(Underlying(mode) | VoiceOperationFailedBit);
}
constexpr TVoiceOperationMode VoiceKind(TVoiceOperationMode mode) {
  return static_cast<TVoiceOperationMode>(Underlying(mode) & ~VoiceOperationFailedBit);
}

// cmConnect: how the second node hears the first. Both answers a node's
// incoming call; every other octet connects both ways and answers none.
enum class TConnectMode : uint8_t { Both = 0, SecondListens = 1 };

// cmOperConnect: the operator speaks in this mode alone and only listens in
// every other, the reverse of cmConnect's octet.
enum class TOperConnectMode : uint8_t { OperatorSpeaks = 1 };

// The lock mode of a node's incoming calls, as cmLockIncomingCall sets it and
// msIncomingCallLocked echoes it. The control program may send any octet, and
// the node keeps it; only this one lets the node take an incoming call, and
// every node has it after loading.
enum class TLockMode : uint8_t { TakesIncomingCalls = 2 };
