/*
 * Plays a controller: it decodes the packets of the link, keeps tables of terminations and
 * contexts, and sends encoded answers and reports through the Outbox. Receive takes packets and
 * passes commands to a handler for each message body; Apply and ApplyLine take script lines that
 * make calls, signals and fault rules. Both ways work on the same tables, and a handler tries the
 * fault rules before it touches them. The tables own the terminations, a context lists its members
 * by direction and id, and each member's cref names its context, so both sides have to change
 * together. No method takes a lock, so calls must come one at a time.
 */
#include "tools/ctlsimcore/Controller.h"

#include <algorithm>
#include <functional>

#include "platform/Enums.h"
#include "protocol/OwnedValue.h"
#include "protocol/TermRef.h"

namespace ctlsim {

namespace {

// The error codes of the results, -1 for success.
constexpr int32_t kTermErrorNotExists = Underlying(TermError_notExists);
constexpr int32_t kTermErrorBadReference = Underlying(TermError_badReference);
constexpr int32_t kMediaErrorBadReference = Underlying(MediaError_badReference);
constexpr int32_t kMediaErrorAlreadyPending = Underlying(MediaError_alreadyPending);

// A text of the coder without its marker.
std::string Plain(Charstring text) { return text != nullptr && text[0] != '\0' ? std::string(text + 1) : ""; }

// The reference of a termination PDU or a context unit.
std::pair<bool, int32_t> RefOf(const TermReference& ref) { return {IsIncomingReference(ref), TermReferenceId(ref)}; }

// A text the controller keeps and lends to the messages it builds: marked
// variable, so that no operation of the value run-time takes it for its own.
Charstring Kept(Charstring text) {
  text[0] = 'V';
  return text;
}

// The response alternative that answers a command alternative sits at the
// command's position; a later command's position is kept as decoded, and its
// response does not encode.
static_assert(SameNumber(TermResponse_create1, TermCommand_create1) &&
              SameNumber(TermResponse_release, TermCommand_release) &&
              SameNumber(TermResponse_query, TermCommand_query) &&
              SameNumber(TermResponse_activate, TermCommand_activate) &&
              SameNumber(TermResponse_user2user, TermCommand_user2user) &&
              SameNumber(TermResponse_modify, TermCommand_modify) &&
              SameNumber(TermResponse_debug, TermCommand_debug) &&
              SameNumber(TermResponse_AlternativeCount, TermCommand_AlternativeCount));
// The casts in ResponseTo rest on these equal positions. If a choice is reordered the build stops
// here, instead of the program answering with the wrong alternative.
static_assert(SameNumber(MediaResponse_create1, MediaCommand_create1) &&
              SameNumber(MediaResponse_destroy, MediaCommand_destroy) &&
              SameNumber(MediaResponse_query, MediaCommand_query) && SameNumber(MediaResponse_add, MediaCommand_add) &&
              SameNumber(MediaResponse_AlternativeCount, MediaCommand_AlternativeCount));
TermResponse_Alternative ResponseTo(TermCommand_Alternative command) {
  return static_cast<TermResponse_Alternative>(Underlying(command));
}
MediaResponse_Alternative ResponseTo(MediaCommand_Alternative command) {
  return static_cast<MediaResponse_Alternative>(Underlying(command));
}

std::string RefText(bool incoming, int32_t id) { return (incoming ? "in " : "out ") + std::to_string(id); }

template <class F>
void ForEachUnit(const ::Context& list, F f) {
  // The units are lent from the list, so f may use them no longer than the message lives.
  for (const SequenceOfNode* n = list.head; n != nullptr; n = n->next)
    f(*static_cast<const ContextUnit*>(SequenceOfNodeValue(n)));
}

}  // namespace

// What is held for one termination. Its direction and id are not in it: they are its place in
// incoming_ or outgoing_. It owns its parameters and LeaveContext knows it by its address, so it
// is not copied.
struct Controller::Term {
  std::optional<TermType_Alternative> kind;  // the alternative of its parameters; none without
  OwnedValue<TermParams, TermParams_Free> params;  // what its create or its call gave
  bool active = false;
  // The context it is in, 0 for none. A value above 0 goes with an entry in that context's
  // members.
  int32_t cref = 0;
  // The streams the last create or add of a context gave it; they stay when it leaves the context.
  Stream stream = Stream_both;
  // The streams reported as running. A join sets them, and LeaveContext puts them back to neither.
  Stream media = Stream_neither;
  // Set when the board was told to open this player's stream, so that joining another context does
  // not open it again. It is never cleared and goes with the termination.
  bool streamOpened = false;
  Term() = default;
  Term(const Term&) = delete;
  Term& operator=(const Term&) = delete;
};

// A context holds names and not pointers, so each use looks the members up again with Find.
struct Controller::Media {
  std::vector<std::pair<bool, int32_t>> members;  // (incoming, id), in the order they joined
};

// The tables are indexed by the id itself, so ids 0 to the maximum need one slot more than the
// maximum. Slot 0 of contexts_ stays empty, because reference 0 means no context.
Controller::Controller(const ControllerConfig& config)
    : config_(config), incoming_(kMaxTermId + 1), outgoing_(kMaxTermId + 1), contexts_(kMaxContextId + 1) {
  // One list, made once and lent to each report; the mark keeps it from being taken for a part of
  // the message.
  AllowedStreams_Append(allowed_.get(), Stream_both);
  allowed_->isVariable = 1;
  *versionText_ = Kept(NewText("ctlsim 1.0"));
  *dateText_ = Kept(NewText("2026-01-01"));

  // The built-in resource picture: two trunks with an ISDN and an SS7 link,
  // an extension board of eight lines (boardLines) in slot 1, then after
  // state1_next one board with its DSP resources.
  auto add = [this](PicturePart part, const std::function<void(AcpSignal&)>& fill) {
    // Each packet of the picture is encoded once, here, and its octets are kept, so later state
    // reads send the same packets without building them again. The message and the texts that fill
    // makes go with owned at the end of the call.
    OutMessage owned;
    Message& m = *owned;
    m.protocolIdentifier = coder_.ProtocolId();
    m.body.index = MessageBody_acp;
    m.body.acp.index = AcpPDU_signal1;
    fill(m.body.acp.signal1);
    const std::span<const uint8_t> bytes = coder_.Encode(&m);
    picture_[part].emplace_back(bytes.begin(), bytes.end());
  };
  for (int32_t trunk : {1, 2})
    add(kAfterStateFirst, [trunk](AcpSignal& s) {
      s.index = AcpSignal_trunk;
      s.trunk.trunk = trunk;
      s.trunk.state1 = TrunkState_normal;
      s.trunk.name = NewText("E1-" + std::to_string(trunk));
    });
  // A link on timeslot 16 of the trunk, in its own group; ISDN in state
  // multiple_frame_established, or SS7 worked.
  auto link = [](int32_t trunk, bool isdn) {
    return [trunk, isdn](AcpSignal& s) {
      s.index = AcpSignal_link;
      s.link.trunk = trunk;
      s.link.timeslot = 16;
      // The group has the number of the trunk, so the link of trunk 2 is in group 2, the group
      // that the association below joins to trunk 2.
      LinkInfo_INLINE_0_Append(&s.link.group, trunk);
      s.link.ext_info.index = isdn ? ExtLinkInfo_isdn : ExtLinkInfo_ss7;
      if (isdn)
        s.link.ext_info.isdn.lapdState = LAPDState_multiple_frame_established;
      else
        s.link.ext_info.ss7.ss7state = SS7State_worked;
    };
  };
  add(kAfterStateFirst, link(1, true));
  add(kAfterStateFirst, [lines = config_.boardLines](AcpSignal& s) {
    s.index = AcpSignal_ext_board;
    s.ext_board.slot = 1;
    s.ext_board.state1 = ExtensionState_active1;
    s.ext_board.version = NewText("FXS-" + std::to_string(lines));
    s.ext_board.channels = lines;
  });
  // Ends the first half of the picture, as state1_end ends the second; the packets go out in the
  // order they are added here.
  add(kAfterStateFirst, [](AcpSignal& s) { s.index = AcpSignal_state1_progress; });
  add(kAfterStateNext, link(2, false));
  add(kAfterStateNext, [](AcpSignal& s) {
    s.index = AcpSignal_group_association1;
    s.group_association1.group = 2;
    GroupAssociation_INLINE_0_Append(&s.group_association1.trunks, 2);
  });
  add(kAfterStateNext, [this](AcpSignal& s) {
    s.index = AcpSignal_board;
    BoardInfo& b = s.board;
    b.state1 = BoardState_active1;
    b.name = NewText(config_.boardName);
    b.host.iaddr = NewText(config_.boardHost);
    b.host.port = 21;
    b.g711.availible = 30;
    b.g723.availible = 8;
    b.g729.availible = 8;
    b.t38.availible = 4;
    b.modem_v90.availible = 4;
    b.modem_hdlc.availible = 4;
    b.player.availible = 8;
    b.recorder.availible = 4;
    b.board_version = {1, 0};
    b.driver_version.version = NewText("drv 1.0");
    b.driver_version.date = NewText("2026-01-01");
    b.driver_version.revision = 1;
  });
  add(kAfterStateNext, [](AcpSignal& s) { s.index = AcpSignal_state1_end; });
}

Controller::~Controller() = default;

size_t Controller::Terminations() const {
  size_t n = 0;
  for (const auto* table : {&incoming_, &outgoing_})
    for (const auto& t : *table) n += t != nullptr;
  return n;
}

size_t Controller::Contexts() const {
  size_t n = 0;
  for (const auto& c : contexts_) n += c != nullptr;
  return n;
}

// Forgets the terminations and contexts. Both tables are emptied whole, so no member has to leave
// its context first. The fault rules, the count of commands and the blocked resources stay, so a
// rule by number goes on counting over the next link.
void Controller::LinkDown() {
  for (auto* table : {&incoming_, &outgoing_})
    for (auto& t : *table) t.reset();
  for (auto& c : contexts_) c.reset();
}

// Gives null for an id outside the table as well as for one not held, so callers need one test for
// both.
Controller::Term* Controller::Find(bool incoming, int32_t id) const {
  if (id < 0 || id > kMaxTermId) return nullptr;
  return (incoming ? incoming_ : outgoing_)[static_cast<size_t>(id)].get();
}

// Takes the termination out of its context, on both sides. With no context it returns at once and
// leaves media as it is. A context that loses its last member stays until it is destroyed.
void Controller::LeaveContext(Term& term) {
  if (term.cref <= 0 || term.cref > kMaxContextId) return;
  if (Media* c = contexts_[static_cast<size_t>(term.cref)].get()) {
    // The member is found by the term itself: its table holds it at one id.
    for (auto it = c->members.begin(); it != c->members.end(); ++it)
      if (Find(it->first, it->second) == &term) {
        c->members.erase(it);
        break;
      }
  }
  term.cref = 0;
  term.media = static_cast<Stream>(Stream_neither);
}

// Leaving comes before the reset, because LeaveContext finds the member by looking it up in the
// table. Pointers to the termination are invalid afterwards; an id not held changes nothing.
void Controller::Remove(bool incoming, int32_t id) {
  if (Term* t = Find(incoming, id)) {
    LeaveContext(*t);
    (incoming ? incoming_ : outgoing_)[static_cast<size_t>(id)].reset();
  }
}

// Does not free the message: callers either lend it its parts or keep it in an OutMessage that
// releases them.
void Controller::Send(Message& m, Outbox& out) {
  const std::span<const uint8_t> bytes = coder_.Encode(&m);
  if (bytes.empty()) {
    out.Note("a built message does not encode; not sent");
    return;
  }
  out.Send(bytes.data(), bytes.size());
}

// Decodes one packet into in_, carries it out, and tells the caller what it was. The handlers get
// the message itself and not a copy, so whatever they keep beyond this call they have to copy.
Received Controller::Receive(const uint8_t* data, size_t size, Outbox& out) {
  Received r;
  if (!coder_.Decode(data, size, in_)) {
    out.Note("received a packet that does not decode: " + ToHex(data, size));
    return r;
  }
  r.decoded = true;
  r.seq = in_->seq;
  const MessageBody& body = in_->body;
  const bool acpCommand = body.index == MessageBody_acp && body.acp.index == AcpPDU_command;
  if (acpCommand) {
    r.acpCommand = body.acp.command.index;
    r.version = r.acpCommand == AcpCommand_version;
  }
  // Without answer only version commands get a reply; nothing is counted and no fault rule is
  // tried.
  if (!config_.answer) {
    if (r.version) SendVersion(in_->seq, out);
  } else if (body.index == MessageBody_term && body.term.pdu.index == TermControl_command) {
    // Counted before the handler runs, because Match compares a rule's number with the command at
    // hand: the first one is number 1.
    ++counted_;
    OnTermCommand(*in_, out);
  } else if (body.index == MessageBody_media && body.media.pdu.index == MediaControl_command) {
    ++counted_;
    OnMediaCommand(*in_, out);
  } else if (acpCommand) {
    // Version commands are left out of the count, so the number a rule names does not depend on
    // how often the program polls.
    if (!r.version) ++counted_;
    OnAcpCommand(*in_, out);
  }
  // Only now may the parts go: an answer may carry texts lent from the command, as the resource
  // status does.
  in_.FreeParts();
  return r;
}

// True means that the rule is dealt with and nothing more is to be sent; false leaves it to the
// caller to answer with an error.
bool Controller::DropOrIgnore(const FaultRule& rule, const std::string& what, Outbox& out) {
  if (rule.action == FaultRule::Drop) {
    out.Note("fault: dropping the link at " + what);
    out.Drop();
    return true;
  }
  if (rule.action == FaultRule::Ignore) {
    out.Note("fault: leaving " + what + " unanswered");
    return true;
  }
  return false;
}

// Finds the fault rule for a command. Rules by number are tried first and are used up; rules by
// kind stay and take each command that fits. The rule is returned as a copy, so it outlives its
// removal from the list.
std::optional<FaultRule> Controller::Match(CommandKind kind, const Message& m) {
  for (auto it = rules_.begin(); it != rules_.end(); ++it) {
    // A version command does not raise counted_, so without the last test it could take a rule
    // meant for a counted command.
    if (it->nth != 0 && it->nth == counted_ && kind != kCmdVersion) {
      // A rule by number takes one command.
      FaultRule taken = *it;
      rules_.erase(it);
      return taken;
    }
  }
  for (const FaultRule& rule : rules_) {
    if (rule.nth != 0 || rule.kind != kind) continue;
    if (!rule.termKind) return rule;
    // The kind of the termination the command names.
    if (kind == kCmdCreate) {
      // The termination does not exist yet at a create, so its kind comes from the command's own
      // parameters.
      const TermParams& p = m.body.term.pdu.command.create1;
      if (p.type1_present && p.type1.index == rule.termKind) return rule;
    } else if (kind == kCmdContextCreate || kind == kCmdContextAdd) {
      const MediaCommand& c = m.body.media.pdu.command;
      bool named = false;
      ForEachUnit(kind == kCmdContextCreate ? c.create1 : c.add, [&](const ContextUnit& u) {
        const auto [incoming, id] = RefOf(u.ref);
        const Term* t = Find(incoming, id);
        // One member of that kind is enough for the rule to take the whole command.
        named = named || (t != nullptr && t->kind == rule.termKind);
      });
      if (named) return rule;
    } else if (m.body.index == MessageBody_term) {
      // The other termination commands name one held termination. Management commands, and context
      // commands that list no members, never fit a rule that names a kind.
      const auto [incoming, id] = RefOf(m.body.term.ref);
      const Term* t = Find(incoming, id);
      if (t != nullptr && t->kind == rule.termKind) return rule;
    }
  }
  return std::nullopt;
}

// A negative error sends success, any other value a failure with that code.
void Controller::SendTermResult(int32_t seq, bool incoming, int32_t id, TermCommand_Alternative command,
                                int32_t error, Outbox& out) {
  Message m{};
  m.protocolIdentifier = coder_.ProtocolId();
  m.seq = seq;
  m.body.index = MessageBody_term;
  SetTermReference(m.body.term.ref, incoming, id);
  m.body.term.pdu.index = TermControl_response;
  m.body.term.pdu.response.index = ResponseTo(command);
  TermResult& result = m.body.term.pdu.response.create1;  // every alternative is a TermResult
  if (error < 0) {
    result.index = TermResult_success;
  } else {
    result.index = TermResult_fail;
    result.fail = static_cast<TermError>(error);
  }
  Send(m, out);
}

// There is no sequence number to carry, so the reference of the context ties the response to its
// command. A negative mediaError means success.
void Controller::SendMediaResult(int32_t ref, MediaCommand_Alternative command, int32_t mediaError, Outbox& out) {
  Message m{};
  m.protocolIdentifier = coder_.ProtocolId();
  m.body.index = MessageBody_media;
  m.body.media.ref = ref;
  m.body.media.pdu.index = MediaControl_response;
  m.body.media.pdu.response.index = ResponseTo(command);
  // The result of a query has a type of its own; from here it is a failure whatever mediaError
  // says.
  if (command == MediaCommand_query) {
    m.body.media.pdu.response.query.index = MediaInfoResult_fail;
  } else {
    MediaResult& result = m.body.media.pdu.response.create1;  // create, destroy and add alike
    if (mediaError < 0) {
      result.index = MediaResult_success;
    } else {
      result.index = MediaResult_fail;
      result.fail.index = MediaErrorCause_media;
      result.fail.media = static_cast<MediaError>(mediaError);
    }
  }
  Send(m, out);
}

// Refuses a create or an add by naming each termination that is not held, instead of giving one
// error for the context.
void Controller::SendMediaTermErrors(int32_t ref, MediaCommand_Alternative command,
                                     const std::vector<std::pair<bool, int32_t>>& refs, Outbox& out) {
  OutMessage owned;  // the list of errors is its own
  Message& m = *owned;
  m.protocolIdentifier = coder_.ProtocolId();
  m.body.index = MessageBody_media;
  m.body.media.ref = ref;
  m.body.media.pdu.index = MediaControl_response;
  m.body.media.pdu.response.index = ResponseTo(command);
  MediaResult& result = m.body.media.pdu.response.create1;
  result.index = MediaResult_fail;
  result.fail.index = MediaErrorCause_termination;
  for (const auto& [incoming, id] : refs) {
    MediaTermError e{};
    SetTermReference(e.ref, incoming, id);
    e.cause = TermError_notExists;
    MediaTermErrors_Append(&result.fail.termination, e);
  }
  Send(m, out);
}

// Sends the state of a termination as it is now. The streams to report as running come from the
// caller, so that a member can first be shown without any.
void Controller::Report(TermSignal_Alternative signal, bool incoming, int32_t id, const Term& term, Stream media,
                        Outbox& out) {
  Message m{};
  m.protocolIdentifier = coder_.ProtocolId();
  m.body.index = MessageBody_term;
  SetTermReference(m.body.term.ref, incoming, id);
  m.body.term.pdu.index = TermControl_signal1;
  m.body.term.pdu.signal1.index = signal;
  TermInformation& info = m.body.term.pdu.signal1.info;  // initializing has the same layout
  // For an inactive termination state1 stays as the zeroed message has it.
  if (term.active) {
    info.state1.index = TermState_active1;
    if (term.kind == TermType_modem) {
      info.state1.active1.index = TermActiveState_modem;
      info.state1.active1.modem = {33600, 33600, MdmCarrier_v34};
    }
  }
  // In a context with no stream running the stream is reported as neither too. For a member of
  // context 7 joined with both, the first report of the joined style says neither and neither, the
  // second both and both. Outside a context the termination's own stream is sent.
  info.stream = media == Stream_neither && term.cref != 0 ? Stream_neither : term.stream;
  info.media = media;
  info.allowedStreams = *allowed_;
  info.params = *term.params;  // lent: the message is not freed
  info.cref = term.cref;
  Send(m, out);
}

// Two members give two reports in the style one. In the joined style they give four: both without
// streams, then both with them, so the program sees all the members before any stream runs.
void Controller::ReportMembers(const std::vector<std::pair<bool, int32_t>>& refs, Outbox& out) {
  if (config_.style == ReportStyle::Joined)
    for (const auto& [incoming, id] : refs)
      if (const Term* t = Find(incoming, id)) Report(TermSignal_info, incoming, id, *t, Stream_neither, out);
  for (const auto& [incoming, id] : refs)
    if (const Term* t = Find(incoming, id)) Report(TermSignal_info, incoming, id, *t, t->media, out);
}

void Controller::Activate(const std::vector<std::pair<bool, int32_t>>& refs, Outbox& out) {
  // A board opens a player's stream once the player plays into a context.
  for (const auto& [incoming, id] : refs) {
    Term* t = Find(incoming, id);
    // Kind player means that the parameters are present, so they can be read below without a test
    // for type1_present.
    if (t == nullptr || t->kind != TermType_player || t->streamOpened) continue;
    const PlayerParams& player = t->params->type1.player;
    if (player.index != PlayerParams_host) continue;  // the board plays files of its own
    t->streamOpened = true;
    out.OpenStream(id, Plain(player.host.iaddr), player.host.port);
  }
}

// Carries out one termination command. In the switch a return means that it was answered, and a
// break that the termination is not held, which the line after the switch answers.
void Controller::OnTermCommand(const Message& m, Outbox& out) {
  const auto [incoming, id] = RefOf(m.body.term.ref);
  const TermCommand& c = m.body.term.pdu.command;
  const CommandKind kind = CommandKindOf(MessageBody_term, c.index);
  if (kind == kCmdOther) return;  // a later command: not known here
  // The rule comes before any change to the tables: a create that is refused, ignored or met by a
  // drop leaves no termination behind.
  if (const std::optional<FaultRule> rule = Match(kind, m)) {
    if (!DropOrIgnore(*rule, std::string(CommandKindName(kind)) + " " + RefText(incoming, id), out))
      SendTermResult(m.seq, incoming, id, c.index, rule->code, out);
    return;
  }
  Term* term = Find(incoming, id);
  switch (c.index) {
    case TermCommand_create1: {
      // A reference it holds is not made again: the program has to release it first.
      if (term != nullptr) {
        SendTermResult(m.seq, incoming, id, TermCommand_create1, kTermErrorBadReference, out);
        return;
      }
      auto fresh = std::make_unique<Term>();
      // Receive frees the command when this returns, so the parameters are copied in full. They
      // are marked variable because Report lends them to its messages.
      TermParams_Assign(fresh->params.get(), c.create1, ASSIGN_ALWAYS_COPY | ASSIGN_MARK_VARIABLE);
      if (c.create1.type1_present) fresh->kind = c.create1.type1.index;
      // The reference stays good after the move below, which hands over the pointer and leaves the
      // termination where it is.
      Term& t = *fresh;
      (incoming ? incoming_ : outgoing_)[static_cast<size_t>(id)] = std::move(fresh);
      SendTermResult(m.seq, incoming, id, TermCommand_create1, -1, out);
      // A new outgoing termination reports its state; a player reports when
      // it plays into a context. (A player's report without a context, taken
      // after the board began to read its stream, would end it.)
      if (!incoming && t.kind != TermType_player) Report(TermSignal_info, incoming, id, t, Stream_neither, out);
      return;
    }
    case TermCommand_release:
      if (term == nullptr) break;
      // From here term points to nothing; the result is built from the direction and id alone.
      Remove(incoming, id);
      SendTermResult(m.seq, incoming, id, c.index, -1, out);
      return;
    case TermCommand_activate: {
      if (term == nullptr) break;
      // The result goes out before the report, so the program learns that its command was taken
      // before it sees the new state.
      SendTermResult(m.seq, incoming, id, c.index, -1, out);
      // Proceeding and alerting say how far the call is; every other
      // activation makes the termination active.
      const TermActivateParams& a = c.activate;
      const bool progressOnly =
          a.index == TermActivateParams_signalling && (a.signalling.index == SignallingActivateParams_proceeding ||
                                                       a.signalling.index == SignallingActivateParams_alerting);
      // A second activation gets its result but no further report, as nothing has changed.
      if (!progressOnly && !term->active) {
        term->active = true;
        Report(TermSignal_info, incoming, id, *term, term->media, out);
      }
      return;
    }
    case TermCommand_query:
    case TermCommand_user2user:
    case TermCommand_modify:
    case TermCommand_debug:
      if (term == nullptr) break;
      // These commands are only acknowledged: the termination stays as it was.
      SendTermResult(m.seq, incoming, id, c.index, -1, out);
      return;
  }
  SendTermResult(m.seq, incoming, id, c.index, kTermErrorNotExists, out);
}

// Carries out one context command. Destroy, query and an add for reference 0 are finished inside
// the switch; a create and an add for a context go on below it, where the members join.
void Controller::OnMediaCommand(const Message& m, Outbox& out) {
  const int32_t ref = m.body.media.ref;
  const MediaCommand& c = m.body.media.pdu.command;
  const CommandKind kind = CommandKindOf(MessageBody_media, c.index);
  if (kind == kCmdOther) return;
  // A rule's code above 4 is sent as 4.
  if (const std::optional<FaultRule> rule = Match(kind, m)) {
    if (!DropOrIgnore(*rule, std::string(CommandKindName(kind)) + " " + std::to_string(ref), out))
      SendMediaResult(ref, c.index, std::min<int32_t>(rule->code, 4), out);
    return;
  }
  // The range is tested before the table is read. Null stands for a reference out of range, for 0
  // and for a context not held, and the cases below tell them apart where it matters.
  Media* context = ref > 0 && ref <= kMaxContextId ? contexts_[static_cast<size_t>(ref)].get() : nullptr;
  // The listed members, and those the controller does not hold.
  std::vector<std::pair<bool, int32_t>> listed, missing;
  if (c.index == MediaCommand_create1 || c.index == MediaCommand_add)
    ForEachUnit(c.index == MediaCommand_create1 ? c.create1 : c.add, [&](const ContextUnit& u) {
      const auto r = RefOf(u.ref);
      (Find(r.first, r.second) != nullptr ? listed : missing).push_back(r);
    });
  switch (c.index) {
    case MediaCommand_create1: {
      // The refusals come in this order: a reference out of range, a context already held, members
      // not held. The context is made after all three, so a refused create leaves nothing behind.
      if (ref <= 0 || ref > kMaxContextId) return SendMediaResult(ref, c.index, kMediaErrorBadReference, out);
      if (context != nullptr) return SendMediaResult(ref, c.index, kMediaErrorAlreadyPending, out);
      if (!missing.empty()) return SendMediaTermErrors(ref, c.index, missing, out);
      contexts_[static_cast<size_t>(ref)] = std::make_unique<Media>();
      context = contexts_[static_cast<size_t>(ref)].get();
      break;
    }
    case MediaCommand_destroy: {
      if (context == nullptr) return SendMediaResult(ref, c.index, kMediaErrorBadReference, out);
      SendMediaResult(ref, c.index, -1, out);
      // The members report that they are in no context; their streams stay
      // as the context had them.
      const auto members = context->members;
      // The loop runs over a copy, because LeaveContext erases each member from the context's own
      // list.
      for (const auto& [incoming, id] : members)
        if (Term* t = Find(incoming, id)) {
          // LeaveContext sets media to neither, so the value is kept and put back for the report
          // and for later ones.
          const Stream media = t->media;
          LeaveContext(*t);
          t->media = media;
          Report(TermSignal_info, incoming, id, *t, media, out);
        }
      contexts_[static_cast<size_t>(ref)].reset();
      return;
    }
    case MediaCommand_query: {
      // The -1 is not used here: for a query SendMediaResult sends a failure.
      if (context == nullptr) return SendMediaResult(ref, c.index, -1, out);
      OutMessage owned;  // the list of members is its own
      Message& q = *owned;
      q.protocolIdentifier = coder_.ProtocolId();
      q.body.index = MessageBody_media;
      q.body.media.ref = ref;
      q.body.media.pdu.index = MediaControl_response;
      q.body.media.pdu.response.index = MediaResponse_query;
      ::Context& list = q.body.media.pdu.response.query.success;
      // The members are listed in the order they joined.
      for (const auto& [incoming, id] : context->members) {
        ContextUnit u{};
        SetTermReference(u.ref, incoming, id);
        if (const Term* t = Find(incoming, id)) u.stream = t->stream;
        Context_Append(&list, u);
      }
      Send(q, out);
      return;
    }
    case MediaCommand_add:
      if (ref == 0) {
        // An add for no context takes the members out of theirs.
        SendMediaResult(ref, c.index, -1, out);
        // Only those it holds are taken out and reported; the missing ones are passed over and the
        // result is still success. One that was in no context is reported too.
        for (const auto& [incoming, id] : listed) {
          Term* t = Find(incoming, id);
          LeaveContext(*t);
          Report(TermSignal_info, incoming, id, *t, Stream_neither, out);
        }
        return;
      }
      if (context == nullptr) return SendMediaResult(ref, c.index, kMediaErrorBadReference, out);
      // As with a create it is all or nothing: one member not held, and none joins.
      if (!missing.empty()) return SendMediaTermErrors(ref, c.index, missing, out);
      break;
  }
  // A create or an add: the members join with the streams the command gives.
  ForEachUnit(c.index == MediaCommand_create1 ? c.create1 : c.add, [&](const ContextUnit& u) {
    const auto [incoming, id] = RefOf(u.ref);
    // Never null here: with any member missing, the switch has already returned.
    Term* t = Find(incoming, id);
    // A member that is already in this context keeps its place and only changes its streams, so
    // one named twice is listed once. One from another context leaves that first, as a termination
    // is in one context at most.
    if (t->cref != ref) {
      LeaveContext(*t);
      t->cref = ref;
      context->members.emplace_back(incoming, id);
    }
    t->stream = u.stream;
    t->media = u.stream;
    // A player counts as active as soon as it joins, without an activate command.
    if (t->kind == TermType_player) t->active = true;
  });
  // The order is the result, then the reports, then the opening of streams. A player has thus been
  // reported in its context before the board begins to read its stream.
  SendMediaResult(ref, c.index, -1, out);
  ReportMembers(listed, out);
  Activate(listed, out);
}

// The two texts are lent from the controller and the message is not freed, so they serve each
// answer.
void Controller::SendVersion(int32_t seq, Outbox& out) {
  Message m{};
  m.protocolIdentifier = coder_.ProtocolId();
  m.seq = seq;
  m.body.index = MessageBody_acp;
  m.body.acp.index = AcpPDU_response;
  m.body.acp.response.index = AcpResponse_version;
  VersionInfo& info = m.body.acp.response.version;
  info.type1 = BuildType_test;
  info.version = *versionText_;
  info.date = *dateText_;
  info.revision = config_.revision;
  Send(m, out);
}

// Name and type together make the key, so one name with two types is two resources. One not seen
// before is added as not blocked, and asking for its status is enough for that.
Controller::Resource& Controller::ResourceOf(const ResourceId& id) {
  const std::string name = Plain(id.name);
  auto it = std::find_if(resources_.begin(), resources_.end(),
                         [&](const Resource& r) { return r.name == name && r.type == id.type1; });
  if (it == resources_.end()) it = resources_.insert(resources_.end(), Resource{name, id.type1, false});
  return *it;
}

void Controller::SendAbort(int32_t seq, Outbox& out) {
  Bytes abort;
  // The name has to stay in the table of built-in messages; the result is not looked at here.
  BuiltinMessage("abort_response", seq, &abort);
  out.Send(abort.data(), abort.size());
}

void Controller::SendResourceStatus(const ResourceId& id, Outbox& out) {
  const bool blocked = ResourceOf(id).blocked;
  Message m{};
  m.protocolIdentifier = coder_.ProtocolId();
  m.body.index = MessageBody_acp;
  m.body.acp.index = AcpPDU_signal1;
  m.body.acp.signal1.index = AcpSignal_resource_status;
  ResourceStatus& s = m.body.acp.signal1.resource_status;
  // The name stays with the command, so this must be sent before Receive frees the command's
  // parts.
  s.resource.name = id.name;  // lent from the received command
  s.resource.type1 = id.type1;
  s.used = 0;
  s.state1 = blocked ? ResourceState_blocked : ResourceState_available;
  Send(m, out);
}

// Carries out one management command. A version command passes through here as well, so a rule by
// kind can take it, though a rule by number cannot.
void Controller::OnAcpCommand(const Message& m, Outbox& out) {
  const AcpCommand& c = m.body.acp.command;
  const CommandKind kind = CommandKindOf(MessageBody_acp, c.index);
  if (const std::optional<FaultRule> rule = Match(kind, m)) {
    // Whatever code the rule holds, the refusal is the abort response, which carries no code.
    if (!DropOrIgnore(*rule, CommandKindName(kind), out)) SendAbort(m.seq, out);
    return;
  }
  // A later command is refused as those it does not serve are.
  if (!IsAlternative(c.index, AcpCommand_AlternativeCount)) return SendAbort(m.seq, out);
  switch (c.index) {
    case AcpCommand_version:
      SendVersion(m.seq, out);
      return;
    case AcpCommand_state1_first:
    case AcpCommand_state1_next:
      // When reply scripts are given, nothing is sent from here for the two state reads.
      if (config_.builtinState)
        for (const Bytes& packet : picture_[c.index == AcpCommand_state1_first ? kAfterStateFirst : kAfterStateNext])
          out.Send(packet.data(), packet.size());
      return;
    case AcpCommand_resource_block1:
    case AcpCommand_resource_unblock: {
      const ResourceId& id = c.index == AcpCommand_resource_block1 ? c.resource_block1 : c.resource_unblock;
      // The state changes before the status goes out, so the answer to a block already says
      // blocked.
      ResourceOf(id).blocked = c.index == AcpCommand_resource_block1;
      SendResourceStatus(id, out);
      return;
    }
    case AcpCommand_resource_status:
      SendResourceStatus(c.resource_status, out);
      return;
    case AcpCommand_channel1_block1:
    case AcpCommand_channel1_unblock:
    case AcpCommand_channel1_reset1:
    case AcpCommand_group_block1:
    case AcpCommand_group_unblock:
    case AcpCommand_group_reset1:
    case AcpCommand_link_activate:
    case AcpCommand_link_deactivate:
    case AcpCommand_link_inhibit:
    case AcpCommand_link_uninhibit:
    case AcpCommand_notification:
      SendAbort(m.seq, out);  // not served
      return;
  }
}

// Takes one script line as text. There are two refusals: a line that is none of these gets a
// message made here, and one that leaves a text in error is refused with that text. After false
// nothing has been sent for a line refused by either.
bool Controller::Apply(const std::string& text, Outbox& out, std::string* error) {
  ControllerLine line;
  if (!ParseControllerLine(text, &line, error)) {
    *error = "not a far-side or fault line: " + text;
    return false;
  }
  if (!error->empty()) return false;
  return ApplyLine(line, out, error);
}

// Carries out a line already parsed. The message prepared at the top serves digits, modem and
// abort lines; calls and progress change a termination and send its state through Report.
bool Controller::ApplyLine(const ControllerLine& line, Outbox& out, std::string* error) {
  // The parts made for the signal go with the owner.
  OutMessage owned;
  Message& m = *owned;
  m.protocolIdentifier = coder_.ProtocolId();
  m.body.index = MessageBody_term;
  SetTermReference(m.body.term.ref, line.incoming, line.id);
  m.body.term.pdu.index = TermControl_signal1;
  TermSignal& s = m.body.term.pdu.signal1;
  Term* term = Find(line.incoming, line.id);
  switch (line.kind) {
    case ControllerLine::CallLine:
    case ControllerLine::CallTrunk: {
      // The lowest free id from 1 on is taken, so with 1 and 3 held a call gets 2. Id 0 is never
      // given to a call.
      int32_t id = 1;
      while (id <= kMaxTermId && incoming_[static_cast<size_t>(id)] != nullptr) ++id;
      if (id > kMaxTermId) {
        *error = "no free incoming reference";
        return false;
      }
      auto fresh = std::make_unique<Term>();
      fresh->kind = TermType_signalling;
      TermParams& p = *fresh->params;
      p.type1_present = 1;
      p.type1.index = TermType_signalling;
      SignallingParams& sig = p.type1.signalling;
      sig.txMedium = TMR_tspeech;
      if (!line.caller.empty()) {
        sig.callerNumber_present = 1;
        sig.callerNumber = Kept(NewText(line.caller));
      }
      if (!line.called.empty()) {
        sig.calledNumber_present = 1;
        sig.calledNumber = Kept(NewText(line.called));
      }
      sig.extended_present = 1;
      // The meaning of a and b depends on the line: slot and channel for a call on a line, group
      // and trunk for a call on a trunk, where c is the timeslot.
      if (line.kind == ControllerLine::CallLine) {
        sig.extended.index = ExtendedParameters_ak;
        sig.extended.ak.slot = line.a;
        sig.extended.ak.channel1 = line.b;
      } else {
        sig.group = line.a;
        sig.extended.index = ExtendedParameters_trunk;
        sig.extended.trunk.trunk = line.b;
        sig.extended.trunk.timeslot = line.c;
      }
      const Term& t = *fresh;
      incoming_[static_cast<size_t>(id)] = std::move(fresh);
      // The call is in the table before it is announced, so the program's first command for it
      // finds it.
      Report(TermSignal_initializing, true, id, t, Stream_neither, out);
      // The line does not choose the id, so the note tells which one later lines have to name.
      out.Note("call on incoming " + std::to_string(id));
      return true;
    }
    case ControllerLine::Digits: {
      s.index = TermSignal_proceeding;
      ToneParams* tone;
      // A reference that is not held is treated as a call, so digits can be sent for it too; the
      // other kinds get the media form.
      if (term == nullptr || term->kind == TermType_signalling) {
        s.proceeding.index = TermProceeding_signalling;
        s.proceeding.signalling.index = SignallingProceeding_dtmf;
        tone = &s.proceeding.signalling.dtmf;
      } else {
        s.proceeding.index = TermProceeding_media_info;
        s.proceeding.media_info.index = MediaInfoProceeding_dtmf;
        tone = &s.proceeding.media_info.dtmf;
      }
      tone->description.index = ToneDescription_dtmfDigit;
      tone->description.dtmfDigit.digit = NewText(line.caller);
      Send(m, out);
      return true;
    }
    case ControllerLine::Progress: {
      if (term == nullptr) {
        *error = RefText(line.incoming, line.id) + " is not held";
        return false;
      }
      // Only a call has a call state. It is kept in the parameters, so later reports carry it as
      // well.
      if (term->kind == TermType_signalling) {
        SignallingParams& sig = term->params->type1.signalling;
        sig.callState_present = 1;
        sig.callState = line.progress;
      }
      // An answer makes the termination active; a later progress line does not undo that.
      if (line.progress == CallState_answer) term->active = true;
      Report(TermSignal_info, line.incoming, line.id, *term, term->media, out);
      return true;
    }
    case ControllerLine::ModemAuth:
    case ControllerLine::ModemAcct: {
      s.index = TermSignal_proceeding;
      s.proceeding.index = TermProceeding_media_info;
      s.proceeding.media_info.index = MediaInfoProceeding_modem;
      ModemProceeding& modem = s.proceeding.media_info.modem;
      if (line.kind == ControllerLine::ModemAuth) {
        modem.index = ModemProceeding_auth;
        modem.auth.username = NewText(line.caller);
        modem.auth.password = NewText(line.called);
      } else {
        modem.index = ModemProceeding_acct;
        // The five values of the line are taken in this order: octets out and in, packets out and
        // in, then the time.
        INTEGER64Bits* fields[] = {&modem.acct.octetsOut, &modem.acct.octetsIn, &modem.acct.packetsOut,
                                   &modem.acct.packetsIn, &modem.acct.time};
        for (int i = 0; i < 5; ++i) {
          const auto v = static_cast<uint64_t>(line.acct[i]);
          // Each value is split into two halves of 32 bits: 4294967298 gives high 1 and low 2. The
          // halves are signed, so 4294967295 gives high 0 and low -1.
          fields[i]->low = static_cast<int32_t>(static_cast<uint32_t>(v));
          fields[i]->high = static_cast<int32_t>(static_cast<uint32_t>(v >> 32));
        }
      }
      Send(m, out);
      return true;
    }
    case ControllerLine::Abort:
      s.index = TermSignal_abort;
      // The same number c is an error code for an abnormal abort and a plain cause for a normal
      // one.
      if (line.abnormal) {
        s.abort.index = TermAbortCause_abnormal;
        s.abort.abnormal = static_cast<TermError>(line.c);
      } else {
        s.abort.index = TermAbortCause_normal;
        s.abort.normal = line.c;
      }
      Send(m, out);
      // The termination goes after its signal and leaves its context too. For a reference that is
      // not held the signal is still sent, and there is nothing to remove.
      Remove(line.incoming, line.id);
      return true;
    case ControllerLine::Fault: {
      FaultRule rule = line.rule;
      // The line counts from now on: with 7 commands counted, a count of 2 gives number 9, the
      // second counted command to come. With a count of 0 the rule stays as it was parsed.
      if (line.count != 0) rule.nth = counted_ + line.count;
      rules_.push_back(rule);
      out.Note("fault rule: " + rule.text);
      return true;
    }
    case ControllerLine::FaultClear:
      rules_.clear();
      out.Note("fault rules cleared");
      return true;
  }
  return false;
}

}  // namespace ctlsim
