// Conversions from decoded protocol values to the plain records. They read the
// decoded message in place and never take over or free any of its parts.
#include "router/model/Uroutingrecords.h"

#include "protocol/TermRef.h"
#include "router/model/Uroutingconvert.h"
#include "router/model/Uroutingitems.h"

// Turns decoded termination and media values into plain records, testing an alternative's index or
// a presence flag before it reads the optional part, so that an absent component leaves the
// record's default. A state report passes through ConvertTermParams, which allocates a signalling,
// RTP or BRI record; a signalling record may own an extended record, which may own one more below
// it. ReleaseTermParams walks that tree back by the kinds stored in it, so a kind and its record
// have to be set together. Proceedings and media results fill members held by value and need no
// such walk.
TRecordLogProc RecordLogProc;

namespace {

constexpr int32_t kRecordLogLevel = 4;

// Tests the closure first, because calling an empty std::function throws.
void LogRecord(const char* text) {
  if (RecordLogProc) RecordLogProc(kRecordLogLevel, text);
}

// Visits the element values of a decoded list in order.
template <class T, class F>
void ForEachElement(const SequenceOf& list, F visit) {
  // The cast is unchecked: T has to be the element type the list was decoded with. An empty list
  // has a null head and visits nothing.
  for (const SequenceOfNode* node = list.head; node != nullptr; node = node->next)
    visit(*static_cast<const T*>(SequenceOfNodeValue(node)));
}

tHostAddress ConvertHost(const HostAddress& host) { return tHostAddress{CoderText(host.iaddr), host.port}; }


// An alternative other than SS7 or ISDN returns the default: kind none, all bytes 0.
tNumberTypeInfo ConvertNumberType(const NumberType& type) {
  tNumberTypeInfo info;
  if (type.index == NumberType_ss7) {
    info.Kind = numberKindSs7;
    info.Ss7Nature = static_cast<uint8_t>(type.ss7.nature_of_address);
    // Compared with 0 rather than cast, so any nonzero value gives exactly 1.
    info.Ss7Routing = type.ss7.routing_to1_internal_network != 0 ? 1 : 0;
    info.Ss7Plan = static_cast<uint8_t>(type.ss7.numbering_plan);
  } else if (type.index == NumberType_isdn) {
    info.Kind = numberKindIsdn;
    info.IsdnType = ModelItem(type.isdn.type1);
    info.IsdnPlan = static_cast<uint8_t>(type.isdn.plan);
  }
  return info;
}

// The caller owns the result, which is never null: an alternative not handled here still gives a
// record, with kind extNone and no sub-record.
ExtendedParametersEx* ConvertExtended(const ExtendedParameters& extended) {
  auto* ex = new ExtendedParametersEx;
  LogRecord("ExtendedParametersEx-->Created");
  switch (extended.index) {
    case ExtendedParameters_ak:
      // Record is a void pointer that the accessors cast by Kind alone. Each case must therefore
      // allocate the type its kind stands for, or the release would miss it or delete it as
      // another type.
      ex->Record = new FXSParams{extended.ak.slot, extended.ak.channel1};
      LogRecord("FXSParams-->Created");
      ex->Kind = extFXS;
      break;
    case ExtendedParameters_trunk:
      ex->Record = new tTrunkParams{extended.trunk.trunk, extended.trunk.timeslot};
      LogRecord("TrunkParams-->Created");
      ex->Kind = extTrunk;
      break;
    case ExtendedParameters_packet: {
      const PacketParams& packet = extended.packet;
      // The payloads are taken whether or not details follow. One that was not reported stays 255,
      // and packet parameters without details keep the kind extNone.
      if (packet.rtp_present) {
        if (packet.rtp.current_present)
          ex->CurrentPayload = static_cast<uint8_t>(packet.rtp.current.transmitter.payload);
        if (packet.rtp.previous_present)
          ex->PreviousPayload = static_cast<uint8_t>(packet.rtp.previous.transmitter.payload);
      }
      if (packet.details_present) {
        const uint8_t present = packet.remote1_present ? 1 : 0;
        // Both packet kinds share this address; when it was not reported it is empty with port 0,
        // and present tells the two apart.
        const tHostAddress remote = present ? ConvertHost(packet.remote1) : tHostAddress{};
        if (packet.details.index == PacketParamsDetails_h323) {
          ex->Record = new tH323Params{present, remote};
          LogRecord("H323Params-->Created");
          ex->Kind = extH323;
        } else if (packet.details.index == PacketParamsDetails_sip) {
          ex->Record = new tSIPParams{present, remote};
          LogRecord("SIPParams-->Created");
          ex->Kind = extSIP;
        }
      }
      break;
    }
  }
  return ex;
}

// Takes the enclosing parameters too, because the dtmf flag lies there and not in the signalling
// alternative. The caller owns the result.
tSignallingParamsEx* ConvertSignalling(const SignallingParams& sig, const TermParams& params) {
  auto* rec = new tSignallingParamsEx;
  LogRecord("SignallingParamsEx-->Created");
  rec->Group = sig.group;
  // An absent category stays -1, which keeps it distinct from a reported category 0.
  if (sig.callerCategory_present) rec->CallerCategory = sig.callerCategory;
  if (sig.callerNumber_present) rec->CallerNumber = CoderText(sig.callerNumber);
  if (sig.callerType_present) rec->CallerType = ConvertNumberType(sig.callerType);
  if (sig.calledCategory_present) rec->CalledCategory = sig.calledCategory;
  if (sig.calledNumber_present) rec->CalledNumber = CoderText(sig.calledNumber);
  if (sig.calledType_present) rec->CalledType = ConvertNumberType(sig.calledType);
  rec->Dtmf = params.dtmf_present && params.dtmf != 0 ? 1 : 0;
  rec->TxMedium = static_cast<uint8_t>(sig.txMedium);
  // Stays null when absent; the release tests for that.
  if (sig.extended_present) rec->Extended = ConvertExtended(sig.extended);
  if (sig.callState_present) rec->CallState = ModelItem(sig.callState);
  return rec;
}

// The caller owns the result. An absent packet factor reads as 0, the same as a reported 0.
tRtpParams* ConvertRtp(const RtpParams& rtp) {
  auto* rec = new tRtpParams;
  LogRecord("RTPParameters-->Created");
  rec->Payload = static_cast<uint8_t>(rtp.payload);
  rec->Dest = ConvertHost(rtp.dhost);
  if (rtp.shost_present) rec->Source = ConvertHost(rtp.shost);
  if (rtp.dname_present) rec->Name = CoderText(rtp.dname);
  if (rtp.pfactor_present) rec->PacketFactor = rtp.pfactor;
  return rec;
}

// high × 2^32 + low, low taken as signed; wraps rather than overflows.
int64_t ConvertInt64(const INTEGER64Bits& value) {
  // Shifted and added as unsigned, where wrapping is defined. High 1 with low -1 gives 4294967296
  // - 1 = 4294967295; high 0 with low -1 gives -1.
  const uint64_t high = static_cast<uint64_t>(static_cast<int64_t>(value.high)) << 32;
  return static_cast<int64_t>(high + static_cast<uint64_t>(static_cast<int64_t>(value.low)));
}

// Serves both the signalling and the media path. A tone other than a DTMF digit leaves out
// untouched, so its kind stays what the caller passed in.
void ConvertTone(const ToneParams& tone, tTermProceedingParams& out) {
  if (tone.description.index != ToneDescription_dtmfDigit) return;
  out.Kind = procDtmfDigit;
  out.Digit = CoderText(tone.description.dtmfDigit.digit);
  out.Duration = tone.duration_present ? tone.duration : 0;
  out.Pause = tone.pause_present ? tone.pause : 0;
}

// Sets the kind only for the alternatives whose information it can give.
void ConvertRequestModeInfo(const RequestModeInfo& info, tTermProceedingParams& out) {
  tRequestModeInfo& mode = out.RequestMode;
  // A rejection is an alternative of the information itself, not of the request, so it is settled
  // before the request is read.
  if (info.index == RequestModeInfo_reject) {
    out.Kind = procRequestMode;
    mode.Mode = requestModeReject;
    mode.RejectText = CoderText(info.reject);
    return;
  }
  if (info.index != RequestModeInfo_request) return;
  const RequestMode& request = info.request;
  // A later alternative: no information to give.
  if (!IsAlternative(request.index, RequestMode_AlternativeCount)) return;
  // The assertions below hold the alternative count at four, the four cases here. A fifth breaks
  // the build instead of reaching the end with the default mode.
  switch (request.index) {
    case RequestMode_variants:
      mode.Mode = requestModeVariants;
      ForEachElement<RequestModeVariant>(request.variants, [&mode](const RequestModeVariant& variant) {
        // Each variant adds at least "=", so a non-empty text means that one came before. Payload
        // 8 at host gw, port 4000, then payload 0 without a host give "8=gw:4000,0=".
        if (!mode.Variants.empty()) mode.Variants += ",";
        mode.Variants += std::to_string(Underlying(variant.payload)) + "=";
        if (variant.host_present)
          mode.Variants += CoderText(variant.host.iaddr) + ":" + std::to_string(variant.host.port);
      });
      break;
    case RequestMode_suspend:
      mode.Mode = requestModeSuspend;
      break;
    case RequestMode_resume:
      mode.Mode = requestModeResume;
      break;
    case RequestMode_transfer:
      mode.Mode = requestModeTransfer;
      mode.TransferAddress = CoderText(request.transfer.addres);
      break;
  }
  out.Kind = procRequestMode;
}

// The request modes keep the positions of the request's alternatives, the
// rejection comes after them.
static_assert(SameNumber(requestModeVariants, RequestMode_variants) &&
              SameNumber(requestModeSuspend, RequestMode_suspend) &&
              SameNumber(requestModeResume, RequestMode_resume) &&
              SameNumber(requestModeTransfer, RequestMode_transfer) &&
              SameNumber(requestModeReject, RequestMode_AlternativeCount));

}  // namespace

// Drops the first character without looking at it. The empty case must return early, since text +
// 1 would then point past the terminator; a marker alone gives an empty text.
std::string CoderText(Charstring text) {
  if (text == nullptr || text[0] == '\0') return std::string();
  return std::string(text + 1);
}

// An alternative that is neither success nor failure leaves both fields 0, which reads as a
// failure with error 0.
tTermReplyResult ConvertResult(const TermResult& result) {
  tTermReplyResult out;
  if (result.index == TermResult_success) {
    out.Success = 1;
  } else if (result.index == TermResult_fail) {
    out.Error = static_cast<uint8_t>(result.fail);
  }
  return out;
}

// Without a type, out is left as it was, Present included, so callers pass a fresh one. A record
// already in out would be overwritten and leaked.
void ConvertTermParams(const TermParams& params, tTermTypeParams& out) {
  if (!params.type1_present) return;
  const TermType& type = params.type1;
  out.Present = 1;
  out.Kind = ModelItem(type.index);
  switch (type.index) {
    case TermType_signalling:
      out.Record = ConvertSignalling(type.signalling, params);
      break;
    case TermType_rtp:
      out.Record = ConvertRtp(type.rtp);
      break;
    case TermType_briOper:
      out.Record = new BRIOperParameters{type.briOper.slot, type.briOper.channel1};
      break;
    case TermType_modem:
    case TermType_player:
    case TermType_trunk:
    case TermType_spy:
      break;  // the kind only
  }
}

// Deletes from the inside out, because each level holds the only pointer to the one below. The
// typed accessors matter: deleting through the void pointer would not run the destructors of the
// strings.
void ReleaseTermParams(tTermTypeParams& params) {
  if (params.Record == nullptr) return;
  if (tSignallingParamsEx* sig = params.Signalling()) {
    if (ExtendedParametersEx* ex = sig->Extended) {
      // Kind has one value, so at most one of these accessors is non-null. With extNone none is,
      // and only the extended record itself is freed.
      if (tTrunkParams* trunk = ex->Trunk()) {
        delete trunk;
        LogRecord("TrunkParams-->Deleted");
      } else if (FXSParams* fxs = ex->Fxs()) {
        delete fxs;
        LogRecord("FXSParams-->Deleted");
      } else if (tH323Params* h323 = ex->H323()) {
        delete h323;
        LogRecord("H323Params-->Deleted");
      } else if (tSIPParams* sip = ex->Sip()) {
        delete sip;
        LogRecord("SIPParams-->Deleted");
      }
      delete ex;
      LogRecord("ExtendedParametersEx-->Deleted");
    }
    delete sig;
    LogRecord("SignallingParamsEx-->Deleted");
  } else if (tRtpParams* rtp = params.Rtp()) {
    delete rtp;
    LogRecord("RTPParameters-->Deleted");
  } else if (BRIOperParameters* bri = params.BriOper()) {
    delete bri;
    LogRecord("BRIOperParameters-->Deleted");
  }
  // Makes a second call do nothing. Present and Kind keep their values.
  params.Record = nullptr;
}

void ConvertTermState(const TermInformation& information, tTermStateInfo& info) {
  // A state outside the three known ones leaves info.State unchanged.
  if (information.state1.index >= TermState_inactive && information.state1.index <= TermState_suspended)
    info.State = ModelItem(information.state1.index);
  info.Media = ModelItem(information.media);
  info.Stream = ModelItem(information.stream);
  // The loop below only sets flags, so old ones are cleared first. A list of input and both gives
  // {0, 1, 0, 1}.
  for (uint8_t& flag : info.AllowedStreams) flag = 0;
  ForEachElement<Stream>(information.allowedStreams, [&info](Stream stream) {
    // A stream outside the four values marks nothing.
    if (Underlying(stream) >= 0 && Underlying(stream) < 4) info.AllowedStreams[Underlying(stream)] = 1;
  });
  ConvertTermParams(information.params, info.Params);
  info.ContextRef = information.cref;
}

// Nothing in out is reset, so it should come in fresh: a proceeding with no case here then keeps
// the kind procOther, and the kind tells which members were filled.
void ConvertProceeding(const TermProceeding& proceeding, tTermProceedingParams& out) {
  if (proceeding.index == TermProceeding_signalling) {
    const SignallingProceeding& sig = proceeding.signalling;
    switch (sig.index) {
      case SignallingProceeding_mode:
        ConvertRequestModeInfo(sig.mode, out);
        break;
      case SignallingProceeding_dtmf:
        ConvertTone(sig.dtmf, out);
        break;
      case SignallingProceeding_number:
        out.Kind = procNumber;
        out.Number = CoderText(sig.number);
        break;
      case SignallingProceeding_vad:
        break;  // nothing the terminations take
    }
  } else if (proceeding.index == TermProceeding_media_info) {
    const MediaInfoProceeding& media = proceeding.media_info;
    if (media.index == MediaInfoProceeding_dtmf) {
      ConvertTone(media.dtmf, out);
    } else if (media.index == MediaInfoProceeding_modem) {
      if (media.modem.index == ModemProceeding_auth) {
        out.Kind = procModemAuth;
        out.UserName = CoderText(media.modem.auth.username);
        out.Password = CoderText(media.modem.auth.password);
      } else if (media.modem.index == ModemProceeding_acct) {
        const MdmAccounting& acct = media.modem.acct;
        out.Kind = procModemAccounting;
        // Each counter arrives as a high and a low half, joined into one 64-bit value.
        out.OctetsOut = ConvertInt64(acct.octetsOut);
        out.OctetsIn = ConvertInt64(acct.octetsIn);
        out.PacketsOut = ConvertInt64(acct.packetsOut);
        out.PacketsIn = ConvertInt64(acct.packetsIn);
        out.Time = ConvertInt64(acct.time);
      }
    }
  }
}

void ConvertMediaResult(const MediaResult& result, tMediaReplyResult& out) {
  // An alternative that is neither success nor fail ends here as Success 0, with no cause filled.
  out.Success = result.index == MediaResult_success ? 1 : 0;
  if (result.index != MediaResult_fail) return;
  const MediaErrorCause& cause = result.fail;
  // Tells the reader where the cause is: 1 for the Failures list, 0 for MediaError.
  out.PerTermination = cause.index == MediaErrorCause_termination ? 1 : 0;
  if (cause.index == MediaErrorCause_termination) {
    ForEachElement<MediaTermError>(cause.termination, [&out](const MediaTermError& error) {
      const bool incoming = IsIncomingReference(error.ref);
      // The number needs its reference kind beside it, which says in which table to look it up.
      // Entries are appended, so the list has to start empty.
      out.Failures.push_back(tMediaTermFailure{TermReferenceId(error.ref),
                                               incoming ? refIncoming : refOutgoing,
                                               static_cast<uint8_t>(error.cause)});
    });
  } else if (cause.index == MediaErrorCause_media) {
    out.MediaError = static_cast<uint8_t>(cause.media);
  }
}

void ReleaseMediaResult(tMediaReplyResult& result) {
  result.Failures.clear();
  // clear() alone keeps the capacity; this asks the vector to give the memory back. The other
  // members stay as they are.
  result.Failures.shrink_to_fit();
}
