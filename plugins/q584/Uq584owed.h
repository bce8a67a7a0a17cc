#pragma once
// The port commands whose answer is still to come, in the order the
// commands came, and the answers held until their turn: a command is
// answered after every command before it.
//
// A command waits in the ways its row of Uq584commands.def names (cwEntry,
// cwMessage, cwAnswers), each of which the restart scenarios send:
//  - for a context change of its nodes: the wait entries it queued are all
//    still in the nodes' wait lists (whatever takes one out answers or
//    refuses the command, so the lists say what is still to come);
//  - for a message of one code that names its key (a conference's number,
//    an operator's node, the node of a prompt's stop): until such a message
//    goes out (Sent sees each);
//  - for the reports of resource requests. A controller answers in the order
//    it was asked, with a report that names the resource asked about: a
//    report answers the oldest request for that resource, and the requests to
//    that controller asked before it were passed over and will not be
//    answered. A controller that owes reports and gives none for the bound is
//    taken to have dropped them. Either way the request is given up, and its
//    command refused once its other reports came; so nothing waits for a
//    report for ever.
// A restart of the main program takes the contexts and terminations the
// first two ways wait for down with it: those commands are refused then. The
// reports still come, and are reported in their turn.
// Router thread only.
#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "plugins/q584/Uq584contextids.h"
#include "plugins/q584/Uq584nodes.h"
#include "plugins/q584/Uq584packet.h"

class TOwedAnswers {
 public:
  // A command as its refusal names it, and its place among the commands.
  struct tCommand {
    uint64_t Order = 0;
    uint8_t Code = 0;
    uint8_t Param = 0;   // the first parameter a refusal carries
    uint8_t Reason = 1;  // the reason it gives: the state, unless said otherwise
    bool operator==(const tCommand&) const = default;
  };
  // What a resource request asked a controller about, as its report names it.
  struct tResource {
    int32_t Controller = 0;
    uint8_t Type = 0;
    std::string Name;
    bool operator==(const tResource&) const = default;
  };
  // A request given up: its controller answered one asked after it
  // (PassedOver), or gave no report for the bound.
  struct tGivenUp {
    tResource Resource;
    tCommand Command;
    bool PassedOver = false;
    bool operator==(const tGivenUp&) const = default;
  };
  // An answer whose turn has come: a report of the command's, or (none) the
  // command's refusal.
  struct tAnswer {
    tCommand Command;
    std::optional<TPortMessage> Report;
    std::string Fields;  // of the report's log line
  };

  // The command waits for the node's wait entry, queued just now.
  void AddWaitEntry(const tCommand& command, int32_t node, const tWaitEntry& entry, const TNodeTable& nodes);
  // The command waits for the next message of this code whose key (the
  // conference of msConferenceInfo, the operator of msOperConnected, the
  // node of msVoiceOperation's stop) is key.
  void AddMessage(const tCommand& command, uint8_t messageCode, uint16_t key);
  // A message went out: the oldest command waiting for it has its answer.
  void Sent(const uint8_t* bytes, int32_t count);

  // A request of the command went to the controller now: a report of the
  // resource is owed. Given up, it has the command refused as given here.
  void AddReport(const tCommand& command, const tResource& resource, uint32_t now);
  // A report of the resource came now. When a request asked for it, the
  // report is held as its command's answer and true comes back; the
  // requests that controller passed over are added to givenUp.
  bool TakeReport(const tResource& resource, uint32_t now, const TPortMessage& report, const std::string& fields,
                  std::vector<tGivenUp>& givenUp);
  // The requests of controllers that have owed a report and given none for
  // boundMs, up to now: given up, oldest first.
  std::vector<tGivenUp> GiveUp(uint32_t now, uint32_t boundMs);

  // The main program is left: every command still waiting for a wait entry
  // or a message is to be refused, each in its turn.
  void HoldRefusals(const TNodeTable& nodes);
  // The command is to be refused in its turn: after the reports it still has
  // to come, if any, and the answers of every command before it. Once.
  void HoldRefusal(const tCommand& command);
  // The answers whose turn has come, oldest first: no command before them
  // still waits for a report.
  std::vector<tAnswer> Due();
  // Everything forgotten: a link's loss takes what it owed.
  void Clear();

 private:
  struct tWaitEntryOwed {
    tCommand Command;
    int32_t Node;
    tWaitEntry Entry;
  };
  struct tMessageOwed {
    tCommand Command;
    uint8_t Code;
    uint16_t Key;
  };
  struct tReportOwed {
    uint64_t Order;
    uint8_t Type;
    std::string Name;
    uint32_t AskedAt;
  };
  // A command with reports still to come: how many, and whether it is
  // refused once they are in, as Refusal names it.
  struct tOpenCommand {
    tCommand Refusal;
    int64_t Pending = 0;
    bool Refused = false;
  };
  // The entries of the commands whose every entry is still in the wait
  // lists, oldest first: of the entries a node holds for one context and
  // kind, the newest ones recorded.
  std::vector<tWaitEntryOwed> StillWaiting(const TNodeTable& nodes) const;
  // One report of the command came (answered) or was given up.
  void Resolve(uint64_t order, bool answered);
  // Into its place among the held answers: after those of the commands
  // before it and its own held so far.
  void Hold(tAnswer answer);

  std::vector<tWaitEntryOwed> entries_;  // oldest first
  std::vector<tMessageOwed> messages_;   // oldest first
  // By controller number, the reports owed, oldest request first, and when
  // the controller last gave one of them.
  std::map<int32_t, std::deque<tReportOwed>> reports_;
  std::map<int32_t, uint32_t> lastReport_;
  std::map<uint64_t, tOpenCommand> open_;  // by order
  std::deque<tAnswer> held_;               // by order
  // Entries no list holds any more are dropped once this many are recorded.
  size_t pruneAt_ = 64;
};
