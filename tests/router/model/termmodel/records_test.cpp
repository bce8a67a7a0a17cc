// Conversions of protocol values into the plain records. Each value is built
// on the coder's heap and released with its own free operation after the
// conversion, so a conversion that took over or freed a part of it shows as a
// double free or a leak.
#include <gtest/gtest.h>

#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "router/model/Uroutingconvert.h"
#include "tests/common/ProtocolTestUtil.h"

namespace {

// An all-zero protocol value has its optional parts absent and its choices at their first
// alternative. Several tests lean on this: a zero TermResult is a success, and a zero
// TermProceeding is a signalling one. The cast to void* keeps the compiler quiet about clearing a
// class type with memset.
template <class T>
T Zero() {
  T value;
  std::memset(static_cast<void*>(&value), 0, sizeof value);
  return value;
}

// The text belongs to the value the address is put into and is released by that value's free
// operation. The 'V' given to Text must not show in the converted string.
HostAddress Host(const char* address, int32_t port) { return HostAddress{Text(address, 'V'), port}; }

// Records the conversion log.
class RecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The hook is not a member of the fixture but captures it, so it has to be cleared in TearDown
    // before the fixture is destroyed. Each logged line is also checked for level 4.
    RecordLogProc = [this](int32_t level, const std::string& text) {
      EXPECT_EQ(level, 4);
      log.push_back(text);
    };
  }
  void TearDown() override { RecordLogProc = nullptr; }

  // Signalling parameters of the given group, with every list and text empty.
  static TermParams Signalling(int32_t group) {
    // Starts from zero, so a test sets just the parts it is about, each with its present flag. The
    // caller owns the result and ends with TermParams_Free.
    TermParams params = Zero<TermParams>();
    params.type1_present = 1;
    params.type1.index = TermType_signalling;
    params.type1.signalling.group = group;
    params.type1.signalling.txMedium = static_cast<TMR>(1);  // tspeech
    return params;
  }
  // Marks the extension as present and picks its alternative; the contents stay zero until the
  // test fills the matching member.
  static void SetExtended(TermParams& params, ExtendedParameters_Alternative alternative) {
    params.type1.signalling.extended_present = 1;
    params.type1.signalling.extended.index = alternative;
  }

  std::vector<std::string> log;
};

TEST_F(RecordsTest, SignallingWithOnlyTheMandatoryComponentsGivesTheDefaults) {
  TermParams params = Signalling(12);
  tTermTypeParams out;
  ConvertTermParams(params, out);
  ASSERT_EQ(out.Present, 1);
  ASSERT_EQ(out.Kind, termKindSignalling);
  const tSignallingParamsEx* sig = out.Signalling();
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(sig->Group, 12);
  // An absent category becomes -1, because 0 is a valid category: the next test sends a present 0
  // and expects 0.
  EXPECT_EQ(sig->CallerCategory, -1);
  EXPECT_EQ(sig->CalledCategory, -1);
  EXPECT_EQ(sig->CallerNumber, "");
  EXPECT_EQ(sig->CalledNumber, "");
  EXPECT_EQ(sig->CallerType.Kind, numberKindNone);
  EXPECT_EQ(sig->CalledType.Kind, numberKindNone);
  EXPECT_EQ(sig->Dtmf, 0);
  EXPECT_EQ(sig->TxMedium, 1);
  EXPECT_EQ(sig->Extended, nullptr);
  // No call state was sent, so the record falls back to proceeding.
  EXPECT_EQ(sig->CallState, callStateProceeding);
  // The release also sets Record to null, so the same variable can take another conversion, as
  // later tests do.
  ReleaseTermParams(out);
  EXPECT_EQ(out.Record, nullptr);
  // One pair of lines for one record: without an extension no extended record is made, so none is
  // logged.
  EXPECT_EQ(log, (std::vector<std::string>{"SignallingParamsEx-->Created", "SignallingParamsEx-->Deleted"}));
  TermParams_Free(&params);
}

TEST_F(RecordsTest, SignallingNumbersLoseTheirMarkerAndNumberTypesTheirAlternative) {
  TermParams params = Signalling(3);
  SignallingParams& s = params.type1.signalling;
  s.callerNumber = Text("1234", 'V');
  s.callerNumber_present = 1;
  // Present but empty, which in the record looks the same as an absent number.
  s.calledNumber = Text("", 'V');
  s.calledNumber_present = 1;
  s.callerCategory = 10;
  s.callerCategory_present = 1;
  s.calledCategory = 0;
  s.calledCategory_present = 1;
  s.callerType_present = 1;
  s.callerType.index = NumberType_ss7;
  s.callerType.ss7 = SS7_NumberType{4, 1, 7};
  s.calledType_present = 1;
  s.calledType.index = NumberType_isdn;
  s.calledType.isdn = ISDN_NumberType{static_cast<ISDN_NumberType_INLINE_0>(2), 1, ISDN_NumberType_INLINE_2_verified_passed, 1};
  s.callState = static_cast<CallState>(2);
  s.callState_present = 1;
  // The flag sits beside the signalling parameters in the protocol value, yet the converter
  // delivers it inside the signalling record.
  params.dtmf = 1;
  params.dtmf_present = 1;
  tTermTypeParams out;
  ConvertTermParams(params, out);
  const tSignallingParamsEx* sig = out.Signalling();
  ASSERT_NE(sig, nullptr);
  EXPECT_EQ(sig->CallerNumber, "1234");
  EXPECT_EQ(sig->CalledNumber, "");
  EXPECT_EQ(sig->CallerCategory, 10);
  EXPECT_EQ(sig->CalledCategory, 0);
  EXPECT_EQ(sig->CallerType.Kind, numberKindSs7);
  EXPECT_EQ(sig->CallerType.Ss7Nature, 4);
  EXPECT_EQ(sig->CallerType.Ss7Routing, 1);
  EXPECT_EQ(sig->CallerType.Ss7Plan, 7);
  EXPECT_EQ(sig->CalledType.Kind, numberKindIsdn);
  // The protocol's number 2 arrives as the national type, just as call state 2 set above arrives
  // as alerting.
  EXPECT_EQ(sig->CalledType.IsdnType, isdnTypeNational);
  EXPECT_EQ(sig->CalledType.IsdnPlan, 1);
  EXPECT_EQ(sig->CalledType.Screening, 0);
  EXPECT_EQ(sig->Dtmf, 1);
  EXPECT_EQ(sig->CallState, callStateAlerting);
  ReleaseTermParams(out);
  TermParams_Free(&params);

  // A CAS number type has no counterpart in the record. Though present, it comes out as
  // numberKindNone, the same as no type at all.
  TermParams cas = Signalling(3);
  cas.type1.signalling.callerType_present = 1;
  cas.type1.signalling.callerType.index = NumberType_cas;
  cas.type1.signalling.callerType.cas.type1 = static_cast<CAS_NumberType_INLINE_0>(3);
  ConvertTermParams(cas, out);
  EXPECT_EQ(out.Signalling()->CallerType.Kind, numberKindNone);
  ReleaseTermParams(out);
  TermParams_Free(&cas);
}

TEST_F(RecordsTest, PacketExtensionGivesPayloadsAndTheRemoteOfItsDetails) {
  struct Case {
    const char* name;
    bool current, previous, details, remote;
    PacketParamsDetails_Alternative detailsAlternative;
    TExtendedKind kind;
    // The payloads expected in the record, with 255 for a part that was not sent.
    uint8_t currentPayload, previousPayload;
  };
  // The first row has both payloads, 3 and 0, and the 0 must not be taken for a missing one. The
  // second has no current part, so it expects 255 there. The third sends a remote but no details:
  // the remote is carried by the SIP or H.323 record, so without details it is dropped and the
  // kind is extNone.
  const Case cases[] = {
      {"sip without remote", true, true, true, false, PacketParamsDetails_sip, extSIP, 3, 0},
      {"h323 with remote", false, true, true, true, PacketParamsDetails_h323, extH323, 255, 0},
      {"no details", true, false, false, true, PacketParamsDetails_h323, extNone, 3, 255},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    TermParams params = Signalling(1);
    SetExtended(params, ExtendedParameters_packet);
    PacketParams& packet = params.type1.signalling.extended.packet;
    packet.rtp_present = 1;
    if (c.current) {
      packet.rtp.current_present = 1;
      packet.rtp.current.receiver.host = Host("10.0.0.1", 1);
      packet.rtp.current.transmitter.host = Host("10.0.0.2", 2);
      // The expected CurrentPayload of 3 is the transmitter's; the receiver is given just a host.
      packet.rtp.current.transmitter.payload = static_cast<Payload>(3);
    }
    if (c.previous) {
      packet.rtp.previous_present = 1;
      packet.rtp.previous.receiver.host = Host("10.0.0.3", 3);
      packet.rtp.previous.transmitter.host = Host("10.0.0.4", 4);
      packet.rtp.previous.transmitter.payload = static_cast<Payload>(0);
    }
    if (c.remote) {
      packet.remote1_present = 1;
      packet.remote1 = Host("192.168.1.9", 1720);
    }
    if (c.details) {
      packet.details_present = 1;
      // Set only when details are sent, so the alternative named in the "no details" row plays no
      // part.
      packet.details.index = c.detailsAlternative;
      // Gives the SIP details a heap text of their own. TermParams_Free still has to find it after
      // the conversion, or the run shows a leak or a double free.
      if (c.detailsAlternative == PacketParamsDetails_sip) packet.details.sip.password = Text("secret", 'V');
    }
    tTermTypeParams out;
    ConvertTermParams(params, out);
    const ExtendedParametersEx* ex = out.Signalling()->Extended;
    ASSERT_NE(ex, nullptr);
    EXPECT_EQ(ex->Kind, c.kind);
    EXPECT_EQ(ex->CurrentPayload, c.currentPayload);
    EXPECT_EQ(ex->PreviousPayload, c.previousPayload);
    if (c.kind == extSIP) {
      ASSERT_NE(ex->Sip(), nullptr);
      // SIP details without a remote still give a record; Present says whether the remote in it
      // counts.
      EXPECT_EQ(ex->Sip()->Present, 0);
      EXPECT_EQ(ex->Sip()->Remote.Address, "");
      EXPECT_EQ(ex->Sip()->Remote.Port, 0);
    } else if (c.kind == extH323) {
      ASSERT_NE(ex->H323(), nullptr);
      EXPECT_EQ(ex->H323()->Present, 1);
      EXPECT_EQ(ex->H323()->Remote.Address, "192.168.1.9");
      EXPECT_EQ(ex->H323()->Remote.Port, 1720);
    } else {
      // No details, no record, even though the remote was there.
      EXPECT_EQ(ex->Record, nullptr);
    }
    ReleaseTermParams(out);
    TermParams_Free(&params);
  }
}

TEST_F(RecordsTest, EveryRecordLogsItsCreationAndItsRelease) {
  struct Case {
    const char* name;
    ExtendedParameters_Alternative extended;
    std::vector<std::string> log;
  };
  // Records are created from the outside in and released from the inside out, since each outer
  // record holds the pointer to the inner one. Releasing the outer first would lose that pointer.
  // The ak alternative becomes an FXS record, hence the name in its log.
  const Case cases[] = {
      {"ak", ExtendedParameters_ak,
       {"SignallingParamsEx-->Created", "ExtendedParametersEx-->Created", "FXSParams-->Created", "FXSParams-->Deleted",
        "ExtendedParametersEx-->Deleted", "SignallingParamsEx-->Deleted"}},
      {"trunk", ExtendedParameters_trunk,
       {"SignallingParamsEx-->Created", "ExtendedParametersEx-->Created", "TrunkParams-->Created",
        "TrunkParams-->Deleted", "ExtendedParametersEx-->Deleted", "SignallingParamsEx-->Deleted"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    log.clear();
    TermParams params = Signalling(1);
    SetExtended(params, c.extended);
    // One assignment serves both rows: 4 and 21 come back as Slot and Channel for ak, and as Trunk
    // and Timeslot for trunk.
    params.type1.signalling.extended.ak = AKParams{4, 21};  // trunk has the same layout
    tTermTypeParams out;
    ConvertTermParams(params, out);
    const ExtendedParametersEx* ex = out.Signalling()->Extended;
    if (c.extended == ExtendedParameters_ak) {
      ASSERT_NE(ex->Fxs(), nullptr);
      EXPECT_EQ(ex->Fxs()->Slot, 4);
      EXPECT_EQ(ex->Fxs()->Channel, 21);
    } else {
      ASSERT_NE(ex->Trunk(), nullptr);
      EXPECT_EQ(ex->Trunk()->Trunk, 4);
      EXPECT_EQ(ex->Trunk()->Timeslot, 21);
    }
    ReleaseTermParams(out);
    // Compared as a whole after the release, so an additional, missing or misplaced line fails the
    // test.
    EXPECT_EQ(log, c.log);
    TermParams_Free(&params);
  }
}

TEST_F(RecordsTest, RtpBriOperatorAndRecordlessKinds) {
  TermParams rtp = Zero<TermParams>();
  rtp.type1_present = 1;
  rtp.type1.index = TermType_rtp;
  RtpParams& r = rtp.type1.rtp;
  r.payload = static_cast<Payload>(8);
  r.dhost = Host("10.0.0.1", 4000);
  r.pfactor = 3;
  r.pfactor_present = 1;
  r.dname = Text("unused", 'V');  // not present: ignored
  tTermTypeParams out;
  ConvertTermParams(rtp, out);
  ASSERT_NE(out.Rtp(), nullptr);
  EXPECT_EQ(out.Rtp()->Payload, 8);
  EXPECT_EQ(out.Rtp()->Dest.Address, "10.0.0.1");
  EXPECT_EQ(out.Rtp()->Dest.Port, 4000);
  // No source host was sent; the record then holds an empty address instead of leaving the field
  // undefined.
  EXPECT_EQ(out.Rtp()->Source.Address, "");
  EXPECT_EQ(out.Rtp()->Name, "");
  EXPECT_EQ(out.Rtp()->PacketFactor, 3);
  ReleaseTermParams(out);
  EXPECT_EQ(log, (std::vector<std::string>{"RTPParameters-->Created", "RTPParameters-->Deleted"}));
  TermParams_Free(&rtp);

  log.clear();
  TermParams bri = Zero<TermParams>();
  bri.type1_present = 1;
  bri.type1.index = TermType_briOper;
  bri.type1.briOper = BRIOperator{2, 1};
  ConvertTermParams(bri, out);
  // The record is reached through the accessor of its kind; out was released above and is filled
  // again here.
  ASSERT_NE(out.BriOper(), nullptr);
  EXPECT_EQ(out.BriOper()->Slot, 2);
  EXPECT_EQ(out.BriOper()->Channel, 1);
  ReleaseTermParams(out);
  // Unlike the signalling and RTP records, this one logs its release but not its creation.
  EXPECT_EQ(log, std::vector<std::string>{"BRIOperParameters-->Deleted"});

  log.clear();
  // These kinds convert to a bare kind number without a record. Releasing them must cope with the
  // null Record and log nothing, which the check of the empty log at the end covers for all four.
  for (const TermType_Alternative kind : {TermType_modem, TermType_player, TermType_trunk, TermType_spy}) {
    TermParams other = Zero<TermParams>();
    other.type1_present = 1;
    other.type1.index = kind;
    ConvertTermParams(other, out);
    EXPECT_EQ(Underlying(out.Kind), Underlying(kind));
    EXPECT_EQ(out.Record, nullptr);
    ReleaseTermParams(out);
  }
  TermParams none = Zero<TermParams>();
  // A fresh variable, because out still carries the values of the conversions before.
  tTermTypeParams absent;
  ConvertTermParams(none, absent);
  EXPECT_EQ(absent.Present, 0);
  EXPECT_EQ(absent.Record, nullptr);
  EXPECT_TRUE(log.empty());
}

// The model's streams are the protocol's Stream items, number for number: the
// converter and the command builder copy them as they are.
TEST(MediaStreams, AreTheProtocolsStreamItems) {
  // Listed in the order of the protocol's numbers, as the loop below pairs the entries by
  // position.
  const struct {
    const char* item;
    TMediaStream stream;
  } pairs[] = {{"neither", streamNeither}, {"input1", streamInput}, {"output1", streamOutput}, {"both", streamBoth}};
  const EnumeratedInfo& items = yASN1_Stream.Enumerated;
  // Must stop the test on a mismatch: the loop runs to the protocol's count and would read past
  // the end of pairs if that were larger.
  ASSERT_EQ(items.NumberOfItems, std::size(pairs));
  for (uint32_t i = 0; i < items.NumberOfItems; ++i) {
    EXPECT_STREQ(items.Items[i].Name, pairs[i].item);
    EXPECT_EQ(items.Items[i].Number, Underlying(pairs[i].stream)) << pairs[i].item;
  }
}

TEST_F(RecordsTest, StateReportGivesStateStreamsAndContext) {
  TermInformation info = Zero<TermInformation>();
  info.state1.index = TermState_suspended;
  info.stream = static_cast<Stream>(3);
  info.media = static_cast<Stream>(1);
  // The allowed streams arrive as a list of numbers and are turned into four flags indexed by the
  // stream number: 1 and 3 give {0, 1, 0, 1}.
  for (const int32_t stream : {1, 3}) ListAppend(&yASN1_AllowedStreams, &info.allowedStreams, &stream);
  // From here on the parameters belong to info and go with TermInformation_Free; they need no free
  // call of their own.
  info.params = Signalling(5);
  info.cref = 130;
  tTermStateInfo out;
  ConvertTermState(info, out);
  EXPECT_EQ(out.State, termStateSuspended);
  EXPECT_EQ(out.Stream, streamBoth);
  EXPECT_EQ(out.Media, streamInput);
  EXPECT_EQ(std::vector<uint8_t>(out.AllowedStreams, out.AllowedStreams + 4), (std::vector<uint8_t>{0, 1, 0, 1}));
  EXPECT_EQ(out.ContextRef, 130);
  ASSERT_NE(out.Params.Signalling(), nullptr);
  EXPECT_EQ(out.Params.Signalling()->Group, 5);
  // Releases the converted records, which are separate from the protocol value freed in the next
  // line.
  ReleaseTermParams(out.Params);
  TermInformation_Free(&info);
}

TEST_F(RecordsTest, ResultsConvert) {
  // Left all zero, this is the success alternative; the failure below has to choose its index.
  TermResult success = Zero<TermResult>();
  EXPECT_EQ(ConvertResult(success).Success, 1);
  TermResult fail = Zero<TermResult>();
  fail.index = TermResult_fail;
  fail.fail = static_cast<TermError>(3);
  const tTermReplyResult r = ConvertResult(fail);
  EXPECT_EQ(r.Success, 0);
  EXPECT_EQ(r.Error, 3);

  MediaResult mediaOk = Zero<MediaResult>();
  tMediaReplyResult ok;
  ConvertMediaResult(mediaOk, ok);
  EXPECT_EQ(ok.Success, 1);
  EXPECT_TRUE(ok.Failures.empty());

  MediaResult perTerm = Zero<MediaResult>();
  // Two choices are nested here: the result is a failure, and its cause is a list of single
  // terminations instead of one error for the whole media.
  perTerm.index = MediaResult_fail;
  perTerm.fail.index = MediaErrorCause_termination;
  MediaTermError e1 = Zero<MediaTermError>();
  // The reference is a choice of incoming or outgoing with a number in it. The converter splits it
  // into TermId and RefKind: 5 with refIncoming here, 7 with refOutgoing for the second entry.
  e1.ref.index = TermReference_incoming;
  e1.ref.incoming = 5;
  e1.cause = static_cast<TermError>(3);
  MediaTermError e2 = Zero<MediaTermError>();
  e2.ref.index = TermReference_outgoing;
  e2.ref.outgoing = 7;
  e2.cause = static_cast<TermError>(1);
  ListAppend(&yASN1_MediaTermErrors, &perTerm.fail.termination, &e1);
  ListAppend(&yASN1_MediaTermErrors, &perTerm.fail.termination, &e2);
  tMediaReplyResult failed;
  ConvertMediaResult(perTerm, failed);
  EXPECT_EQ(failed.Success, 0);
  EXPECT_EQ(failed.PerTermination, 1);
  // An assertion, since the entries are read by index below; they are expected in the order they
  // were appended.
  ASSERT_EQ(failed.Failures.size(), 2u);
  EXPECT_EQ(failed.Failures[0].TermId, 5);
  EXPECT_EQ(failed.Failures[0].RefKind, refIncoming);
  EXPECT_EQ(failed.Failures[0].Error, 3);
  EXPECT_EQ(failed.Failures[1].TermId, 7);
  EXPECT_EQ(failed.Failures[1].RefKind, refOutgoing);
  EXPECT_EQ(failed.Failures[1].Error, 1);
  // Empties the converted list; the protocol value keeps its own and is freed separately.
  ReleaseMediaResult(failed);
  EXPECT_TRUE(failed.Failures.empty());
  MediaResult_Free(&perTerm);

  MediaResult media = Zero<MediaResult>();
  media.index = MediaResult_fail;
  media.fail.index = MediaErrorCause_media;
  media.fail.media = static_cast<MediaError>(4);
  tMediaReplyResult mediaFailed;
  ConvertMediaResult(media, mediaFailed);
  // A cause for the media as a whole names no termination, so PerTermination is 0 and the code is
  // found in MediaError.
  EXPECT_EQ(mediaFailed.PerTermination, 0);
  EXPECT_EQ(mediaFailed.MediaError, 4);
}

// Proceedings, one value per alternative.
TermProceeding DtmfProceeding(TermProceeding_Alternative outer, const char* digit, bool duration) {
  TermProceeding p = Zero<TermProceeding>();
  p.index = outer;
  const bool signalling = outer == TermProceeding_signalling;
  // Picks the place by the outer alternative; the inner index set next has to agree with it, or
  // the converter would look at another member.
  ToneParams& tone = signalling ? p.signalling.dtmf : p.media_info.dtmf;
  if (signalling) p.signalling.index = SignallingProceeding_dtmf;
  else p.media_info.index = MediaInfoProceeding_dtmf;
  tone.description.index = ToneDescription_dtmfDigit;
  tone.description.dtmfDigit.digit = Text(digit, 'V');
  // Always filled, even when marked absent. A converter that ignored the flag would deliver 80
  // where the first test of the proceedings expects 0.
  tone.duration = 80;
  tone.duration_present = duration ? 1 : 0;
  tone.pause = 40;
  tone.pause_present = 1;
  return p;
}

TEST_F(RecordsTest, ProceedingsConvertByAlternative) {
  tTermProceedingParams out;
  TermProceeding dtmf = DtmfProceeding(TermProceeding_signalling, "12#", false);
  ConvertProceeding(dtmf, out);
  EXPECT_EQ(out.Kind, procDtmfDigit);
  EXPECT_EQ(out.Digit, "12#");
  EXPECT_EQ(out.Duration, 0);
  EXPECT_EQ(out.Pause, 40);
  TermProceeding_Free(&dtmf);

  tTermProceedingParams media;
  TermProceeding mediaDtmf = DtmfProceeding(TermProceeding_media_info, "5", true);
  ConvertProceeding(mediaDtmf, media);
  EXPECT_EQ(media.Kind, procDtmfDigit);
  EXPECT_EQ(media.Digit, "5");
  EXPECT_EQ(media.Duration, 80);
  TermProceeding_Free(&mediaDtmf);

  // The outer index stays zero, which is the signalling alternative.
  TermProceeding number = Zero<TermProceeding>();
  number.signalling.index = SignallingProceeding_number;
  number.signalling.number = Text("0551234", 'V');
  tTermProceedingParams num;
  ConvertProceeding(number, num);
  EXPECT_EQ(num.Kind, procNumber);
  EXPECT_EQ(num.Number, "0551234");
  TermProceeding_Free(&number);

  TermProceeding auth = Zero<TermProceeding>();
  auth.index = TermProceeding_media_info;
  auth.media_info.index = MediaInfoProceeding_modem;
  auth.media_info.modem.index = ModemProceeding_auth;
  auth.media_info.modem.auth = MdmRequestUserAuth{Text("user", 'V'), Text("pw", 'V')};
  tTermProceedingParams a;
  ConvertProceeding(auth, a);
  EXPECT_EQ(a.Kind, procModemAuth);
  EXPECT_EQ(a.UserName, "user");
  EXPECT_EQ(a.Password, "pw");
  TermProceeding_Free(&auth);

  TermProceeding acct = Zero<TermProceeding>();
  acct.index = TermProceeding_media_info;
  acct.media_info.modem.index = ModemProceeding_acct;
  // Each pair is the low half followed by the high half, both signed, joined as high * 2^32 + low.
  // So {5, 1} gives 4294967301, {-1, 1} gives 2^32 - 1 = 4294967295, and {0, -1} gives
  // -4294967296. The last pair is -2^63 - 2^31, which is below the 64-bit range and wraps to 2^63
  // - 2^31.
  acct.media_info.modem.acct = MdmAccounting{{5, 1}, {-1, 1}, {7, 0}, {0, -1}, {INT32_MIN, INT32_MIN}};
  tTermProceedingParams c;
  ConvertProceeding(acct, c);
  EXPECT_EQ(c.Kind, procModemAccounting);
  EXPECT_EQ(c.OctetsOut, 4294967301);
  EXPECT_EQ(c.OctetsIn, 4294967295);
  EXPECT_EQ(c.PacketsOut, 7);
  EXPECT_EQ(c.PacketsIn, -4294967296);
  EXPECT_EQ(c.Time, static_cast<int64_t>(0x7FFFFFFF80000000ULL));  // wraps, as the 64-bit sum does
  TermProceeding_Free(&acct);

  // Voice activity and in-band tones name no kind.
  TermProceeding vad = Zero<TermProceeding>();
  vad.signalling.index = SignallingProceeding_vad;
  TermProceeding inband = Zero<TermProceeding>();
  inband.signalling.index = SignallingProceeding_dtmf;
  // The alternative is dtmf, but its description is no digit, so the description decides about the
  // kind as well.
  inband.signalling.dtmf.description.index = ToneDescription_inbandSignal;
  for (TermProceeding* p : {&vad, &inband}) {
    tTermProceedingParams other;
    ConvertProceeding(*p, other);
    EXPECT_EQ(other.Kind, procOther);
  }
}

TEST_F(RecordsTest, RequestModeProceedings) {
  // The outer index is left at zero, which selects signalling; the caller fills in the request or
  // the reject.
  auto modeInfo = [](RequestModeInfo_Alternative infoAlternative) {
    TermProceeding p = Zero<TermProceeding>();
    p.signalling.index = SignallingProceeding_mode;
    p.signalling.mode.index = infoAlternative;
    return p;
  };
  TermProceeding variants = modeInfo(RequestModeInfo_request);
  variants.signalling.mode.request.index = RequestMode_variants;
  RequestModeVariant alaw = Zero<RequestModeVariant>();
  // Payload 0 is a real entry and must appear in the text as "0=".
  alaw.payload = static_cast<Payload>(0);
  alaw.host = HostAddress{Text("10.0.0.5"), 4000};  // temporary: the list takes it over
  alaw.host_present = 1;
  RequestModeVariant g729 = Zero<RequestModeVariant>();
  g729.payload = static_cast<Payload>(3);
  ListAppend(&yASN1_RequestModeVariants, &variants.signalling.mode.request.variants, &alaw);
  ListAppend(&yASN1_RequestModeVariants, &variants.signalling.mode.request.variants, &g729);
  tTermProceedingParams v;
  ConvertProceeding(variants, v);
  EXPECT_EQ(v.Kind, procRequestMode);
  EXPECT_EQ(v.RequestMode.Mode, requestModeVariants);
  // Each variant is written as payload=address:port, joined by commas. The second one has no host,
  // so nothing follows its equals sign, not even a colon or a port.
  EXPECT_EQ(v.RequestMode.Variants, "0=10.0.0.5:4000,3=");
  TermProceeding_Free(&variants);

  struct Case {
    const char* name;
    RequestModeInfo_Alternative infoAlternative;
    // Applies to rows with a request; the reject row never reads it.
    RequestMode_Alternative requestAlternative;  // of a request
    TRequestMode mode;
    const char* transfer;
    const char* reject;
  };
  const Case cases[] = {
      {"suspend", RequestModeInfo_request, RequestMode_suspend, requestModeSuspend, "", ""},
      {"resume", RequestModeInfo_request, RequestMode_resume, requestModeResume, "", ""},
      {"transfer", RequestModeInfo_request, RequestMode_transfer, requestModeTransfer, "10.9.9.9", ""},
      {"reject", RequestModeInfo_reject, RequestMode_variants, requestModeReject, "", "busy"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const bool reject = c.infoAlternative == RequestModeInfo_reject;
    TermProceeding p = modeInfo(c.infoAlternative);
    if (reject) {
      p.signalling.mode.reject = Text(c.reject, 'V');
    } else {
      p.signalling.mode.request.index = c.requestAlternative;
      // Among these requests the transfer is the one that carries a text. The misspelt field name
      // is the protocol type's own.
      if (c.requestAlternative == RequestMode_transfer) p.signalling.mode.request.transfer.addres = Text(c.transfer, 'V');
    }
    tTermProceedingParams out;
    ConvertProceeding(p, out);
    EXPECT_EQ(out.Kind, procRequestMode);
    EXPECT_EQ(out.RequestMode.Mode, c.mode);
    // Checked in every row, so a text that ends up in the field of another mode is noticed too.
    EXPECT_EQ(out.RequestMode.TransferAddress, c.transfer);
    EXPECT_EQ(out.RequestMode.RejectText, c.reject);
    EXPECT_EQ(out.RequestMode.Variants, "");
    TermProceeding_Free(&p);
  }
}

// A state report as it arrives: encoded, decoded into temporaries of the
// decoded value, converted, and the decoded value released afterwards.
TEST_F(RecordsTest, DecodedReportConvertsWithoutTakingItsParts) {
  TermSignal signal = Zero<TermSignal>();
  signal.index = TermSignal_info;
  TermInformation& info = signal.info;
  info.state1.index = TermState_active1;
  info.state1.active1.index = TermActiveState_empty;
  info.params = Signalling(7);
  info.params.type1.signalling.callerNumber = Text("5551", 'V');
  info.params.type1.signalling.callerNumber_present = 1;
  SetExtended(info.params, ExtendedParameters_packet);
  info.params.type1.signalling.extended.packet.remote1 = Host("10.2.2.2", 5060);
  info.params.type1.signalling.extended.packet.remote1_present = 1;
  info.params.type1.signalling.extended.packet.details_present = 1;
  info.params.type1.signalling.extended.packet.details.index = PacketParamsDetails_sip;
  info.params.type1.signalling.extended.packet.details.sip.password = Text("pw", 'V');
  // An lvalue is needed because ListAppend takes the element by address.
  const int32_t both = 3;
  ListAppend(&yASN1_AllowedStreams, &info.allowedStreams, &both);
  info.cref = 12;
  // Starts at -1, so the check for 0 passes only if the encoder has reported success.
  int code = -1;
  const std::string hex = EncodeHex(&yASN1_TermSignal, &signal, &code);
  ASSERT_EQ(code, 0);
  // Freed before the decoding, so the decoded value can share nothing with the one it was encoded
  // from.
  TermSignal_Free(&signal);

  // The OctetString below merely points into this buffer, so it has to stay alive during the
  // decoding.
  std::vector<uint8_t> octets = Bytes(hex);
  TermSignal decoded = Zero<TermSignal>();
  ASSERT_EQ(TermSignal_Decode(OctetString{static_cast<int32_t>(octets.size()), 0, octets.data()}, &decoded), 0);
  tTermStateInfo out;
  ConvertTermState(decoded.info, out);
  EXPECT_EQ(out.State, termStateActive);
  EXPECT_EQ(out.ContextRef, 12);
  // Index 3 is the flag of stream 3, the one entry in the list that was sent.
  EXPECT_EQ(out.AllowedStreams[3], 1);
  ASSERT_NE(out.Params.Signalling(), nullptr);
  EXPECT_EQ(out.Params.Signalling()->CallerNumber, "5551");
  const tSIPParams* sip = out.Params.Signalling()->Extended->Sip();
  ASSERT_NE(sip, nullptr);
  // The counterpart of the SIP row without a remote: here one was sent, so Present is 1 and the
  // address counts.
  EXPECT_EQ(sip->Present, 1);
  EXPECT_EQ(sip->Remote.Address, "10.2.2.2");
  EXPECT_EQ(sip->Remote.Port, 5060);
  ReleaseTermParams(out.Params);
  // Frees what the decoder allocated, after the records are gone. A part taken over by the
  // conversion would be freed a second time here.
  TermSignal_Free(&decoded);
}

}  // namespace
