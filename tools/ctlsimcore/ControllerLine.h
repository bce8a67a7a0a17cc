#pragma once
// The far-side and fault lines of the simulated controller, as a script or
// the command line writes them: a call, digits, progress, a modem's requests
// or an abort from the far side, and the rules that refuse, leave unanswered
// or drop the link at a command.
#include <cstdint>
#include <optional>
#include <string>

// Index types of the protocol (protocol/MessageModule.h).
enum class MessageBody_Alternative : int32_t;
enum class TermType_Alternative : int32_t;
enum class CallState : int32_t;

namespace ctlsim {

// The references the controller holds.
constexpr int32_t kMaxTermId = 4095;
constexpr int32_t kMaxContextId = 2047;

// What a fault rule can name.
enum CommandKind : int {
  kCmdCreate,
  kCmdRelease,
  kCmdQuery,
  kCmdActivate,
  kCmdUser2User,
  kCmdModify,
  kCmdDebug,
  kCmdContextCreate,
  kCmdContextDestroy,
  kCmdContextQuery,
  kCmdContextAdd,
  kCmdVersion,
  kCmdStateFirst,
  kCmdStateNext,
  kCmdResourceBlock,
  kCmdResourceUnblock,
  kCmdResourceStatus,
  kCmdOther,
};

// The kind as a rule writes it ("context-create").
const char* CommandKindName(CommandKind kind);
// The kind of a command, by its MessageBody alternative and the command's
// alternative (its position); kCmdOther for a command no rule names.
CommandKind CommandKindOf(MessageBody_Alternative body, int32_t alternative);
template <class Alternative>
CommandKind CommandKindOf(MessageBody_Alternative body, Alternative alternative) {
  return CommandKindOf(body, static_cast<int32_t>(alternative));
}

// A fault rule: what it takes and what it does instead of the answer.
struct FaultRule {
  enum Action { Refuse, Ignore, Drop } action = Refuse;
  int kind = -1;      // the command kind it takes; -1 for a rule by number
  std::optional<TermType_Alternative> termKind;  // the termination kind the command must name; none: any
  uint64_t nth = 0;   // the count of the one command it takes (0: a rule by kind)
  int32_t code = 0;   // the result code of a refusal
  std::string text;
};

struct ControllerLine {
  enum Kind { CallLine, CallTrunk, Digits, Progress, ModemAuth, ModemAcct, Abort, Fault, FaultClear } kind = CallLine;
  bool incoming = true;
  int32_t id = 0;
  int32_t a = 0, b = 0, c = 0;  // slot and channel; group, trunk and timeslot; cause or error
  bool abnormal = false;
  std::string caller, called;  // numbers of a call; digits; user and password
  CallState progress{};        // proceeding, alerting or answer
  long long acct[5] = {};
  uint64_t count = 0;  // the N of a rule by number
  FaultRule rule;
};

// Parses one line: false for a line of another kind; true with *error empty
// for a valid line, true with a message for a bad one.
bool ParseControllerLine(const std::string& text, ControllerLine* line, std::string* error);

// A decimal number from min to max that is the whole text; false for any
// other text.
bool ParseNumber(const std::string& text, long long min, long long max, long long* value);

// The lines, for the tool's usage text.
std::string ControllerLineHelp();

}  // namespace ctlsim
