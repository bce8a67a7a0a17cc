#pragma once
// The Q584 node table: one entry per node of the switching system, indexed by
// node number, with the 68-byte descriptor that says what the node is and
// where its hardware lives, and the file "Q584Nodes.hex" that keeps the
// configured descriptors.
#include <array>
#include <cstdint>
#include <memory>
#include <string>

#include "plugins/q584/Uq584codes.h"
#include "plugins/q584/Uq584contextids.h"
#include "plugins/q584/Uq584packet.h"
#include "router/model/Uroutingrecords.h"

class TQ584Log;

inline constexpr int32_t NodeTableSize = 512;
inline constexpr int32_t NodeDescriptorSize = 68;
inline constexpr int32_t NodeCalledNumberSize = 40;
inline constexpr const char* NodeTableFileName = "Q584Nodes.hex";
// One record of the node table file: 32-bit record length (this value),
// 32-bit node number, the descriptor.
inline constexpr int32_t NodeFileRecordSize = 76;

enum class TNodeState : uint8_t {
  nsOutOfService = 0,
  nsIdle = 1,
  nsAnswered = 2,
  nsOnline = 3,
  nsIncomingCall = 4,
  nsBusy = 5,
  nsFree = 6,
  nsReadyForNumber = 7,
  nsBlocked = 8,
  nsReleaseRequested = 9,
};
using enum TNodeState;

// Status codes of a node, as msLineError reports them.
inline constexpr int32_t NodeStatusAvailable = 0;
inline constexpr int32_t NodeStatusNotReady = 198;
inline constexpr int32_t NodeStatusNoDescriptor = 197;  // reported, never stored
inline constexpr int32_t NodeStatusLapdBase = 160;      // + LAPD state of an ISDN link
inline constexpr int32_t NodeStatusSs7Base = 176;       // + SS7 state of an SS7 link
inline constexpr int32_t NodeStatusManyGroups = 192;    // trunk in more than one group
inline constexpr int32_t NodeStatusTrunkBase = 224;     // + trunk state

// Node type codes.
inline constexpr uint16_t NodeTypeAnalogLine = 0x1072;
inline constexpr uint16_t NodeTypeAnalogLineDtmf = 0x1172;
inline constexpr uint16_t NodeTypeBriOperator = 0xE031;
inline constexpr uint16_t NodeTypeBriOperatorDtmf = 0xE131;
inline constexpr uint16_t NodeTypeTrunk = 0xE075;
inline constexpr uint16_t NodeTypeTrunkDtmf = 0xE175;
inline constexpr uint16_t NodeTypeIpSignalling = 0xC075;
inline constexpr uint16_t NodeTypeIpSignallingDtmf = 0xC175;
inline constexpr uint16_t NodeTypeRtpB001 = 0xB001;
inline constexpr uint16_t NodeTypeRtpB016 = 0xB016;
inline constexpr uint16_t NodeTypeRtpB026 = 0xB026;
inline constexpr uint16_t NodeTypeRtpC001 = 0xC001;
inline constexpr uint16_t NodeTypeRtpC101Dtmf = 0xC101;
inline constexpr uint16_t NodeTypeModem = 0xB096;

// Byte offsets of the descriptor's fields.
enum TNodeDescriptorOffset : int32_t {
  ndoType = 0,            // 16-bit type code
  ndoController = 2,      // 16-bit controller number, 1-4
  ndoEchoCanceller = 4,   // 16-bit, non-zero: wanted
  // lines and BRI operator channels
  ndoBoardSlot = 8,       // 16-bit
  ndoLine = 10,           // 16-bit line or channel on the board
  // trunk channels
  ndoTrunk = 8,           // 16-bit trunk id
  ndoTimeslot = 10,       // 16-bit signed
  ndoTrunkFlags = 12,     // bit 0: DTMF parameters present
  ndoDtmfParams = 13,     // four 16-bit values at 13, 15, 17, 19
  // IP signalling
  ndoIpFlags = 8,         // bit 0: peer address present
  ndoIpPeerAddress = 9,   // four address bytes
  ndoIpGroup = 13,        // 32-bit signalling group, used when above 0
  ndoIpRtpFlags = 17,
  ndoIpRtpAddress = 18,   // four address bytes
  ndoIpRtpPort = 22,      // 16-bit
  ndoIpCapabilities = 24,
  ndoIpPayloadTypes = 25, // six signed bytes
  // permanent RTP channels
  ndoRtpPayload = 8,
  ndoRtpDestAddress = 9,  // four 32-bit values at 9, 13, 17, 21
  ndoRtpDestPort = 25,    // 16-bit
  ndoRtpFlags = 27,
  ndoRtpSourceAddress = 28,  // bit 0: four 32-bit values at 28, 32, 36, 40
  ndoRtpSourcePort = 44,     // bit 0: 16-bit
  ndoRtpJitterStart = 46,    // bit 1: 32-bit
  ndoRtpJitterMax = 50,      // bit 1: 32-bit
  ndoRtpPacketisation = 54,  // bit 2
  ndoRtpValue58 = 58,        // bit 3
  ndoRtpVad = 62,            // bit 4
  ndoRtpEchoSuppressor = 63, // bit 5
  ndoRtpEchoCanceller = 64,  // bit 5
  ndoRtpValue65 = 65,        // bit 6
  // modem
  ndoModemRemote = 8,     // four IPv4 addresses, first byte first
  ndoModemNetmask = 12,
  ndoModemGateway = 16,
  ndoModemDns = 20,
  ndoModemMtu = 24,       // 32-bit
  ndoModemAuthorise = 28, // non-zero: authorise at once
};

// The node descriptor as the file keeps it, little-endian. Reads past the
// end give 0.
struct tNodeDescriptor {
  uint8_t Bytes[NodeDescriptorSize] = {};

  uint8_t Byte(int32_t offset) const;
  uint16_t Word(int32_t offset) const;
  int16_t SmallInt(int32_t offset) const { return static_cast<int16_t>(Word(offset)); }
  uint32_t DWord(int32_t offset) const;
  int32_t Integer(int32_t offset) const { return static_cast<int32_t>(DWord(offset)); }

  uint16_t TypeCode() const { return Word(ndoType); }
  uint16_t Controller() const { return Word(ndoController); }
};

// Which table of the termination holder keeps the node's termination.
enum class TNodeTermTable : uint8_t {
  None = 0,
  Incoming = 1,  // the incoming references
  Outgoing = 2,  // the outgoing references
};

struct tNodeTableElement {
  int32_t NodeId = -1;                          // -1 not configured, else the index
  std::unique_ptr<tNodeDescriptor> Descriptor;  // none when not configured
  TNodeState State = nsOutOfService;
  TContextKind ConnectionKind = ckNone;         // kind of the node's context
  int32_t StatusCode = NodeStatusNotReady;
  uint32_t Flags = 0;
  int32_t TermId = -1;
  int32_t ContextId = 0;
  std::string WaitList;                         // 3-byte entries: 16-bit context id, kind
  TMediaStream ConferenceStream = streamNeither;  // the stream its last conference add asked for
  TNodeTermTable TermTable = TNodeTermTable::None;
  char CallingNumber[NodeCalledNumberSize] = {};
  uint32_t CallingNumberWord = 0;
  char CalledNumber[NodeCalledNumberSize] = {};
  uint32_t CalledNumberWord = 0;
  int32_t CallerCategory = -1;
  int32_t CalledCategory = -1;
  int32_t SignallingGroup = -1;                 // -1 not associated, -2 several groups
  // The termination's own number type records, copied into its CallerType
  // and CalledType at a seizure.
  std::unique_ptr<tNumberTypeInfo> CallerNumberType;
  std::unique_ptr<tNumberTypeInfo> CalledNumberType;
  TFaxMode FaxMode = TFaxMode::Off;
  std::string FaxFileName;
  uint16_t FaxPage = 0;
  TLockMode LockMode = TLockMode::TakesIncomingCalls;
};

using TNodeTable = std::array<tNodeTableElement, NodeTableSize>;

// The allowed node type codes, one bit per 16-bit code.
using TNodeTypeMask = std::array<uint8_t, 8192>;
void ClearNodeTypeMask(TNodeTypeMask& mask);
// Codes above 0xFFFF are not set.
void SetNodeTypeBit(TNodeTypeMask& mask, uint32_t code);
bool IsNodeTypeBitSet(const TNodeTypeMask& mask, uint32_t code);

// (code & 7) = 1, 0xB001, 0xB016 or 0xB026: online whenever available.
bool IsPermanentNodeType(uint32_t code);
// 0xC075, 0xC175.
bool IsIPSignallingNodeType(uint32_t code);

// Creates the record (kind none) when there is none, then stores the code:
// for SS7 (any kind but none and ISDN) the SS7 plan, routing flag and nature
// of address; for none or ISDN the ISDN screening.
void SetNumberOption(std::unique_ptr<tNumberTypeInfo>& record, uint8_t code);

// "Q584Nodes.hex" in the executable's folder.
std::string NodeTableFilePath();

// Resets the run-time fields of every entry and configures the nodes that
// the file at path holds; a missing file gives an empty table and is created
// empty. Reading stops at the end of the file, at an incomplete record or at
// a record length other than 76; a record for a node above 511 is skipped; a
// later record for a node replaces an earlier one. A file that is there but
// cannot be opened or read keeps the nodes the table has. Every fault of the
// file is logged; none is fatal.
void LoadNodes(TNodeTable& table, const std::string& path, const TQ584Log& log);

// Writes one record per configured entry, in node order, to the file at path
// and answers 0 or the system error. The file is written beside itself first
// and takes the old one's place only when complete, so a failed write keeps
// the previous configuration.
uint32_t WriteNodeTableFile(const TNodeTable& table, const std::string& path);

// cmFixNodesCfg: writes the file and answers every client with
// msNodesCfgFixed [94][0], or msHardError [30][4] after a logged failure.
// True when written.
bool SaveNodes(const TNodeTable& table, const std::string& path, const TQ584Log& log,
               const TQ584SendProc& sendToAll);
