// The termination command builder: every request of a termination becomes a
// command in the router's one message, filled from the termination's fields
// and sent to its controller; some requests send a modify right after.
#include <array>
#include <cstring>
#include <type_traits>

#include "platform/Strings.h"
#include "protocol/TermRef.h"
#include "router/Uroutcoderlist.h"
#include "router/Urouting.h"
#include "router/model/Umeltarplayer.h"
#include "router/model/Umeltarterminations.h"
#include "router/model/Uroutingitems.h"

namespace {
// The one amplitude BuildTermModify gives a tone, whatever its digits or length.
constexpr int32_t kToneAmplitude = 16384;

HostAddress MakeHost(const std::string& address, int32_t port) { return HostAddress{MakeCoderText(address), port}; }

// Anything but the SS7 kind goes out as ISDN, numberKindNone included, so a caller tests for that
// kind first and leaves the whole type out.
void FillNumberType(NumberType& type, const tNumberTypeInfo& info) {
  if (info.Kind == numberKindSs7) {
    type.index = NumberType_ss7;
    type.ss7.nature_of_address = info.Ss7Nature;
    type.ss7.routing_to1_internal_network = info.Ss7Routing;
    type.ss7.numbering_plan = info.Ss7Plan;
    return;
  }
  type.index = NumberType_isdn;
  type.isdn.type1 = ProtocolItem(info.IsdnType);
  type.isdn.plan = info.IsdnPlan;
  // The top bit of Screening says that an indicator was given, the low seven bits hold it: 0x83
  // sends indicator 3, while 0x03 sends none.
  if ((info.Screening & 0x80) != 0) {
    type.isdn.screeningInd_present = 1;
    type.isdn.screeningInd = static_cast<ISDN_NumberType_INLINE_2>(info.Screening & 0x7F);
  }
}

// The stored capability set of a signalling termination as the packet part of
// its extended parameters.
void FillCapabilitySet(PacketParams& packet, const TSignallingMeltarTermination& term) {
  // GetRtpCapabilities fills all three locals. The payload slots start at 0, which counts as a
  // payload below, so a slot without one has to come back negative.
  tHostAddress address;
  std::array<int32_t, 6> payloads{};
  uint8_t capsByte = 0;
  term.GetRtpCapabilities(address, payloads, capsByte);
  // The set is marked present even with no address and no payload in it; both callers look at
  // RtpCapsPresent before they come here.
  packet.rtpCapabilitySet_present = 1;
  RtpCapabilitySet& set = packet.rtpCapabilitySet;
  if (!address.Address.empty()) {
    set.rtp_present = 1;
    set.rtp = MakeHost(address.Address, address.Port);
  }
  // Payload 0 is a real entry and a negative one an empty slot: 0, 8, -1, -1, -1, -1 puts 0 and 8
  // in the list, in that order.
  for (int32_t payload : payloads)
    if (payload >= 0) AppendCoderNode<Payload>(set.capabilities.capabilitySet, static_cast<Payload>(payload));
}

// Copies the four values without looking at DtmfParamsSet: the choice to send them is made in
// SendTermCommand and reaches here through the dtmfParams flag of SendTermFollowUp.
void FillDtmfParams(TermParams& params, const TSignallingMeltarTermination& term) {
  params.dtmf_params_present = 1;
  params.dtmf_params.threshold.twist = term.DtmfTwist;
  params.dtmf_params.threshold.ratio = term.DtmfRatio;
  params.dtmf_params.threshold.noise = term.DtmfNoise;
  params.dtmf_params.level.silence = term.DtmfSilence;
}

// An optional field goes out only with its _present flag, set here when the termination holds a
// value: a category of 0 or more, a number that is not empty, a type whose kind is not
// numberKindNone.
void FillSignalling(TermParams& params, const TSignallingMeltarTermination& term) {
  params.type1.index = TermType_signalling;
  SignallingParams& s = params.type1.signalling;
  s.group = term.Group;
  if (term.CallerCategory >= 0) {
    s.callerCategory_present = 1;
    s.callerCategory = term.CallerCategory;
  }
  if (term.CalledCategory >= 0) {
    s.calledCategory_present = 1;
    s.calledCategory = term.CalledCategory;
  }
  if (!term.CallerNumber.empty()) {
    s.callerNumber_present = 1;
    s.callerNumber = MakeCoderText(term.CallerNumber);
  }
  if (!term.CalledNumber.empty()) {
    s.calledNumber_present = 1;
    s.calledNumber = MakeCoderText(term.CalledNumber);
  }
  if (term.CallerType.Kind != numberKindNone) {
    s.callerType_present = 1;
    FillNumberType(s.callerType, term.CallerType);
  }
  if (term.CalledType.Kind != numberKindNone) {
    s.calledType_present = 1;
    FillNumberType(s.calledType, term.CalledType);
  }
  s.txMedium = static_cast<TMR>(term.TxMedium);
  switch (term.ExtendedKind) {
    case extFXS:
      s.extended_present = 1;
      s.extended.index = ExtendedParameters_ak;
      s.extended.ak.slot = term.ExtendedParam1;
      s.extended.ak.channel1 = term.ExtendedParam2;
      break;
    case extTrunk:
      // A trunk with a negative timeslot is created without the extended part; timeslot 0 is sent.
      // The FXS case has no such test and sends its slot and channel as they are.
      if (term.ExtendedParam2 < 0) break;
      s.extended_present = 1;
      s.extended.index = ExtendedParameters_trunk;
      s.extended.trunk.trunk = term.ExtendedParam1;
      s.extended.trunk.timeslot = term.ExtendedParam2;
      break;
    case extH323:
    case extSIP:
      // Without a stored capability set the packet part is left out here; modifyCapabilities can
      // send it later, once RtpCapsPresent is set.
      if (term.RtpCapsPresent == 0) break;
      s.extended_present = 1;
      s.extended.index = ExtendedParameters_packet;
      FillCapabilitySet(s.extended.packet, term);
      break;
    case extNone:
      break;
  }
  // Detection belongs to the common parameters, not to the signalling part. As the create carries
  // it already, the modify that follows a signalling create does not ask for it again.
  if (term.DtmfDetect != 0) {
    params.dtmf_present = 1;
    params.dtmf = 1;
  }
}

void FillModem(TermParams& params, const TModemMeltarTermination& term) {
  params.type1.index = TermType_modem;
  ModemParams& m = params.type1.modem;
  m.cid = MakeCoderText(term.CallerId);
  m.cdid = MakeCoderText(term.CalledId);
  // A fax runs a program with three arguments in this order: "-f", the file, then the direction.
  // faxReceive gives "receive", any other direction above faxNone gives "transmit".
  if (term.FaxDirection > faxNone) {
    m.fax_present = 1;
    m.execfile_present = 1;
    m.execfile = MakeCoderText("/usr/local/bin/fax");
    m.execargs_present = 1;
    m.execargs.isVariable = 1;
    AppendCoderNode<Charstring>(m.execargs, MakeCoderText("-f"));
    AppendCoderNode<Charstring>(m.execargs, MakeCoderText(term.FaxFile));
    AppendCoderNode<Charstring>(m.execargs, MakeCoderText(term.FaxDirection == faxReceive ? "receive" : "transmit"));
  }
}

// Payload, destination host and vad go out with every RTP create; the other fields only when their
// own mark or value says they were set, so a source port without a source address is not sent.
void FillRtp(TermParams& params, const TRTPMeltarTermination& term) {
  params.type1.index = TermType_rtp;
  RtpParams& r = params.type1.rtp;
  r.payload = static_cast<Payload>(term.Payload);
  r.dhost = MakeHost(term.DestAddress, term.DestPort);
  if (!term.SourceAddress.empty()) {
    r.shost_present = 1;
    r.shost = MakeHost(term.SourceAddress, term.SourcePort);
  }
  if (!term.DestName.empty()) {
    r.dname_present = 1;
    r.dname = MakeCoderText(term.DestName);
  }
  if (term.JitterSet != 0) {
    r.jitter_present = 1;
    r.jitter.start1 = term.JitterStart;
    r.jitter.max = term.JitterMax;
  }
  if (term.PacketFactor > 0) {
    r.pfactor_present = 1;
    r.pfactor = term.PacketFactor;
  }
  if (term.CRateSet != 0) {
    r.crate_present = 1;
    r.crate = term.CRate;
  }
  // Sent without a condition, so a Vad of 0 reaches the controller as an explicit 0, not as a
  // missing field.
  r.vad_present = 1;
  r.vad = term.Vad;
  if (term.EchoSet != 0) {
    r.echo_present = 1;
    r.echo.suppressor = term.EchoSuppressor;
    r.echo.canceller = term.EchoCanceller;
  }
  if (term.DtmfDetect != 0) {
    params.dtmf_present = 1;
    params.dtmf = 1;
  }
}

// Carries slot and channel only. DtmfDetect is not looked at here, which is why SendTermCommand
// asks for detection in a modify after this create.
void FillBriOper(TermParams& params, const TBRIOperMeltarTermination& term) {
  params.type1.index = TermType_briOper;
  params.type1.briOper.slot = term.Slot;
  params.type1.briOper.channel1 = term.Channel;
}

// The termination as the class of its Kind, or null when it is of another
// class (a state report changed its Kind, whose fields it lacks): each class
// names its own kind, so that a kind and its class are paired there alone.
template <typename T, typename Term>
auto* OfKind(Term* term) {
  using Class = std::conditional_t<std::is_const_v<Term>, const T, T>;
  // Kind is compared first, so an object of class T whose Kind has changed gives null too; the
  // cast then catches an object of another class that now bears T's kind. A const termination
  // gives a const pointer.
  return term->Kind == T::ClassKind ? dynamic_cast<Class*>(term) : nullptr;
}

// Items "payload=address:port" of a variants text; an item whose value holds
// no ":" names no address and is left out.
void FillAckVariants(RequestModeVariants& list, const std::string& text) {
  // With "8=host:5000", eq is 2, so the name is "8" and the value "host:5000"; colon is then 5,
  // which gives the address "host" and the port 5000.
  for (const std::string& item : CommaTextToList(text)) {
    const int eq = Pos("=", item);
    const std::string name = eq > 0 ? Copy(item, 1, eq - 1) : item;
    // An item without "=" gets an empty value, in which no ":" is found, so the test below drops
    // it.
    const std::string value = eq > 0 ? Copy(item, eq + 1, static_cast<int>(item.size())) : std::string();
    const int colon = Pos(":", value);
    if (colon == 0) continue;
    RequestModeVariant variant{};
    // A name that is not a number becomes payload 0, and a port that is not one becomes port 0;
    // the variant is still added.
    variant.payload = static_cast<Payload>(StrToIntDef(name, 0));
    variant.host_present = 1;
    variant.host = MakeHost(Copy(value, 1, colon - 1),
                            StrToIntDef(Copy(value, colon + 1, static_cast<int>(value.size())), 0));
    AppendCoderNode<RequestModeVariant>(list, variant);
  }
}
}  // namespace

// Controllers count from 1 and links_ from 0, so controller 2 is links_[1]. Null stands for a
// number out of range and also for a controller that has no link.
TQEN_MUVAClient* TRoutProcessor::ControllerLink(int32_t controller) const {
  if (controller < 1 || controller > MaxControllers) return nullptr;
  return links_[controller - 1];
}

// Fills in the parts that all termination commands share; the caller sets the command itself. It
// frees nothing, so FreeMessage has to run before it. A follow-up modify passes here again and so
// carries the same serial and reference as the command it follows.
void TRoutProcessor::PrepareTermMessage(const TCustomMeltarTermination* term) {
  message_->seq = term->Serial;
  message_->body.index = MessageBody_term;
  TermPDU& pdu = message_->body.term;
  SetTermReference(pdu.ref, term->RefKind == refIncoming, term->Id);
  pdu.pdu.index = TermControl_command;
}

// Returns false when the termination's Kind and class match none of the five pairs. type1_present
// is set by then, so the caller has to free the message and not send it.
bool TRoutProcessor::BuildTermCreate(const TCustomMeltarTermination* term, TermParams& params) {
  params.type1_present = 1;
  if (auto* s = OfKind<TSignallingMeltarTermination>(term)) FillSignalling(params, *s);
  else if (auto* m = OfKind<TModemMeltarTermination>(term)) FillModem(params, *m);
  else if (auto* r = OfKind<TRTPMeltarTermination>(term)) FillRtp(params, *r);
  else if (auto* p = OfKind<TPlayerMeltarTermination>(term)) BuildPlayerCreate(*p, params);
  else if (auto* b = OfKind<TBRIOperMeltarTermination>(term)) FillBriOper(params, *b);
  else return false;
  return true;
}

// The names live only as long as this call; FillPlayerParams goes through them before it returns
// and keeps no pointer to the vector.
void TRoutProcessor::BuildPlayerCreate(const TPlayerMeltarTermination& player, TermParams& params) {
  const std::vector<std::string> names = player.FileNames();
  FillPlayerParams(params, player.Remote, player.Host, &names, player.RepeatLimit);
}

void TRoutProcessor::FillPlayerParams(TermParams& params, uint8_t remote, const tHostAddress& host,
                                      const std::vector<std::string>* files, uint8_t repeat) {
  params.type1.index = TermType_player;
  PlayerParams& p = params.type1.player;
  // A remote of 0 selects the host form, and the files and the repeat count are then ignored. Any
  // other value selects the file form, in which the host is ignored.
  if (remote == 0) {
    p.index = PlayerParams_host;
    p.host = MakeHost(host.Address, host.Port);
    return;
  }
  p.index = PlayerParams_file;
  StringsToCoderList(p.file.name, files);
  p.file.repeat = repeat;
}

// Turns ModifyVariant into the one matching part of the parameters. False means that there is
// nothing to send, and params may be partly filled by then, so the caller discards the message.
bool TRoutProcessor::BuildTermModify(const TCustomMeltarTermination* term, TermParams& params) {
  const tRequestModeInfo& mode = term->RequestMode;
  switch (term->ModifyVariant) {
    case modifyCapabilities: {
      // A plain cast, not OfKind: the capabilities of a signalling object are sent even if its
      // Kind has changed since. That is why the signalling index is set by hand below.
      auto* s = dynamic_cast<const TSignallingMeltarTermination*>(term);
      if (s == nullptr || s->RtpCapsPresent == 0) return false;
      params.type1_present = 1;
      params.type1.index = TermType_signalling;
      SignallingParams& signalling = params.type1.signalling;
      signalling.extended_present = 1;
      signalling.extended.index = ExtendedParameters_packet;
      FillCapabilitySet(signalling.extended.packet, *s);
      return true;
    }
    case modifyTone: {
      params.tone_present = 1;
      ToneParams& tone = params.tone;
      tone.description.index = ToneDescription_dtmfDigit;
      tone.description.dtmfDigit.digit = MakeCoderText(term->ToneDigits);
      tone.description.dtmfDigit.amp_present = 1;
      tone.description.dtmfDigit.amp = kToneAmplitude;
      // A duration or pause of 0 is left out of the request, not sent as 0.
      if (term->ToneDuration != 0) {
        tone.duration_present = 1;
        tone.duration = term->ToneDuration;
      }
      if (term->TonePause != 0) {
        tone.pause_present = 1;
        tone.pause = term->TonePause;
      }
      return true;
    }
    case modifyRequestMode:
      switch (mode.Mode) {
        case requestModeVariants:
          params.request_mode.index = RequestMode_variants;
          // The items here are bare payload numbers: "0,8" makes two variants without a host. The
          // acknowledgement below reads the same field as "payload=address:port" items instead.
          for (const std::string& item : CommaTextToList(mode.Variants)) {
            RequestModeVariant variant{};
            variant.payload = static_cast<Payload>(StrToIntDef(item, 0));
            AppendCoderNode<RequestModeVariant>(params.request_mode.variants, variant);
          }
          break;
        case requestModeSuspend:
          params.request_mode.index = RequestMode_suspend;
          break;
        case requestModeResume:
          params.request_mode.index = RequestMode_resume;
          break;
        default:
          return false;
      }
      // Set only once the mode is known. requestModeReject has no case above, so as a request it
      // ends in the default and nothing is sent; it is valid in an acknowledgement alone.
      params.request_mode_present = 1;
      return true;
    // An acceptance repeats the mode inside a setup part; a rejection is the bare reject choice
    // with no further data.
    case modifyRequestModeAck:
      switch (mode.Mode) {
        case requestModeVariants:
          params.request_mode_ack.index = RequestModeAck_setup;
          params.request_mode_ack.setup.index = RequestMode_variants;
          FillAckVariants(params.request_mode_ack.setup.variants, mode.Variants);
          break;
        case requestModeSuspend:
          params.request_mode_ack.index = RequestModeAck_setup;
          params.request_mode_ack.setup.index = RequestMode_suspend;
          break;
        case requestModeResume:
          params.request_mode_ack.index = RequestModeAck_setup;
          params.request_mode_ack.setup.index = RequestMode_resume;
          break;
        case requestModeReject:
          params.request_mode_ack.index = RequestModeAck_reject;
          break;
        default:
          return false;
      }
      params.request_mode_ack_present = 1;
      return true;
    default:
      return false;
  }
}

// Reuses the router's one message, so the command sent before it is freed first and nothing of
// that may be used afterwards. SendTermCommand ignores the result: its sent flag tells of the main
// command alone.
bool TRoutProcessor::SendTermFollowUp(const TCustomMeltarTermination* term, bool echo, bool dtmf, bool dtmfParams,
                                      bool dtmfReject) {
  FreeMessage();
  PrepareTermMessage(term);
  TermCommand& command = message_->body.term.pdu.command;
  command.index = TermCommand_modify;
  TermParams& params = command.modify;
  if (echo) {
    params.echo_present = 1;
    params.echo = 1;
  }
  if (dtmf) {
    params.dtmf_present = 1;
    params.dtmf = 1;
  }
  if (dtmfParams) {
    // For a termination that is not of the signalling class the flag adds nothing, and the modify
    // goes out with the other parts.
    if (auto* s = dynamic_cast<const TSignallingMeltarTermination*>(term)) FillDtmfParams(params, *s);
  }
  if (dtmfReject) {
    params.dtmf_reject_present = 1;
    params.dtmf_reject = 1;
  }
  return SendToController(ControllerLink(term->Controller));
}

// Each call starts from a freed message and with sent false, so every early return reports a
// command not sent. At most one follow-up modify goes out after a create or an activate.
void TRoutProcessor::SendTermCommand(TCustomMeltarTermination* term, TTermRequestCode code, bool& sent) {
  FreeMessage();
  sent = false;
  if (term == nullptr) return;
  // Only a controller 1..4 is addressed; a command for any other is dropped
  // before anything is built.
  const bool addressable = term->Controller >= 1 && term->Controller <= MaxControllers;
  TermCommand& command = message_->body.term.pdu.command;
  const bool echo = term->EchoCancel != 0;
  switch (code) {
    case trcRelease:
    case trcQuery:
    case trcUser2User:
    case trcModify: {
      if (!addressable) return;
      PrepareTermMessage(term);
      if (code == trcRelease) {
        command.index = TermCommand_release;
        command.release = term->ReleaseCause;
      } else if (code == trcQuery) {
        command.index = TermCommand_query;
      } else if (code == trcUser2User) {
        command.index = TermCommand_user2user;
        const std::string& text = term->User2UserText;
        command.user2user.length = static_cast<int32_t>(text.size());
        // The message gets its own buffer from Value_Alloc and does not point into the
        // termination's string. An empty text allocates nothing and goes out with length 0.
        if (!text.empty()) {
          command.user2user.data = static_cast<uint8_t*>(Value_Alloc(static_cast<uint32_t>(text.size())));
          std::memcpy(command.user2user.data, text.data(), text.size());
        }
      } else {
        command.index = TermCommand_modify;
        // A variant or mode that cannot be built leaves a half-filled command, which is freed here
        // so that it cannot be sent.
        if (!BuildTermModify(term, command.modify)) {
          FreeMessage();
          return;
        }
      }
      sent = SendToController(ControllerLink(term->Controller));
      return;
    }
    case trcCreate: {
      if (!addressable) return;
      PrepareTermMessage(term);
      command.index = TermCommand_create1;
      if (!BuildTermCreate(term, command.create1)) {
        FreeMessage();
        return;
      }
      sent = SendToController(ControllerLink(term->Controller));
      auto* signalling = OfKind<TSignallingMeltarTermination>(term);
      const bool briOper = OfKind<TBRIOperMeltarTermination>(term) != nullptr;
      // One modify takes all that is due: with DtmfParamsSet and EchoCancel both set, it holds the
      // DTMF parameters and echo together. A BRI operator needs the detection flag here, as its
      // create has none; any other termination gets a modify for echo only.
      if (signalling != nullptr && signalling->DtmfParamsSet != 0)
        SendTermFollowUp(term, echo, false, true, false);
      else if (briOper && term->DtmfDetect != 0)
        SendTermFollowUp(term, echo, true, false, false);
      else if (echo)
        SendTermFollowUp(term, true, false, false, false);
      return;
    }
    case trcActivate: {
      if (!addressable) return;
      auto* modem = OfKind<TModemMeltarTermination>(term);
      // An object that has the modem kind but not the modem class lacks the address fields.
      // Without this return it would go on to the branches below and be activated as something
      // else.
      if (term->Kind == TModemMeltarTermination::ClassKind && modem == nullptr) return;
      PrepareTermMessage(term);
      command.index = TermCommand_activate;
      TermActivateParams& activate = command.activate;
      bool empty = false;
      if (modem != nullptr) {
        activate.index = TermActivateParams_modem;
        activate.modem.remoteAddr = MakeCoderText(modem->RemoteAddr);
        activate.modem.netmask = MakeCoderText(modem->Netmask);
        activate.modem.gateway = MakeCoderText(modem->Gateway);
        activate.modem.dns = MakeCoderText(modem->Dns);
        activate.modem.mtu = modem->Mtu;
      } else if (term->ActivateVariant == activateProceeding || term->ActivateVariant == activateAlerting) {
        activate.index = TermActivateParams_signalling;
        activate.signalling.index = term->ActivateVariant == activateProceeding ? SignallingActivateParams_proceeding
                                                                                : SignallingActivateParams_alerting;
      } else {
        // Neither a modem nor a proceeding or alerting: the plain activation, the only one after
        // which DTMF detection is switched on.
        activate.index = TermActivateParams_empty;
        empty = true;
      }
      sent = SendToController(ControllerLink(term->Controller));
      // Proceeding and alerting end here, so they never repeat the echo and DTMF settings; a modem
      // goes on, but only for echo.
      if (modem == nullptr && !empty) return;
      auto* signalling = OfKind<TSignallingMeltarTermination>(term);
      // A signalling trunk with DtmfDetect set, DtmfParamsSet 0 and EchoCancel 0 gets a modify
      // with dtmf and dtmf_reject; with another ExtendedKind it gets dtmf alone.
      if (empty && term->DtmfDetect != 0 && signalling != nullptr)
        SendTermFollowUp(term, echo, true, signalling->DtmfParamsSet != 0, signalling->ExtendedKind == extTrunk);
      else if (empty && term->DtmfDetect != 0)
        SendTermFollowUp(term, echo, true, false, false);
      else if (echo)
        SendTermFollowUp(term, true, false, false, false);
      return;
    }
    default:
      // Codes 3, 4, 5, 7, 8, block and unblock reach no controller.
      return;
  }
}
