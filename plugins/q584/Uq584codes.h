#pragma once
// The codes of the Q584 port protocol: every command the control program may
// send and every message the plug-in answers with, and the modes that some of
// them carry. Only the codes, so that a unit can name them without the code
// tables' start-up object.
#include <cstdint>

#include "platform/Enums.h"

// Every command code the control program may send, as (code, name).
#define Q584_PORT_COMMANDS(X) \
  X(1, cmSeizure) \
  X(2, cmConnect) \
  X(3, cmDisconnect) \
  X(4, cmHold) \
  X(5, cmRepeatCall) \
  X(6, cmStoreNumber) \
  X(8, cmFree) \
  X(9, cmLockIncomingCall) \
  X(10, cmOperConnect) \
  X(11, cmSpeechGain) \
  X(12, cmBlocking) \
  X(16, cmCreateConference) \
  X(17, cmDestroyConference) \
  X(18, cmGetConferenceInfo) \
  X(19, cmAddNodeToConference) \
  X(20, cmAddNodeToConferenceIn) \
  X(21, cmRemoveNodeFromConference) \
  X(22, cmConnectVoice) \
  X(23, cmSetupVoiceSystem) \
  X(24, cmGetNodeInfo) \
  X(25, cmGetNodeStatus) \
  X(26, cmGetReady) \
  X(27, cmGetVersion) \
  X(28, cmGetVoices) \
  X(31, cmSetAccessMode) \
  X(32, cmModemOperation) \
  X(43, cmTransitDirection) \
  X(64, cmGetPortData) \
  X(65, cmSetPortData) \
  X(66, cmTechSupport) \
  X(67, cmNodeParams) \
  X(68, cmConnectMatrix) \
  X(69, cmDisconnectMatrix) \
  X(70, cmGetSignalLevel) \
  X(71, cmSetAON) \
  X(72, cmRecorderSetup) \
  X(73, cmRecordedVoice) \
  X(74, cmStopVoice) \
  X(75, cmPlayVoice) \
  X(76, cmWriteVoice) \
  X(77, cmAllocateVoice) \
  X(78, cmEraseVoiceData) \
  X(79, cmCopyVoiceToRAM) \
  X(80, cmReadVoice) \
  X(81, cmGeneratorParams) \
  X(82, cmDSP_Params) \
  X(83, cmGetHrdInfo) \
  X(84, cmGetDSP_Params) \
  X(85, cmSetClockSource) \
  X(86, cmSetNodeType) \
  X(87, cmFixNodesCfg) \
  X(88, cmGetFlashInfo) \
  X(89, cmSetFlashPointer) \
  X(90, cmPutFlashData) \
  X(91, cmGetFlashData) \
  X(92, cmEraseFlashData) \
  X(93, cmReadVoiceBlock) \
  X(94, cmRestartProgram) \
  X(95, cmEnterToLoader) \
  X(96, cmGetSerialInfo) \
  X(97, cmCPUConfig) \
  X(98, cmCreateNumberGroup) \
  X(99, cmAddNumberRange) \
  X(100, cmReplaceNumberRange) \
  X(101, cmCleanNumbersGroup) \
  X(102, cmSetPermConnection) \
  X(103, cmStartMacroRecord) \
  X(104, cmStopMacroRecord) \
  X(105, cmEraseMacro) \
  X(106, cmGetMacroCommand) \
  X(108, cmEraseConfig) \
  X(110, cmRecordCommand) \
  X(111, cmTransitPool) \
  X(112, cmLinkConfig) \
  X(113, cmLinkState) \
  X(114, cmHDLC) \
  X(115, cmRouteConfig) \
  X(116, cmLogSetting) \
  X(117, cmAttachMVIP) \
  X(118, cmDetachMVIP) \
  X(119, cmUserDataSetting) \
  X(120, cmAddToConfEx) \
  X(121, cmGenerateToneSequence) \
  X(122, cmResourceBlockOperation) \
  X(125, cmISDNLinkConfig) \
  X(126, cmISDNLinkState) \
  X(128, cmGetData) \
  X(129, cmWriteWord) \
  X(130, cmWriteByte) \
  X(131, cmGetDSPData) \
  X(132, cmWriteDSPWordDm) \
  X(133, cmWriteDSPWordPm) \
  X(134, cmResetDSP) \
  X(135, cmGetMatrData) \
  X(136, cmWriteMatrData) \
  X(137, cmReadMatr) \
  X(138, cmResetMatr) \
  X(139, cmActivateMatr) \
  X(140, cmSetBaudRate) \
  X(144, cmReadMux) \
  X(159, cmMPIQuery) \
  X(160, cmGetPortDataEx) \
  X(161, cmSetPortDataEx) \
  X(162, cmWriteFramer) \
  X(163, cmReadFramer) \
  X(165, cmDspWritePrgBuf) \
  X(166, cmDSPStart) \
  X(176, cmResetCodecs) \
  X(178, cmQslacTest) \
  X(179, cmTestSDRAM) \
  X(180, cmInitGsm) \
  X(181, cmInitHDLCChannel) \
  X(182, cmTransmitHDLCMessage) \
  X(184, cmReadMPI) \
  X(185, cmWriteMPI) \
  X(186, cmSetTimer) \
  X(187, cmResetTimer) \
  X(192, cmRxOverflow) \
  X(193, cmTxOverflow) \
  X(194, cmLostSU) \
  X(195, cmInvalidSQ) \
  X(196, cmLostSrvSU) \
  X(197, cmReplaceSU) \
  X(198, cmInteruptSU) \
  X(199, cmRxEmpty) \
  X(200, cmTxEmpty) \
  X(201, cmRQInvalidID) \
  X(206, cmTakeNode)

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

enum TPortCommandCode : uint8_t {
#define Q584_CODE_ENUM(code, name) name = code,
  Q584_PORT_COMMANDS(Q584_CODE_ENUM)
};

enum TPortMessageCode : uint8_t {
  Q584_PORT_MESSAGES(Q584_CODE_ENUM)
#undef Q584_CODE_ENUM
};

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
