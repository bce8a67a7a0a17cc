// Media context commands: create, destroy, query and add, with the context's
// member list, in the router's one message; and the text lists of outgoing
// messages.
#include <optional>

#include "protocol/TermRef.h"
#include "router/Uroutcoderlist.h"
#include "router/Urouting.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Uroutingitems.h"

TRoutProcessor::TRoutProcessor(TRouterLogProc logProc, tNoThread) : logProc_(logProc) { ProtocolLevel = 3; }

void TRoutProcessor::InstallModelSenders() {
  TermRequestSender = [this](TCustomMeltarTermination* term, TTermRequestCode code, bool& sent) {
    SendTermCommand(term, code, sent);
  };
  ContextRequestSender = [this](TMeltarContext* context, TContextRequestCode code, bool& sent) {
    SendMediaCommand(context, code, sent);
  };
}

void TRoutProcessor::ClearModelSenders() {
  TermRequestSender = nullptr;
  ContextRequestSender = nullptr;
}

void TRoutProcessor::BuildMemberList(Context& list, const TMeltarContext* context) {
  list = Context{};
  for (int32_t i = 0; i < context->GetMemberCount(); ++i) {
    const tContextMember* member = context->GetMember(i);
    // A member that a failed reply named stays out of every later request.
    if (member == nullptr || member->ErrorMark != 0) continue;
    ContextUnit unit{};
    SetTermReference(unit.ref, member->RefKind == refIncoming, member->TermId);
    unit.stream = ProtocolItem(member->Stream);
    if (member->Gain > 0) {
      unit.gain_present = 1;
      unit.gain = member->Gain;
    }
    AppendCoderNode<ContextUnit>(list, unit);
  }
  list.isVariable = 0;
}

void TRoutProcessor::StringsToCoderList(SequenceOf& list, const std::vector<std::string>* texts) {
  list.isVariable = 1;
  if (texts == nullptr) return;
  list.head = nullptr;
  list.tail = nullptr;
  list.length = 0;
  for (const std::string& text : *texts) AppendCoderNode<Charstring>(list, MakeCoderText(text));
}

namespace {

// The command a request code asks for; none for a code no name has.
std::optional<MediaCommand_Alternative> MediaCommandOf(TContextRequestCode code) {
  switch (code) {
    case crcCreate:
      return MediaCommand_create1;
    case crcDestroy:
      return MediaCommand_destroy;
    case crcQuery:
      return MediaCommand_query;
    case crcAdd:
      return MediaCommand_add;
  }
  return std::nullopt;
}

}  // namespace

void TRoutProcessor::SendMediaCommand(TMeltarContext* context, TContextRequestCode code, bool& sent) {
  FreeMessage();
  sent = false;
  if (context == nullptr) return;
  MediaCommand& command = message_->body.media.pdu.command;
  const std::optional<MediaCommand_Alternative> index = MediaCommandOf(code);
  if (!index) return;
  command.index = *index;
  // A context of a controller outside 1..4 gets nothing built or sent.
  if (context->Controller < 1 || context->Controller > MaxControllers) {
    FreeMessage();
    return;
  }
  message_->body.index = MessageBody_media;
  message_->body.media.ref = context->ContextId;
  message_->body.media.pdu.index = MediaControl_command;
  if (code == crcCreate) BuildMemberList(command.create1, context);
  if (code == crcAdd) BuildMemberList(command.add, context);
  sent = SendToController(ControllerLink(context->Controller));
}
