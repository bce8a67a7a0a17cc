/*
 * Turns one line of text into a ControllerLine: a call, digits, progress, a modem request, an
 * abort or a fault rule. ParseControllerLine splits the line into words, lets the first word pick
 * a branch, and checks word counts and number ranges there. There are three outcomes, so a caller
 * must look at the error text as well as the return value. The table kKinds links rule names to
 * protocol commands and serves both directions: from names to kinds while parsing, and from
 * commands to kinds in CommandKindOf. Nothing but constant tables is kept between calls.
 */
#include "tools/ctlsimcore/ControllerLine.h"

#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <sstream>
#include <utility>
#include <vector>

#include "platform/Enums.h"
#include "protocol/MessageModule.h"

namespace ctlsim {

namespace {

// Each kind a rule can name, in the order of CommandKind: its name and the
// command it takes, by the message body and the command's alternative.
struct KindEntry {
  const char* name;
  MessageBody_Alternative body;
  int32_t alternative;  // -1: any other command of the body
};
constexpr KindEntry kKinds[] = {
    {"create", MessageBody_term, Underlying(TermCommand_create1)},
    {"release", MessageBody_term, Underlying(TermCommand_release)},
    {"query", MessageBody_term, Underlying(TermCommand_query)},
    {"activate", MessageBody_term, Underlying(TermCommand_activate)},
    {"user2user", MessageBody_term, Underlying(TermCommand_user2user)},
    {"modify", MessageBody_term, Underlying(TermCommand_modify)},
    {"debug", MessageBody_term, Underlying(TermCommand_debug)},
    {"context-create", MessageBody_media, Underlying(MediaCommand_create1)},
    {"context-destroy", MessageBody_media, Underlying(MediaCommand_destroy)},
    {"context-query", MessageBody_media, Underlying(MediaCommand_query)},
    {"context-add", MessageBody_media, Underlying(MediaCommand_add)},
    {"version", MessageBody_acp, Underlying(AcpCommand_version)},
    {"state-first", MessageBody_acp, Underlying(AcpCommand_state1_first)},
    {"state-next", MessageBody_acp, Underlying(AcpCommand_state1_next)},
    {"resource-block", MessageBody_acp, Underlying(AcpCommand_resource_block1)},
    {"resource-unblock", MessageBody_acp, Underlying(AcpCommand_resource_unblock)},
    {"resource-status", MessageBody_acp, Underlying(AcpCommand_resource_status)},
    {"other", MessageBody_acp, -1},
};
// Checks the number of entries only, 17 + 1 = 18. The order is not checked, yet KindOf and
// CommandKindName use the index as the CommandKind, so a new kind must go in at the same place in
// the enum and here.
static_assert(std::size(kKinds) == kCmdOther + 1, "one entry per CommandKind");

// The termination kinds a rule can name.
const std::pair<const char*, TermType_Alternative> kTermKindNames[] = {{"signalling", TermType_signalling},
                                                                       {"modem", TermType_modem},
                                                                       {"rtp", TermType_rtp},
                                                                       {"player", TermType_player},
                                                                       {"bri", TermType_briOper}};

// Splits at white space, so no word is empty and none holds a blank: a password with a blank
// counts as two words, and its line is refused for the word count.
std::vector<std::string> Words(const std::string& line) {
  std::istringstream in(line);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

int IndexOf(const char* const* names, size_t count, const std::string& name) {
  for (size_t i = 0; i < count; ++i)
    if (name == names[i]) return static_cast<int>(i);
  return -1;
}

// The index found is the CommandKind itself: "release" is the second entry and gives 1,
// kCmdRelease.
int KindOf(const std::string& name) {
  for (size_t i = 0; i < std::size(kKinds); ++i)
    if (name == kKinds[i].name) return static_cast<int>(i);
  return -1;
}

}  // namespace

bool ParseNumber(const std::string& text, long long min, long long max, long long* value) {
  if (text.empty()) return false;
  char* end = nullptr;
  const long long v = std::strtoll(text.c_str(), &end, 10);
  // strtoll stops at the first character that is not part of the number, so anything but the
  // terminator there refuses the text: "12x" stops at the x. *value is written only on success.
  if (*end != '\0' || v < min || v > max) return false;
  *value = v;
  return true;
}

// *line must come in default-constructed: a branch sets only the fields it uses, and defaults such
// as rule.kind -1 or an empty termKind carry meaning. A bad line can leave it half filled, so
// check *error before using the fields.
bool ParseControllerLine(const std::string& text, ControllerLine* line, std::string* error) {
  error->clear();
  const std::vector<std::string> w = Words(text);
  if (w.empty()) return false;
  static const char* const kKeywords[] = {"call", "digits", "fax", "progress", "modem", "abort", "fault"};
  // The first word alone decides whether the line belongs here: "call" with nothing after it is a
  // bad line, not a line of another kind.
  if (IndexOf(kKeywords, std::size(kKeywords), w[0]) < 0) return false;
  auto bad = [&](const std::string& why) {
    *error = why + ": " + text;
    // True because the keyword was recognised; the message is what marks the line as bad.
    return true;
  };
  long long n = 0;
  // "in N" or "out N" from word i.
  auto ref = [&](size_t i) {
    // Reads words i and i + 1 and ignores what follows, so each branch has to check the total word
    // count itself.
    if (w.size() < i + 2 || (w[i] != "in" && w[i] != "out") || !ParseNumber(w[i + 1], 0, kMaxTermId, &n)) return false;
    line->incoming = w[i] == "in";
    line->id = static_cast<int32_t>(n);
    return true;
  };
  auto numberOrEmpty = [](const std::string& s) { return s == "-" ? std::string() : s; };
  if (w[0] == "call") {
    if (w.size() >= 2 && w[1] == "line") {
      long long slot = 0, channel = 0;
      // The count includes both keywords: 4 words without numbers, 6 with caller and called. The
      // ranges make the later casts to 32 bits lossless.
      if (w.size() < 4 || w.size() > 6 || !ParseNumber(w[2], INT32_MIN, INT32_MAX, &slot) ||
          !ParseNumber(w[3], INT32_MIN, INT32_MAX, &channel))
        return bad("call line SLOT CHANNEL [CALLER [CALLED]]");
      line->kind = ControllerLine::CallLine;
      line->a = static_cast<int32_t>(slot);
      line->b = static_cast<int32_t>(channel);
      if (w.size() > 4) line->caller = numberOrEmpty(w[4]);
      if (w.size() > 5) line->called = numberOrEmpty(w[5]);
      return true;
    }
    if (w.size() >= 2 && w[1] == "trunk") {
      long long group = 0, trunk = 0, slot = 0;
      // Here 5 words are the least and 7 the most. The group runs from 0 to 2047 and the timeslot
      // from 0 to 31, while the trunk may be any 32-bit value.
      if (w.size() < 5 || w.size() > 7 || !ParseNumber(w[2], 0, kMaxContextId, &group) ||
          !ParseNumber(w[3], INT32_MIN, INT32_MAX, &trunk) || !ParseNumber(w[4], 0, 31, &slot))
        return bad("call trunk GROUP TRUNK TIMESLOT [CALLER [CALLED]]");
      line->kind = ControllerLine::CallTrunk;
      line->a = static_cast<int32_t>(group);
      line->b = static_cast<int32_t>(trunk);
      line->c = static_cast<int32_t>(slot);
      if (w.size() > 5) line->caller = numberOrEmpty(w[5]);
      if (w.size() > 6) line->called = numberOrEmpty(w[6]);
      return true;
    }
    return bad("call line ... or call trunk ...");
  }
  if (w[0] == "digits" || w[0] == "fax") {
    if (w.size() != 4 || !ref(1)) return bad(w[0] + " in|out ID TEXT");
    if (w[0] == "fax" && w[3] != "ced" && w[3] != "cng") return bad("fax in|out ID ced|cng");
    // Both keywords give this kind: "fax in 5 ced" becomes Digits with "ced" in caller, and the
    // keyword itself is not kept. Only the fax form limits what the text may be.
    line->kind = ControllerLine::Digits;
    line->caller = w[3];
    return true;
  }
  if (w[0] == "progress") {
    static const std::pair<const char*, CallState> kProgress[] = {
        {"proceeding", CallState_proceeding}, {"alerting", CallState_alerting}, {"answer", CallState_answer}};
    const auto* p = std::find_if(std::begin(kProgress), std::end(kProgress),
                                 [&w](const auto& named) { return w.size() == 4 && w[3] == named.first; });
    if (p == std::end(kProgress) || !ref(1)) return bad("progress in|out ID proceeding|alerting|answer");
    line->kind = ControllerLine::Progress;
    line->progress = p->second;
    return true;
  }
  if (w[0] == "modem") {
    // Four words lead up to and include the request's name, so auth needs 4 + 2 = 6 and acct below
    // 4 + 5 = 9. The user goes to caller, the password to called.
    if (ref(1) && w.size() == 6 && w[3] == "auth") {
      line->kind = ControllerLine::ModemAuth;
      line->caller = w[4];
      line->called = w[5];
      return true;
    }
    if (ref(1) && w.size() == 9 && w[3] == "acct") {
      // Fills acct in the order of the usage text, from OCTETSOUT at 0 to TIME at 4.
      for (int i = 0; i < 5; ++i)
        if (!ParseNumber(w[4 + i], INT64_MIN, INT64_MAX, &line->acct[i]))
          return bad("modem in|out ID acct OCTETSOUT OCTETSIN PACKETSOUT PACKETSIN TIME");
      line->kind = ControllerLine::ModemAcct;
      return true;
    }
    return bad("modem in|out ID auth USER PASSWORD, or modem in|out ID acct OUT IN POUT PIN TIME");
  }
  if (w[0] == "abort") {
    line->kind = ControllerLine::Abort;
    // The default, set before the optional words are read: "abort in 5" keeps 16 and "abort in 5
    // 17" gives 17. "abort in 5 error 34" gives 34 with abnormal set, which marks c as an error
    // code and not a cause.
    line->c = 16;
    if (!ref(1)) return bad("abort in|out ID [CAUSE | error CODE]");
    if (w.size() == 4 && ParseNumber(w[3], INT32_MIN, INT32_MAX, &n)) {
      line->c = static_cast<int32_t>(n);
      return true;
    }
    if (w.size() == 5 && w[3] == "error" && ParseNumber(w[4], 0, 127, &n)) {
      line->abnormal = true;
      line->c = static_cast<int32_t>(n);
      return true;
    }
    if (w.size() != 3) return bad("abort in|out ID [CAUSE | error CODE]");
    return true;
  }
  // fault
  if (w.size() == 2 && w[1] == "clear") {
    line->kind = ControllerLine::FaultClear;
    return true;
  }
  // The index found is cast to FaultRule::Action, so the names must stay in the order Refuse,
  // Ignore, Drop.
  static const char* const kActions[] = {"refuse", "ignore", "drop"};
  const int action = w.size() >= 3 ? IndexOf(kActions, std::size(kActions), w[1]) : -1;
  const char* usage = "fault refuse|ignore|drop WHAT [CODE], or fault clear";
  if (action < 0 || w.size() > 4) return bad(usage);
  FaultRule& rule = line->rule;
  rule.action = static_cast<FaultRule::Action>(action);
  rule.text = text;
  const std::string& what = w[2];
  if (what[0] == '#') {
    // N starts at 1 because an nth of 0 stands for a rule by kind. It goes to line->count and not
    // to rule.nth, as it counts from now and the parser does not know how many commands have
    // passed; rule.kind stays -1.
    if (!ParseNumber(what.substr(1), 1, 1000000000, &n)) return bad(usage);
    line->count = static_cast<uint64_t>(n);
  } else {
    const size_t colon = what.find(':');
    // Without a colon the whole word is the name. "create:rtp" gives kCmdCreate and TermType_rtp;
    // plain "create" leaves termKind empty, which takes any termination kind.
    rule.kind = KindOf(what.substr(0, colon));
    if (rule.kind < 0) return bad("unknown command kind in " + what);
    if (colon != std::string::npos) {
      const std::string kindName = what.substr(colon + 1);
      for (const auto& [name, termKind] : kTermKindNames)
        if (kindName == name) rule.termKind = termKind;
      if (!rule.termKind) return bad("unknown termination kind in " + what);
    }
  }
  if (w.size() == 4) {
    // The code may follow either form of WHAT; left out, it stays 0.
    if (!ParseNumber(w[3], 0, 127, &n)) return bad(usage);
    rule.code = static_cast<int32_t>(n);
  }
  line->kind = ControllerLine::Fault;
  return true;
}

// Indexes the table unchecked, so the -1 of a rule by number must not be passed here.
const char* CommandKindName(CommandKind kind) { return kKinds[kind].name; }

CommandKind CommandKindOf(MessageBody_Alternative body, int32_t alternative) {
  // Stops before the last entry, whose -1 is never compared: a command without a match, whatever
  // its body, falls through to kCmdOther.
  for (int kind = kCmdCreate; kind < kCmdOther; ++kind)
    if (kKinds[kind].body == body && kKinds[kind].alternative == alternative) return static_cast<CommandKind>(kind);
  return kCmdOther;
}

std::string ControllerLineHelp() {
  // Written out by hand, not built from the tables: a new keyword or kind has to be added here
  // too.
  return "  call line SLOT CHANNEL [CALLER [CALLED]]        an incoming call on a line (- for no number)\n"
         "  call trunk GROUP TRUNK TIMESLOT [CALLER [CALLED]] an incoming call on a trunk group\n"
         "  digits in|out ID TEXT          DTMF digits from the far side (fax in|out ID ced|cng: a fax tone)\n"
         "  progress in|out ID proceeding|alerting|answer   call progress\n"
         "  modem in|out ID auth USER PASSWORD              a modem's authentication request\n"
         "  modem in|out ID acct OUT IN POUT PIN TIME       a modem's accounting\n"
         "  abort in|out ID [CAUSE | error CODE]            the far end ends the call (cause 16)\n"
         "  fault refuse|ignore|drop WHAT [CODE]            answer with a failure, leave unanswered, or drop\n"
         "                                                  the link; WHAT: #N (the Nth command from now,\n"
         "                                                  version polls not counted), or a command kind:\n"
         "                                                  create[:KIND], release, query, activate, user2user,\n"
         "                                                  modify, debug, context-create[:KIND], context-add,\n"
         "                                                  context-destroy, context-query, version, state-first,\n"
         "                                                  state-next, resource-block, resource-unblock,\n"
         "                                                  resource-status (KIND: signalling, modem, rtp,\n"
         "                                                  player, bri)\n"
         "  fault clear                                     forget every fault rule\n"
         "  (fault rules act only with --answer)\n";
}

}  // namespace ctlsim
