#pragma once
// The port commands whose answer is still to come from a controller, in the
// order the commands came. A restart of the main program takes the contexts
// and terminations most of those answers would come from down with it; the
// commands still waiting for one are refused then, each in its turn: after
// the answers the controllers still give to the commands before it.
//
// A command waits in the ways its row of Uq584commands.def names (cwEntry,
// cwMessage, cwAnswers), each of which the restart scenarios send:
//  - for a context change of its nodes: the wait entries it queued are all
//    still in the nodes' wait lists (whatever takes one out answers or
//    refuses the command, so the lists say what is still to come);
//  - for a message of one code that names its key (a conference's number,
//    an operator's node, the node of a prompt's stop): until such a message
//    goes out (Sent sees each);
//  - for answers a controller gives in the order it was asked (resource
//    reports): these still come after a restart, and are reported then.
// Router thread only.
#include <cstdint>
#include <deque>
#include <map>
#include <vector>

#include "plugins/q584/Uq584contextids.h"
#include "plugins/q584/Uq584nodes.h"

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

  // The command waits for the node's wait entry, queued just now.
  void AddWaitEntry(const tCommand& command, int32_t node, const tWaitEntry& entry, const TNodeTable& nodes);
  // The command waits for the next message of this code whose key (the
  // conference of msConferenceInfo, the operator of msOperConnected, the
  // node of msVoiceOperation's stop) is key.
  void AddMessage(const tCommand& command, uint8_t messageCode, uint16_t key);
  // A message went out: the oldest command waiting for it has its answer.
  void Sent(const uint8_t* bytes, int32_t count);
  // The command waits for count answers of the controller.
  void AddControllerAnswers(const tCommand& command, int32_t controller, int64_t count);
  // An answer of the controller came; false when none was owed.
  bool TakeControllerAnswer(int32_t controller);

  // The main program is left: every command still waiting for a wait entry
  // or a message is to be refused; each is held until its turn (Due).
  void HoldRefusals(const TNodeTable& nodes);
  // The command, the newest yet, is to be refused in its turn (Due).
  void HoldRefusal(const tCommand& command);
  // The held refusals whose turn has come, oldest first: every controller
  // answer owed to a command before them has come; with all, every one held.
  std::vector<tCommand> Due(bool all = false);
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
  struct tAnswersOwed {
    uint64_t Order;
    int64_t Count;
  };
  // The entries of the commands whose every entry is still in the wait
  // lists, oldest first: of the entries a node holds for one context and
  // kind, the newest ones recorded.
  std::vector<tWaitEntryOwed> StillWaiting(const TNodeTable& nodes) const;

  std::vector<tWaitEntryOwed> entries_;  // oldest first
  std::vector<tMessageOwed> messages_;   // oldest first
  // By controller number, the answers owed, oldest command first.
  std::map<int32_t, std::deque<tAnswersOwed>> answers_;
  std::vector<tCommand> held_;  // oldest first
  // Entries no list holds any more are dropped once this many are recorded.
  size_t pruneAt_ = 64;
};
