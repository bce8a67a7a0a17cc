// Node information commands: the control program reads and rewrites node
// descriptors (cmGetNodeInfo, cmSetNodeType), asks for node parameters
// (cmNodeParams) and reads the hardware picture of every controller
// (cmGetHrdInfo, msHrdInfoEx).
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "plugins/q584/Uq584status.h"
#include "plugins/q584/Utoq584.h"
#include "router/model/Umeltaracp.h"

namespace {

std::string Num(int32_t value) { return std::to_string(value); }

// Both ends count as nodes, 0 and Q584MaxNode. The callers test this before they use the number as
// an index into Nodes.
bool IsNodeNumber(int32_t node) { return node >= 0 && node <= Q584MaxNode; }

// A code without a name yields the bare prefix, so the log line is still written.
std::string SentLine(uint8_t code) {
  const std::string* name = PortMessageName(code);
  return std::string(Q584SentPrefix) + (name != nullptr ? *name : std::string());
}

// Link kind byte of a trunk entry without any link.
constexpr uint8_t kNoLink = 255;
// Trunk state byte of a trunk in more than one signalling group.
constexpr uint8_t kTrunkInManyGroups = 255;

// Sizes of the parts of msHrdInfoEx.
constexpr int32_t kListHeaderSize = 4;
// Words for the entry size, trunk and free channels, and three single bytes: 3 * 2 + 3 = 9.
// SendHrdInfoEx adds up the message length from these sizes before anything is written, so they
// must change together with the Add functions.
constexpr int32_t kTrunkEntrySize = 9;
// Three words, the state byte and the version text with its NUL: 6 + 1 + 11 = 18.
constexpr int32_t kExtensionEntrySize = 18;
constexpr int32_t kVersionTextSize = 10;  // then one NUL
// The list's own size word and eight totals of one word each: 2 + 8 * 2 = 18.
constexpr int32_t kCapacityListSize = 18;
// Four words: the block's length, then the offsets of the trunk, extension and capacity lists.
constexpr int32_t kBlockHeaderSize = 8;
// A controller block without trunks and extension boards.
constexpr int32_t kEmptyBlockSize = kBlockHeaderSize + 2 * kListHeaderSize + kCapacityListSize;
// Bytes 3-6: controller count and the offset of the first block.
constexpr int32_t kHardwareHeaderSize = 6;

// Kind is tested first because the cast is valid only for a signalling group.
bool IsFXSGroup(const TCustomBXGroupType* group) {
  return group->Kind == gkSignalling &&
         static_cast<const TSignallingBXGroupType*>(group)->SubKind == SignallingSubKindFXS;
}

// Must pick the same groups as the two loops of AddControllerBlock, or the announced counts and
// lengths would not match the entries written. A null controller counts as one without groups.
void CountGroups(const tMELTARAcpCNT* controller, int32_t& trunks, int32_t& extensions) {
  trunks = 0;
  extensions = 0;
  if (controller == nullptr) return;
  for (int32_t i = 0; i < controller->Resources.GetCount(); ++i) {
    const TCustomBXGroupType* group = controller->Resources.GetGroup(i);
    if (group == nullptr) continue;
    if (group->Kind == gkTrunk) ++trunks;
    else if (IsFXSGroup(group)) ++extensions;
  }
}

// The group number decides the entry: from 0 up, links and signalling channels are taken into
// account; -2 only replaces the trunk state; any other negative value leaves the trunk's own
// state, no link and the full capacity.
void AddTrunkEntry(TPortMessage& message, const TLinkSetHolder& linkSets, const TTrunkBXGroupType& trunk) {
  uint8_t trunkState = Underlying(trunk.TrunkState);
  uint8_t linkKind = kNoLink;
  // The state byte of the link the entry names: an SS7 link in service is
  // not overwritten by a later link.
  uint8_t linkState = 0;
  int32_t freeChannels = trunk.Capacity;
  std::vector<TCustomLink*> links;
  int32_t group = -1;
  linkSets.GetTrunkLinks(trunk.TrunkId, links, group);
  if (group >= 0) {
    // The trunk's own signalling channels carry no calls.
    freeChannels -= 1;
    // With a capacity of 31 and one link in the trunk's own link set, 31 - 1 - 1 = 29 channels
    // remain free.
    if (const TLinkSet* own = linkSets.FindLinkSet(trunk.TrunkId)) freeChannels -= own->GetCount();
    for (const TCustomLink* link : links) {
      // An SS7 link counts whichever trunk carries it, an ISDN link only when it lies on this very
      // trunk.
      if (link->Kind == LinkKindSS7) {
        linkKind = Underlying(LinkKindSS7);
        if (linkState != Underlying(kSs7StateWorked))
          linkState = Underlying(static_cast<const TSS7Link*>(link)->SS7State);
      } else if (link->Kind == LinkKindISDN && link->Trunk == trunk.TrunkId) {
        linkKind = Underlying(LinkKindISDN);
        linkState = Underlying(static_cast<const TISDNLink*>(link)->LapdState);
      }
    }
  } else if (group == -2) {
    trunkState = kTrunkInManyGroups;
  }
  message.AddWord(kTrunkEntrySize)
      .AddWord(static_cast<uint16_t>(trunk.TrunkId))
      .AddByte(trunkState)
      .AddByte(linkKind)
      .AddByte(linkState)
      .AddWord(static_cast<uint16_t>(freeChannels));
}

void AddExtensionEntry(TPortMessage& message, const TSignallingFXSBXGroupType& board) {
  // Starts zeroed, so a short version is padded and a long one, cut at ten characters, still ends
  // in NUL: "1.2" goes out as three characters and eight zeros.
  uint8_t version[kVersionTextSize + 1] = {};
  std::memcpy(version, board.Version.data(),
              board.Version.size() < static_cast<size_t>(kVersionTextSize) ? board.Version.size()
                                                                            : static_cast<size_t>(kVersionTextSize));
  message.AddWord(kExtensionEntrySize)
      .AddWord(static_cast<uint16_t>(board.Slot))
      .AddByte(Underlying(board.State))
      .AddWord(static_cast<uint16_t>(board.Capacity))
      .AddBytes(version, kVersionTextSize + 1);
}

// Offsets count from the block's own length word. Two trunks and one board give lists of 4 + 18
// and 4 + 18 bytes, so the extension list starts at 8 + 22 = 30, the capacity list at 52, and the
// block is 70 bytes long.
void AddControllerBlock(TPortMessage& message, const tMELTARAcpCNT* controller) {
  int32_t trunks = 0;
  int32_t extensions = 0;
  CountGroups(controller, trunks, extensions);
  const int32_t trunkListSize = kListHeaderSize + kTrunkEntrySize * trunks;
  const int32_t extensionListSize = kListHeaderSize + kExtensionEntrySize * extensions;
  const int32_t extensionOffset = kBlockHeaderSize + trunkListSize;
  const int32_t capacityOffset = extensionOffset + extensionListSize;
  message.AddWord(static_cast<uint16_t>(capacityOffset + kCapacityListSize))
      .AddWord(kBlockHeaderSize)
      .AddWord(static_cast<uint16_t>(extensionOffset))
      .AddWord(static_cast<uint16_t>(capacityOffset));

  // The first word is the size of the list header, not of the whole list; the entry count follows
  // it.
  message.AddWord(kListHeaderSize).AddWord(static_cast<uint16_t>(trunks));
  if (controller != nullptr) {
    for (int32_t i = 0; i < controller->Resources.GetCount(); ++i) {
      const TCustomBXGroupType* group = controller->Resources.GetGroup(i);
      if (group != nullptr && group->Kind == gkTrunk)
        AddTrunkEntry(message, controller->Resources.LinkSets(), *static_cast<const TTrunkBXGroupType*>(group));
    }
  }
  message.AddWord(kListHeaderSize).AddWord(static_cast<uint16_t>(extensions));
  if (controller != nullptr) {
    // A second pass, because trunks and boards may be mixed in Resources while each list must be
    // contiguous.
    for (int32_t i = 0; i < controller->Resources.GetCount(); ++i) {
      const TCustomBXGroupType* group = controller->Resources.GetGroup(i);
      if (group != nullptr && IsFXSGroup(group))
        AddExtensionEntry(message, *static_cast<const TSignallingFXSBXGroupType*>(group));
    }
  }

  message.AddWord(kCapacityListSize);
  // The position alone tells the totals apart, so the order is part of the message format. A null
  // controller sends eight zeros.
  const int32_t totals[] = {
      controller ? controller->G711Total : 0,    controller ? controller->G723Total : 0,
      controller ? controller->G729Total : 0,    controller ? controller->G711mccTotal : 0,
      controller ? controller->V90Total : 0,     controller ? controller->HdlcTotal : 0,
      controller ? controller->PlayerTotal : 0,  controller ? controller->RecorderTotal : 0,
  };
  for (int32_t total : totals) message.AddWord(static_cast<uint16_t>(total));
}

}  // namespace

// ---------------------------------------------------------------- node info

void TQ584SoftSwitch::SendNodeInfo(int32_t node) {
  if (!IsNodeNumber(node)) {
    SendCommandNotComplete(cmGetNodeInfo, 0, ncrBadParameters);
    return;
  }
  const tNodeTableElement& entry = Nodes[static_cast<size_t>(node)];
  TPortMessage message(msNodeInfo);
  message.AddWord(static_cast<uint16_t>(node));
  // Without both a node number and a descriptor, a zero word stands in the descriptor's place.
  if (entry.NodeId >= 0 && entry.Descriptor != nullptr) {
    message.AddBytes(entry.Descriptor->Bytes, NodeDescriptorSize);
    LogHex(3, SentLine(msNodeInfo) + " <Node=" + Num(node) + ">", entry.Descriptor->Bytes, NodeDescriptorSize);
  } else {
    message.AddWord(0);
    Log(3, SentLine(msNodeInfo) + " <Node=" + Num(node) + ",Descriptor=0x0000>");
  }
  const TQ584SendProc send = SendProc();
  if (send) send(message.Data(), message.Size());
}

// The length of the data selects the action: under 2 bytes is refused, anything else shorter than
// a descriptor removes the node, and a full descriptor rewrites it.
void TQ584SoftSwitch::DoSetNodeType(int32_t node, const uint8_t* data, int32_t count) {
  const uint8_t firstParam = static_cast<uint8_t>(node & 0xFF);
  if (!IsNodeNumber(node)) {
    SendCommandNotComplete(cmSetNodeType, firstParam, ncrBadParameters);
    return;
  }
  if (data == nullptr || count < 2) {
    SendCommandNotComplete(cmSetNodeType, firstParam, ncrNodeNotConfigured);
    return;
  }
  tNodeTableElement& entry = Nodes[static_cast<size_t>(node)];
  if (count < NodeDescriptorSize) {
    // Too short for a descriptor: the node is taken out of the table; what
    // it is doing now is left to run its course.
    entry.NodeId = -1;
    entry.Descriptor.reset();
  } else {
    // Low byte first: the bytes 0x01 0xE0 give type 0xE001.
    const uint16_t type = static_cast<uint16_t>(data[0] | (data[1] << 8));
    if (!IsNodeTypeAllowed(type)) {
      // The old descriptor stays in force, and the node info sent at the end shows it after the
      // refusal.
      SendCommandNotComplete(cmSetNodeType, firstParam, ncrBadParameters);
    } else {
      entry.NodeId = node;
      if (entry.Descriptor == nullptr) entry.Descriptor = std::make_unique<tNodeDescriptor>();
      // Stored before the checks below, which are given just the node number.
      std::memcpy(entry.Descriptor->Bytes, data, NodeDescriptorSize);
      if (!IsNodeAvailable(node)) {
        entry.State = nsOutOfService;
        SendNodeStatus(node);
      } else if (GetNodeTerm(node) != nullptr) {
        // A node with a termination has its call released with cause 16; its state is not set
        // here.
        DoDisconnect(node, 16);
      } else {
        entry.State = IsPermanentNodeType(type) ? nsOnline : nsIdle;
        // Entries left from the node's former use must not carry over to the new type.
        entry.WaitList.clear();
        SendNodeStatus(node);
      }
    }
  }
  // Reached after a removal, a refused type and a rewrite alike, so the control program sees what
  // the table now holds.
  SendNodeInfo(node);
}

// ---------------------------------------------------------------- node params

void TQ584SoftSwitch::DoNodeParams(int32_t node, const uint8_t*, int32_t) { SendNodeParams(node); }

// The table is not consulted: a valid node is answered with its number alone.
void TQ584SoftSwitch::SendNodeParams(int32_t node) {
  if (!IsNodeNumber(node)) {
    SendCommandNotComplete(cmNodeParams, static_cast<uint8_t>(node & 0xFF), ncrBadParameters);
    return;
  }
  TPortMessage message(msNodeParams);
  message.AddWord(static_cast<uint16_t>(node));
  SendMessage(message, " <Node=" + Num(node) + ",Dsc=NONE>");
}

// ---------------------------------------------------------------- hardware

void TQ584SoftSwitch::SendHrdInfoEx() {
  // Without a holder the count is 0, so neither loop below touches AcpHolder and the header goes
  // out alone.
  const int32_t controllers = AcpHolder != nullptr ? AcpHolder->GetCount() : 0;
  // Counts from the length word itself, without the message code. A controller with two trunks and
  // one board plus an empty one make 6 + 70 + 34 = 110. The sum is 64 bits wide so that it cannot
  // wrap before the limit test.
  int64_t length = kHardwareHeaderSize;
  for (int32_t c = 1; c <= controllers; ++c) {
    int32_t trunks = 0;
    int32_t extensions = 0;
    CountGroups(AcpHolder->GetController(c), trunks, extensions);
    length += kEmptyBlockSize + kTrunkEntrySize * static_cast<int64_t>(trunks) +
              kExtensionEntrySize * static_cast<int64_t>(extensions);
  }
  // The length field is 16 bits: a picture that does not fit would go out
  // with a length that lies about it.
  if (length > 0xFFFF) {
    LogCriticalError("hardware information of " + Num(static_cast<int32_t>(length)) + " bytes does not fit",
                     "SendHrdInfoEx", 1);
    return;
  }

  TPortMessage message(msHrdInfoEx);
  message.AddWord(static_cast<uint16_t>(length))
      .AddWord(static_cast<uint16_t>(controllers))
      .AddWord(kHardwareHeaderSize);
  // Controllers are numbered from 1. A null one still gets its empty block, which keeps the blocks
  // in step with the announced count and length.
  for (int32_t c = 1; c <= controllers; ++c) AddControllerBlock(message, AcpHolder->GetController(c));

  const TQ584SendProc send = SendProc();
  if (send) send(message.Data(), message.Size());
  // Skips the first byte, the message code, which SentLine already names.
  LogHex(3, SentLine(msHrdInfoEx) + " ", message.Data() + 1, message.Size() - 1);
}
