// Termination commands as they leave the router: the exact message of each
// request and kind, the modify that follows a create or an activate, and the
// requests that reach no controller.
#include <optional>

#include "router/model/Umeltarplayer.h"
#include "tests/common/SendPathProbe.h"

namespace {

// Each test sends through probe_.Term and then reads back, with Sent(), the commands logged by
// then, oldest first. The log adds up over calls: four requests in a row give four messages. A
// loop over cases therefore clears ProbeLog() itself before each one.
class TermCommands : public ::testing::Test {
 protected:
  // Controller 1 gets a link that is down. Commands for it are still built and logged, so they can
  // be decoded, but Term returns false. A false result alone therefore doesn't show that nothing
  // was sent; tests of that kind check the log as well.
  void SetUp() override { probe_.AddDownLink(1); }

  // A signalling termination as the first edge case describes it.
  std::unique_ptr<TSignallingMeltarTermination> Line(int32_t controller = 1) {
    // Group, called category, called number and medium are read back literally by
    // SignallingCreateCarriesOnlyWhatIsSet, so a change here must be made there too. The caller
    // side is left untouched on purpose: that test expects its fields to be absent.
    auto t = std::make_unique<TSignallingMeltarTermination>(17, controller, refOutgoing);
    t->Group = 3;
    t->CalledCategory = 10;
    t->CalledNumber = "123";
    t->TxMedium = 1;
    return t;
  }

  // The only command sent, checked for the header of its termination.
  std::unique_ptr<DecodedMessage> Only(const TCustomMeltarTermination& t, TermCommand_Alternative alternative) {
    // Takes every message logged so far, so a follow-up modify, or a message left from an earlier
    // case, fails the count. The checks here don't stop the test. With nothing sent, the caller
    // gets an empty message instead of null and can still dereference the result.
    auto sent = TRoutSendPathProbe::Sent();
    EXPECT_EQ(sent.size(), 1u);
    if (sent.empty()) return std::make_unique<DecodedMessage>();
    Header(*sent[0], t, alternative);
    return std::move(sent[0]);
  }
  // Returns void because ASSERT_EQ needs that. The body alternative is asserted before term() is
  // used, so that the fields of another alternative are not read as a termination command. A
  // failed assert leaves this helper only; the calling test goes on.
  static void Header(const DecodedMessage& m, const TCustomMeltarTermination& t, TermCommand_Alternative alternative) {
    // The sequence number is the termination's Serial, so a create and its follow-up modify carry
    // the same one. The tests call this for both messages with the same termination.
    EXPECT_EQ(m.value.seq, t.Serial);
    ASSERT_EQ(m.value.body.index, MessageBody_term);
    EXPECT_EQ(m.term().ref.index, t.RefKind == refIncoming ? TermReference_incoming : TermReference_outgoing);
    EXPECT_EQ(m.term().ref.incoming, t.Id);  // same place in both alternatives
    EXPECT_EQ(m.term().pdu.index, TermControl_command);
    EXPECT_EQ(m.command().index, alternative);
  }

  TRoutSendPathProbe probe_;
};

// Every present flag of the modify's parameters, for a compact comparison.
std::string ModifyFlags(const TermParams& p) {
  // The text follows the order of the checks below, with a blank after each entry, so expected
  // strings must be written the same way: "echo=1 dtmf=1 " matches, "dtmf=1 echo=1 " doesn't.
  // Echo, dtmf and dtmf_reject show their value, which keeps a field sent as 0 apart from one that
  // is absent.
  std::string flags;
  if (p.type1_present) flags += "type1 ";
  if (p.echo_present) flags += "echo=" + std::to_string(p.echo) + " ";
  if (p.dtmf_params_present) flags += "dtmf_params ";
  if (p.dtmf_present) flags += "dtmf=" + std::to_string(p.dtmf) + " ";
  if (p.tone_present) flags += "tone ";
  if (p.request_mode_present) flags += "request_mode ";
  if (p.request_mode_ack_present) flags += "request_mode_ack ";
  if (p.dtmf_reject_present) flags += "dtmf_reject=" + std::to_string(p.dtmf_reject) + " ";
  return flags;
}

// Optional signalling fields are present only when the termination has a value for them. The
// caller side, the called type, the extended part and the call state were not set, so their flags
// must be 0, while the called category and number must be there.
TEST_F(TermCommands, SignallingCreateCarriesOnlyWhatIsSet) {
  auto t = Line();
  EXPECT_FALSE(probe_.Term(t.get(), trcCreate));  // the link is down
  auto m = Only(*t, TermCommand_create1);
  const TermParams& p = m->command().create1;
  // The presence flag and the alternative are asserted, not just expected, because the lines after
  // them read the signalling member and would make no sense for another type.
  ASSERT_EQ(p.type1_present, 1);
  ASSERT_EQ(p.type1.index, TermType_signalling);
  const SignallingParams& s = p.type1.signalling;
  EXPECT_EQ(s.group, 3);
  EXPECT_EQ(s.callerCategory_present, 0);
  EXPECT_EQ(s.callerType_present, 0);
  EXPECT_EQ(s.callerNumber_present, 0);
  EXPECT_EQ(s.calledCategory_present, 1);
  EXPECT_EQ(s.calledCategory, 10);
  EXPECT_EQ(s.calledType_present, 0);
  EXPECT_EQ(s.calledNumber_present, 1);
  EXPECT_EQ(Text(s.calledNumber), "123");
  EXPECT_EQ(static_cast<int32_t>(s.txMedium), 1);
  EXPECT_EQ(s.extended_present, 0);
  EXPECT_EQ(s.callState_present, 0);
  EXPECT_EQ(s.calledRefer_present, 0);
  // Type alone: neither echo nor any DTMF entry may slip into the create when the termination asks
  // for none.
  EXPECT_EQ(ModifyFlags(p), "type1 ");
  // The message holds nothing once the command is out.
  EXPECT_EQ(probe_.Current().body.term.pdu.command.create1.type1.signalling.calledNumber, nullptr);
  // The identifier list hangs on the message itself, outside the termination body, so its release
  // is checked apart from that of the command.
  EXPECT_EQ(probe_.Current().protocolIdentifier.head, nullptr);
}

// A query is enough here, because the identifier belongs to the message around the command and not
// to the command.
TEST_F(TermCommands, EveryMessageCarriesTheProtocolIdentifier) {
  auto t = Line();
  probe_.Term(t.get(), trcQuery);
  auto sent = TRoutSendPathProbe::Sent();
  ASSERT_EQ(sent.size(), 1u);
  std::vector<uint32_t> arcs;
  for (const SequenceOfNode* n = sent[0]->value.protocolIdentifier.head; n != nullptr; n = n->next)
    arcs.push_back(ObjectIdentifierArc(n));
  // The round brackets matter: (8, 1) is eight arcs of value 1, whereas {8, 1} would be a list of
  // two arcs, 8 and 1.
  EXPECT_EQ(arcs, std::vector<uint32_t>(8, 1));
}

// The three settings are split over two messages. DTMF detection travels in the create as dtmf=1;
// thresholds and echo come in the modify after it, which must not repeat dtmf.
TEST_F(TermCommands, SignallingCreateFollowedByDtmfThresholdsAndEcho) {
  auto t = Line();
  // Only asks for the thresholds to be sent. The test sets none of their values, so the 2, 5, 6
  // and 7 expected below are defaults.
  t->DtmfParamsSet = 1;
  t->EchoCancel = 1;
  t->DtmfDetect = 1;
  probe_.Term(t.get(), trcCreate);
  auto sent = TRoutSendPathProbe::Sent();
  ASSERT_EQ(sent.size(), 2u);
  Header(*sent[0], *t, TermCommand_create1);
  EXPECT_EQ(sent[0]->command().create1.dtmf_present, 1);
  EXPECT_EQ(sent[0]->command().create1.dtmf, 1);
  Header(*sent[1], *t, TermCommand_modify);
  const TermParams& p = sent[1]->command().modify;
  EXPECT_EQ(ModifyFlags(p), "echo=1 dtmf_params ");
  EXPECT_EQ(p.dtmf_params.threshold.twist, 2);
  EXPECT_EQ(p.dtmf_params.threshold.ratio, 5);
  EXPECT_EQ(p.dtmf_params.threshold.noise, 6);
  EXPECT_EQ(p.dtmf_params.level.silence, 7);
}

// What the create can't carry goes into one modify after it, and the split depends on the kind.
// Signalling and RTP put DTMF detection into the create, so only echo follows. The BRI operator
// leaves it to the modify, which then reads "echo=1 dtmf=1 ". With nothing left over there is no
// second message.
TEST_F(TermCommands, CreateFollowUpsByKind) {
  struct Case {
    const char* name;
    // A factory instead of a ready object gives each case a fresh termination, and lets one table
    // hold different classes through the base pointer.
    std::function<std::unique_ptr<TCustomMeltarTermination>()> make;
    std::string followUp;  // "" for none
  } cases[] = {
      {"signalling, echo only",
       [] {
         auto t = std::make_unique<TSignallingMeltarTermination>(1, 1, refIncoming);
         t->EchoCancel = 1;
         t->DtmfDetect = 1;  // goes into the create, no follow-up of its own
         return t;
       },
       "echo=1 "},
      {"signalling, nothing", [] { return std::make_unique<TSignallingMeltarTermination>(1, 1, refIncoming); }, ""},
      {"BRI operator with DTMF and echo",
       [] {
         auto t = std::make_unique<TBRIOperMeltarTermination>(2, 1, refOutgoing);
         t->DtmfDetect = 1;
         t->EchoCancel = 1;
         return t;
       },
       "echo=1 dtmf=1 "},
      {"BRI operator with DTMF",
       [] {
         auto t = std::make_unique<TBRIOperMeltarTermination>(2, 1, refOutgoing);
         t->DtmfDetect = 1;
         return t;
       },
       "dtmf=1 "},
      {"RTP with echo",
       [] {
         auto t = std::make_unique<TRTPMeltarTermination>(3, 1, refOutgoing);
         t->EchoCancel = 1;
         t->DtmfDetect = 1;
         return t;
       },
       "echo=1 "},
      {"modem without echo", [] { return std::make_unique<TModemMeltarTermination>(4, 1, refOutgoing); }, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Without this the counts would add up: the first case sends two messages, so the second would
    // find three where it expects one.
    ProbeLog().clear();
    auto t = c.make();
    probe_.Term(t.get(), trcCreate);
    auto sent = TRoutSendPathProbe::Sent();
    // An assert, since the lines below index into the list. A wrong count ends the whole test, and
    // the cases after it are not run.
    ASSERT_EQ(sent.size(), c.followUp.empty() ? 1u : 2u);
    Header(*sent[0], *t, TermCommand_create1);
    if (sent.size() == 2) {
      Header(*sent[1], *t, TermCommand_modify);
      EXPECT_EQ(ModifyFlags(sent[1]->command().modify), c.followUp);
    }
  }
}

// The kind selects the alternative, and its data decide whether the part is sent at all. FXS and
// trunk use the two parameters; a trunk whose second one is -1 sends nothing. H.323 and SIP ignore
// the parameters and need stored capabilities. With extNone the part stays absent even when both
// are given.
TEST_F(TermCommands, ExtendedParametersByKind) {
  struct Case {
    TExtendedKind kind;
    int32_t p1, p2;
    bool caps;
    std::optional<ExtendedParameters_Alternative> alternative;  // none: absent
  } cases[] = {
      {extFXS, 4, 7, false, ExtendedParameters_ak},
      {extTrunk, 2, 5, false, ExtendedParameters_trunk},
      {extTrunk, 2, -1, false, std::nullopt},
      {extH323, 0, 0, true, ExtendedParameters_packet},
      {extSIP, 0, 0, true, ExtendedParameters_packet},
      {extH323, 0, 0, false, std::nullopt},
      {extNone, 4, 7, true, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << int(c.kind) << " p2 " << c.p2 << " caps " << c.caps);
    ProbeLog().clear();
    auto t = Line();
    t->ExtendedKind = c.kind;
    t->ExtendedParam1 = c.p1;
    t->ExtendedParam2 = c.p2;
    // The list mixes valid and negative payloads. Negative entries are dropped, 0 is a payload
    // like the others, and the order is kept: 8, -1, 0, 3, -5, 2 must arrive as 8, 0, 3, 2.
    if (c.caps) t->SetRtpCapabilities(1, {8, -1, 0, 3, -5, 2}, 0, "10.1.1.1", 4000);
    probe_.Term(t.get(), trcCreate);
    auto m = Only(*t, TermCommand_create1);
    const SignallingParams& s = m->command().create1.type1.signalling;
    if (!c.alternative) {
      EXPECT_EQ(s.extended_present, 0);
      continue;
    }
    ASSERT_EQ(s.extended_present, 1);
    ASSERT_EQ(s.extended.index, *c.alternative);
    if (c.alternative == ExtendedParameters_ak) {
      EXPECT_EQ(s.extended.ak.slot, 4);
      EXPECT_EQ(s.extended.ak.channel1, 7);
    } else if (c.alternative == ExtendedParameters_trunk) {
      EXPECT_EQ(s.extended.trunk.trunk, 2);
      EXPECT_EQ(s.extended.trunk.timeslot, 5);
    } else {
      const PacketParams& packet = s.extended.packet;
      // Each flag is 0 or 1, so a sum of 0 means that all three parts are absent. A failure tells
      // how many are present, not which.
      EXPECT_EQ(packet.remote1_present + packet.rtp_present + packet.details_present, 0);
      ASSERT_EQ(packet.rtpCapabilitySet_present, 1);
      ASSERT_EQ(packet.rtpCapabilitySet.rtp_present, 1);
      EXPECT_EQ(Text(packet.rtpCapabilitySet.rtp.iaddr), "10.1.1.1");
      EXPECT_EQ(packet.rtpCapabilitySet.rtp.port, 4000);
      std::vector<int32_t> payloads;
      for (const Payload* p : Items<Payload>(packet.rtpCapabilitySet.capabilities.capabilitySet))
        payloads.push_back(Underlying(*p));
      EXPECT_EQ(payloads, (std::vector<int32_t>{8, 0, 3, 2}));
    }
  }
}

// Two creates of the same termination are logged, with its number types changed in between, and
// compared afterwards. The first carries an SS7 caller and an ISDN called number; the second has
// no caller type and a different screening value.
TEST_F(TermCommands, NumberTypes) {
  auto t = Line();
  t->CallerType.Kind = numberKindSs7;
  t->CallerType.Ss7Nature = 3;
  t->CallerType.Ss7Routing = 1;
  t->CallerType.Ss7Plan = 5;
  t->CallerType.Screening = 0x81;  // not read for SS7, nor for the called side
  t->CalledType.Kind = numberKindIsdn;
  t->CalledType.IsdnType = isdnTypeNational;
  t->CalledType.IsdnPlan = 1;
  t->CalledType.Screening = 0x81;
  probe_.Term(t.get(), trcCreate);
  // The two screening values differ in bit 0x80 alone, and that bit decides whether the indicator
  // is sent. 0x81 gives an indicator that is present with value 1; 0x01 gives none, although its
  // low bits are the same.
  t->CalledType.Screening = 0x01;
  // A default number type stands for no type: the second create must leave the caller type out
  // altogether, not send one filled with zeros.
  t->CallerType = tNumberTypeInfo{};
  probe_.Term(t.get(), trcCreate);
  auto sent = TRoutSendPathProbe::Sent();
  ASSERT_EQ(sent.size(), 2u);

  const SignallingParams& first = sent[0]->command().create1.type1.signalling;
  ASSERT_EQ(first.callerType_present, 1);
  ASSERT_EQ(first.callerType.index, NumberType_ss7);
  EXPECT_EQ(first.callerType.ss7.nature_of_address, 3);
  EXPECT_EQ(first.callerType.ss7.routing_to1_internal_network, 1);
  EXPECT_EQ(first.callerType.ss7.numbering_plan, 5);
  ASSERT_EQ(first.calledType_present, 1);
  ASSERT_EQ(first.calledType.index, NumberType_isdn);
  EXPECT_EQ(static_cast<int32_t>(first.calledType.isdn.type1), 2);
  EXPECT_EQ(first.calledType.isdn.plan, 1);
  EXPECT_EQ(first.calledType.isdn.screeningInd_present, 1);
  EXPECT_EQ(static_cast<int32_t>(first.calledType.isdn.screeningInd), 1);

  const SignallingParams& second = sent[1]->command().create1.type1.signalling;
  EXPECT_EQ(second.callerType_present, 0);
  ASSERT_EQ(second.calledType_present, 1);
  EXPECT_EQ(second.calledType.isdn.screeningInd_present, 0);
}

// The direction alone switches the fax part on. The file name is set in every case, yet for 0 and
// -1 the fax flag, the program and its arguments must all be absent. For 2 and 1 all three are
// present, and the last argument names the direction.
TEST_F(TermCommands, ModemCreateWithAndWithoutFax) {
  struct Case {
    int8_t direction;
    const char* last;  // null: no fax
  } cases[] = {{2, "transmit"}, {1, "receive"}, {0, nullptr}, {-1, nullptr}};
  for (const Case& c : cases) {
    SCOPED_TRACE(int(c.direction));
    ProbeLog().clear();
    TModemMeltarTermination t(9, 1, refIncoming);
    t.CallerId = "100";
    // The directions are held as plain numbers and cast, which lets the table include -1 beside
    // the others.
    t.FaxDirection = static_cast<TFaxDirection>(c.direction);
    t.FaxFile = "a.fsf";
    probe_.Term(&t, trcCreate);
    auto m = Only(t, TermCommand_create1);
    const TermParams& p = m->command().create1;
    ASSERT_EQ(p.type1.index, TermType_modem);
    const ModemParams& modem = p.type1.modem;
    EXPECT_EQ(Text(modem.cid), "100");
    EXPECT_EQ(Text(modem.cdid), "");
    EXPECT_EQ(modem.ddm_present + modem.dmp_present + modem.originate_present, 0);
    if (c.last == nullptr) {
      EXPECT_EQ(modem.fax_present + modem.execfile_present + modem.execargs_present, 0);
      continue;
    }
    EXPECT_EQ(modem.fax_present, 1);
    ASSERT_EQ(modem.execfile_present, 1);
    EXPECT_EQ(Text(modem.execfile), "/usr/local/bin/fax");
    ASSERT_EQ(modem.execargs_present, 1);
    std::vector<std::string> args;
    for (const Charstring* a : Items<Charstring>(modem.execargs)) args.push_back(Text(*a));
    // The order is part of the check, as these are command-line arguments: the file name has to
    // come right after its -f option, and the direction last.
    EXPECT_EQ(args, (std::vector<std::string>{"-f", "a.fsf", c.last}));
  }
}

// One termination is sent twice, first with the bare minimum and then with every optional part
// filled in. Jitter, crate and echo have a Set field that is switched on here; the source host,
// the name and the packet factor appear once they have a value.
TEST_F(TermCommands, RtpCreateOptionalParts) {
  TRTPMeltarTermination t(5, 1, refOutgoing);
  t.Payload = 3;
  t.DestAddress = "10.0.0.2";
  t.DestPort = 5004;
  t.Vad = 1;
  probe_.Term(&t, trcCreate);
  t.SourceAddress = "10.0.0.3";
  t.SourcePort = 6000;
  t.DestName = "far";
  t.JitterSet = 1;
  t.JitterStart = 40;
  t.JitterMax = 120;
  t.PacketFactor = 2;
  t.CRateSet = 1;
  t.CRate = 8;
  t.EchoSet = 1;
  t.EchoSuppressor = 1;
  // Zero on purpose. With EchoSet on, the echo part goes out whole, so a canceller that is off
  // must arrive as 0 beside a suppressor of 1.
  t.EchoCanceller = 0;
  t.DtmfDetect = 1;
  // Vad was 1 in the first create. It must be present in both messages, which shows that 0 is sent
  // as a value and not taken for "not set".
  t.Vad = 0;
  probe_.Term(&t, trcCreate);
  auto sent = TRoutSendPathProbe::Sent();
  ASSERT_EQ(sent.size(), 2u);

  const TermParams& bare = sent[0]->command().create1;
  ASSERT_EQ(bare.type1.index, TermType_rtp);
  const RtpParams& r0 = bare.type1.rtp;
  EXPECT_EQ(static_cast<int32_t>(r0.payload), 3);
  EXPECT_EQ(Text(r0.dhost.iaddr), "10.0.0.2");
  EXPECT_EQ(r0.dhost.port, 5004);
  EXPECT_EQ(r0.shost_present + r0.dname_present + r0.jitter_present + r0.pfactor_present + r0.crate_present +
                r0.echo_present + r0.radio_present,
            0);
  EXPECT_EQ(r0.vad_present, 1);
  EXPECT_EQ(r0.vad, 1);
  EXPECT_EQ(bare.dtmf_present, 0);

  const TermParams& full = sent[1]->command().create1;
  const RtpParams& r1 = full.type1.rtp;
  ASSERT_EQ(r1.shost_present, 1);
  EXPECT_EQ(Text(r1.shost.iaddr), "10.0.0.3");
  EXPECT_EQ(r1.shost.port, 6000);
  ASSERT_EQ(r1.dname_present, 1);
  EXPECT_EQ(Text(r1.dname), "far");
  ASSERT_EQ(r1.jitter_present, 1);
  EXPECT_EQ(r1.jitter.start1, 40);
  EXPECT_EQ(r1.jitter.max, 120);
  EXPECT_EQ(r1.pfactor_present, 1);
  EXPECT_EQ(r1.pfactor, 2);
  EXPECT_EQ(r1.crate_present, 1);
  EXPECT_EQ(r1.crate, 8);
  ASSERT_EQ(r1.echo_present, 1);
  EXPECT_EQ(r1.echo.suppressor, 1);
  EXPECT_EQ(r1.echo.canceller, 0);
  EXPECT_EQ(r1.vad_present, 1);
  EXPECT_EQ(r1.vad, 0);
  // DTMF detection sits in the common parameters beside the type, not in the RTP part. As the
  // create already has it, no modify follows, and the two creates remain the only messages.
  EXPECT_EQ(full.dtmf_present, 1);
}

// Going through Only() also shows that a BRI operator without DTMF or echo gets no modify after
// its create.
TEST_F(TermCommands, BriOperatorCreate) {
  TBRIOperMeltarTermination t(6, 1, refIncoming);
  t.Slot = 2;
  t.Channel = 1;
  probe_.Term(&t, trcCreate);
  auto m = Only(t, TermCommand_create1);
  ASSERT_EQ(m->command().create1.type1.index, TermType_briOper);
  EXPECT_EQ(m->command().create1.type1.briOper.slot, 2);
  EXPECT_EQ(m->command().create1.type1.briOper.channel1, 1);
}

TEST_F(TermCommands, KindAndClassThatDisagreeSendNothing) {
  // A state report may change Kind; the fields of another kind are not there.
  TSignallingMeltarTermination t(1, 1, refOutgoing);
  for (TTermKind kind : {termKindModem, termKindRtp, termKindPlayer, termKindBriOper, termKindTrunk,
                         static_cast<TTermKind>(255)}) {
    // The object stays a signalling termination whatever Kind says. A send path that trusted Kind
    // alone would cast it to a class it doesn't have and read fields that aren't there. The last
    // value in the list is a bare number made into a kind by a cast.
    t.Kind = kind;
    EXPECT_FALSE(probe_.Term(&t, trcCreate)) << int(Underlying(kind));
  }
  // This is the real proof. Term also returns false for a command that was built while the link is
  // down, so the results above can't tell a refused request from an unsent one; the empty log can.
  EXPECT_TRUE(TRoutSendPathProbe::Log().empty());
}

TEST_F(TermCommands, ReleaseQueryAndUserToUser) {
  auto t = Line();
  // Line() builds an outgoing termination. Switched to incoming, it makes Header() check the other
  // reference alternative for all four messages.
  t->RefKind = refIncoming;
  t->ReleaseCause = 16;
  probe_.Term(t.get(), trcRelease);
  probe_.Term(t.get(), trcQuery);
  // The length is given because the text contains a zero byte. Built from the literal alone, the
  // string would end after four characters; with it, all six bytes are kept, as the check by data
  // and length below requires.
  t->User2UserText = std::string("MUVA\0\x11", 6);
  probe_.Term(t.get(), trcUser2User);
  // An emptied text doesn't suppress the request: the fourth message is still a user2user command,
  // with a length of 0.
  t->User2UserText.clear();
  probe_.Term(t.get(), trcUser2User);
  auto sent = TRoutSendPathProbe::Sent();
  ASSERT_EQ(sent.size(), 4u);
  Header(*sent[0], *t, TermCommand_release);
  EXPECT_EQ(sent[0]->command().release, 16);
  Header(*sent[1], *t, TermCommand_query);
  Header(*sent[2], *t, TermCommand_user2user);
  const OctetString& data = sent[2]->command().user2user;
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(data.data), static_cast<size_t>(data.length)),
            std::string("MUVA\0\x11", 6));
  Header(*sent[3], *t, TermCommand_user2user);
  EXPECT_EQ(sent[3]->command().user2user.length, 0);
}

TEST_F(TermCommands, RequestsThatReachNoController) {
  auto t = Line();
  // This termination is on controller 1, which has a link, so it is the request code that keeps
  // these from being sent and not the controller.
  for (TTermRequestCode code : {trcCode3, trcCode4, trcCode5, trcCode7, trcCode8, trcBlock, trcUnblock})
    EXPECT_FALSE(probe_.Term(t.get(), code)) << int(code);
  // Controllers outside 1..4, and one without a link.
  for (int32_t controller : {0, 5, -1, 2}) {
    auto other = Line(controller);
    // With these two set, a create or an activate would normally be followed by a modify. The
    // empty log at the end thus covers the follow-up as well as the command itself.
    other->DtmfParamsSet = 1;
    other->EchoCancel = 1;
    for (TTermRequestCode code : {trcCreate, trcRelease, trcQuery, trcActivate, trcUser2User})
      EXPECT_FALSE(probe_.Term(other.get(), code)) << controller << " " << int(code);
    // A modify without a variant builds nothing on any controller and would prove little here.
    // Suspend does build a message where a link exists, so its absence is due to the controller.
    other->RequestMode.Mode = requestModeSuspend;
    other->ModifyVariant = modifyRequestMode;
    EXPECT_FALSE(probe_.Term(other.get(), trcModify)) << controller;
  }
  // Nothing traced, logged or sent.
  EXPECT_TRUE(TRoutSendPathProbe::Log().empty());
}

// The same refusal seen from the model: the request goes through the installed senders, and since
// controller 5 is out of range the termination must not be marked as released.
TEST_F(TermCommands, ReleaseThroughTheModelOnControllerFive) {
  auto t = Line(5);
  probe_.InstallSenders();
  // Starts as true, so the check for false below shows that the request really wrote its result.
  bool sent = true;
  t->RequestRelease(sent);
  probe_.ClearSenders();
  EXPECT_FALSE(sent);
  EXPECT_EQ(t->ReleaseSent, 0);
  EXPECT_TRUE(TRoutSendPathProbe::Log().empty());
}

// One row of the activation table. The follow-up is written in the format of ModifyFlags(), and an
// empty text means that the activate is the only message.
struct ActivateCase {
  const char* name;
  std::function<std::unique_ptr<TCustomMeltarTermination>()> make;
  TermActivateParams_Alternative alternative;
  std::optional<SignallingActivateParams_Alternative> signallingAlternative;  // none: not signalling
  std::string followUp;
};

// Whether a modify follows depends on the activation. Alerting and proceeding on a signalling line
// send none, even with DTMF or echo set. An empty activation is followed by whatever is set, or by
// nothing. A modem gets echo only; its DTMF setting is left out.
TEST_F(TermCommands, ActivateAndItsFollowUp) {
  const ActivateCase cases[] = {
      {"alerting with DTMF",
       [] {
         auto t = std::make_unique<TSignallingMeltarTermination>(1, 1, refOutgoing);
         t->DtmfDetect = 1;
         t->EchoCancel = 1;
         t->ActivateVariant = activateAlerting;
         return t;
       },
       TermActivateParams_signalling, SignallingActivateParams_alerting, ""},
      {"proceeding",
       [] {
         auto t = std::make_unique<TSignallingMeltarTermination>(1, 1, refOutgoing);
         t->ActivateVariant = activateProceeding;
         t->EchoCancel = 1;
         return t;
       },
       TermActivateParams_signalling, SignallingActivateParams_proceeding, ""},
      {"empty on RTP with DTMF and echo",
       [] {
         auto t = std::make_unique<TRTPMeltarTermination>(1, 1, refOutgoing);
         t->DtmfDetect = 1;
         t->EchoCancel = 1;
         return t;
       },
       TermActivateParams_empty, std::nullopt, "echo=1 dtmf=1 "},
      {"empty on a trunk line with DTMF and thresholds",
       [] {
         auto t = std::make_unique<TSignallingMeltarTermination>(1, 1, refOutgoing);
         t->DtmfDetect = 1;
         t->DtmfParamsSet = 1;
         // A trunk line with thresholds also gets dtmf_reject=1 next to its DTMF settings. The
         // plain line in the next case, which has neither, gets dtmf=1 alone.
         t->ExtendedKind = extTrunk;
         t->ActivateVariant = static_cast<TActivateVariant>(7);  // no variant of its own: the empty activation
         return t;
       },
       TermActivateParams_empty, std::nullopt, "dtmf_params dtmf=1 dtmf_reject=1 "},
      {"empty on a line with DTMF only",
       [] {
         auto t = std::make_unique<TSignallingMeltarTermination>(1, 1, refOutgoing);
         t->DtmfDetect = 1;
         return t;
       },
       TermActivateParams_empty, std::nullopt, "dtmf=1 "},
      {"empty with echo only",
       [] {
         auto t = std::make_unique<TBRIOperMeltarTermination>(1, 1, refOutgoing);
         t->EchoCancel = 1;
         return t;
       },
       TermActivateParams_empty, std::nullopt, "echo=1 "},
      {"empty with nothing", [] { return std::make_unique<TBRIOperMeltarTermination>(1, 1, refOutgoing); },
       TermActivateParams_empty, std::nullopt, ""},
      {"modem with DTMF and echo",
       [] {
         auto t = std::make_unique<TModemMeltarTermination>(1, 1, refOutgoing);
         t->DtmfDetect = 1;
         t->EchoCancel = 1;
         // Set to show that the variant counts for signalling only: the modem still sends its own
         // modem activation, not proceeding.
         t->ActivateVariant = activateProceeding;
         return t;
       },
       TermActivateParams_modem, std::nullopt, "echo=1 "},
  };
  for (const ActivateCase& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeLog().clear();
    auto t = c.make();
    probe_.Term(t.get(), trcActivate);
    auto sent = TRoutSendPathProbe::Sent();
    ASSERT_EQ(sent.size(), c.followUp.empty() ? 1u : 2u);
    Header(*sent[0], *t, TermCommand_activate);
    const TermActivateParams& a = sent[0]->command().activate;
    ASSERT_EQ(a.index, c.alternative);
    if (c.signallingAlternative) {
      EXPECT_EQ(a.signalling.index, *c.signallingAlternative);
    }
    if (sent.size() == 2) {
      Header(*sent[1], *t, TermCommand_modify);
      EXPECT_EQ(ModifyFlags(sent[1]->command().modify), c.followUp);
    }
  }
}

// The addresses and the MTU of a modem travel in the activate, not in the create. Only() confirms
// that no modify follows when neither DTMF nor echo is set.
TEST_F(TermCommands, ModemActivateCarriesTheUserParameters) {
  TModemMeltarTermination t(4, 1, refIncoming);
  t.RemoteAddr = "192.168.0.9";
  t.Netmask = "255.255.255.0";
  t.Gateway = "192.168.0.1";
  t.Dns = "";
  t.Mtu = 1500;
  probe_.Term(&t, trcActivate);
  auto m = Only(t, TermCommand_activate);
  ASSERT_EQ(m->command().activate.index, TermActivateParams_modem);
  const ModemUserParameters& u = m->command().activate.modem;
  EXPECT_EQ(Text(u.remoteAddr), "192.168.0.9");
  EXPECT_EQ(Text(u.netmask), "255.255.255.0");
  EXPECT_EQ(Text(u.gateway), "192.168.0.1");
  EXPECT_EQ(Text(u.dns), "");
  EXPECT_EQ(u.mtu, 1500);
}

// Modify of the given variant; false when nothing was built.
class TermModify : public TermCommands {
 protected:
  // Clears the log first, so the tests can call this repeatedly on one termination and get the
  // message of the latest call. Null means that nothing was sent, and callers expecting a message
  // must assert on that before using it. The variant is put back to none after each call.
  std::unique_ptr<DecodedMessage> Modify(TSignallingMeltarTermination& t, TModifyVariant variant) {
    ProbeLog().clear();
    t.ModifyVariant = variant;
    probe_.Term(&t, trcModify);
    t.ModifyVariant = modifyNone;
    auto sent = TRoutSendPathProbe::Sent();
    if (sent.empty()) return nullptr;
    EXPECT_EQ(sent.size(), 1u);
    Header(*sent[0], t, TermCommand_modify);
    return std::move(sent[0]);
  }
};

TEST_F(TermModify, VariantsThatBuildNothing) {
  TSignallingMeltarTermination t(1, 1, refOutgoing);
  EXPECT_EQ(Modify(t, modifyNone), nullptr);
  EXPECT_EQ(Modify(t, modifyCapabilities), nullptr);  // no capability set stored
  // Variants and modes without a name send nothing.
  EXPECT_EQ(Modify(t, static_cast<TModifyVariant>(2)), nullptr);
  EXPECT_EQ(Modify(t, static_cast<TModifyVariant>(6)), nullptr);
  // Reject is an answer and has no request form, so it is listed here but not among the modes
  // without an acknowledgement below. Transfer has neither form.
  const TRequestMode noRequest[] = {requestModeTransfer, requestModeReject, static_cast<TRequestMode>(9)};
  for (const TRequestMode mode : noRequest) {
    t.RequestMode.Mode = mode;
    EXPECT_EQ(Modify(t, modifyRequestMode), nullptr) << int(Underlying(mode));
  }
  const TRequestMode noAcknowledgement[] = {requestModeTransfer, static_cast<TRequestMode>(5)};
  for (const TRequestMode mode : noAcknowledgement) {
    t.RequestMode.Mode = mode;
    EXPECT_EQ(Modify(t, modifyRequestModeAck), nullptr) << int(Underlying(mode));
  }
  EXPECT_TRUE(TRoutSendPathProbe::Log().empty());
}

TEST_F(TermModify, CapabilitySet) {
  TSignallingMeltarTermination t(1, 1, refOutgoing);
  t.Group = 9;  // not sent: the signalling part of this modify is all zero
  t.TxMedium = 3;
  // Four of the six entries are -1 and are skipped, which leaves 2 and 11 in that order. Storing
  // this set is what makes the variant build a message; without it, modifyCapabilities sends
  // nothing.
  t.SetRtpCapabilities(1, {2, -1, -1, -1, -1, 11}, 0, "", 0);
  auto m = Modify(t, modifyCapabilities);
  ASSERT_NE(m, nullptr);
  const TermParams& p = m->command().modify;
  EXPECT_EQ(ModifyFlags(p), "type1 ");
  ASSERT_EQ(p.type1.index, TermType_signalling);
  const SignallingParams& s = p.type1.signalling;
  EXPECT_EQ(s.group, 0);
  EXPECT_EQ(static_cast<int32_t>(s.txMedium), 0);
  EXPECT_EQ(s.callerCategory_present + s.callerType_present + s.callerNumber_present + s.calledCategory_present +
                s.calledType_present + s.calledNumber_present + s.callState_present + s.calledRefer_present,
            0);
  ASSERT_EQ(s.extended_present, 1);
  ASSERT_EQ(s.extended.index, ExtendedParameters_packet);
  const RtpCapabilitySet& set = s.extended.packet.rtpCapabilitySet;
  EXPECT_EQ(set.rtp_present, 0);
  std::vector<int32_t> payloads;
  for (const Payload* p2 : Items<Payload>(set.capabilities.capabilitySet)) payloads.push_back(Underlying(*p2));
  EXPECT_EQ(payloads, (std::vector<int32_t>{2, 11}));
}

TEST_F(TermModify, Tone) {
  TSignallingMeltarTermination t(1, 1, refOutgoing);
  t.ToneDigits = "5#";
  t.ToneDuration = 0;
  // Duration and pause are each left out when 0. This call sends a pause of 60 and no duration;
  // the second one turns that round with a duration of 100 and no pause.
  t.TonePause = 60;
  auto m = Modify(t, modifyTone);
  ASSERT_NE(m, nullptr);
  const ToneParams& tone = m->command().modify.tone;
  EXPECT_EQ(ModifyFlags(m->command().modify), "tone ");
  ASSERT_EQ(tone.description.index, ToneDescription_dtmfDigit);
  EXPECT_EQ(Text(tone.description.dtmfDigit.digit), "5#");
  EXPECT_EQ(tone.description.dtmfDigit.amp_present, 1);
  // The test sets no amplitude, so this value is supplied by the send path.
  EXPECT_EQ(tone.description.dtmfDigit.amp, 16384);
  EXPECT_EQ(tone.duration_present, 0);
  EXPECT_EQ(tone.pause_present, 1);
  EXPECT_EQ(tone.pause, 60);

  t.ToneDuration = 100;
  t.TonePause = 0;
  // Assigning m destroys the first message, and the reference tone above goes with it. The checks
  // from here on therefore read through m again.
  m = Modify(t, modifyTone);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->command().modify.tone.duration_present, 1);
  EXPECT_EQ(m->command().modify.tone.duration, 100);
  EXPECT_EQ(m->command().modify.tone.pause_present, 0);
}

// Turns each variant into short text, so that a whole list is compared at once and in order: the
// payload number alone, or payload@address:port when a host is present.
std::vector<std::string> Variants(const RequestModeVariants& list) {
  std::vector<std::string> out;
  for (const RequestModeVariant* v : Items<RequestModeVariant>(list))
    out.push_back(std::to_string(Underlying(v->payload)) +
                  (v->host_present ? "@" + Text(v->host.iaddr) + ":" + std::to_string(v->host.port) : ""));
  return out;
}

TEST_F(TermModify, RequestMode) {
  TSignallingMeltarTermination t(1, 1, refOutgoing);
  // The mode is left at its default, which sends the variants. An entry that isn't a number is not
  // dropped but becomes payload 0, so three entries go in and 11, 12 and 0 come out.
  t.RequestMode.Variants = "11,12,x";
  auto m = Modify(t, modifyRequestMode);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(ModifyFlags(m->command().modify), "request_mode ");
  ASSERT_EQ(m->command().modify.request_mode.index, RequestMode_variants);
  EXPECT_EQ(Variants(m->command().modify.request_mode.variants), (std::vector<std::string>{"11", "12", "0"}));
  const struct {
    TRequestMode mode;
    RequestMode_Alternative alternative;
  } modes[] = {{requestModeSuspend, RequestMode_suspend}, {requestModeResume, RequestMode_resume}};
  for (const auto& c : modes) {
    t.RequestMode.Mode = c.mode;
    m = Modify(t, modifyRequestMode);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->command().modify.request_mode.index, c.alternative);
  }
}

TEST_F(TermModify, RequestModeAcknowledgement) {
  TSignallingMeltarTermination t(1, 1, refOutgoing);
  // Four entries, of which two survive. The first is complete. The second has no address and the
  // third no port, so both are dropped. The last has an address and a colon, so it is kept, and
  // its unreadable payload and port both become 0.
  t.RequestMode.Variants = "8=10.0.0.1:5004,0=,3=10.0.0.7,x=10.0.0.8:y";
  auto m = Modify(t, modifyRequestModeAck);
  ASSERT_NE(m, nullptr);
  const TermParams& p = m->command().modify;
  EXPECT_EQ(ModifyFlags(p), "request_mode_ack ");
  ASSERT_EQ(p.request_mode_ack.index, RequestModeAck_setup);
  ASSERT_EQ(p.request_mode_ack.setup.index, RequestMode_variants);
  EXPECT_EQ(Variants(p.request_mode_ack.setup.variants),
            (std::vector<std::string>{"8@10.0.0.1:5004", "0@10.0.0.8:0"}));

  // An acknowledgement of suspend or resume repeats the mode inside its setup. Reject is an
  // alternative of its own with no setup, so the inner index must not be read for it.
  struct Case {
    TRequestMode mode;
    RequestModeAck_Alternative ack;
    std::optional<RequestMode_Alternative> setup;  // none: no setup
  } cases[] = {{requestModeSuspend, RequestModeAck_setup, RequestMode_suspend},
               {requestModeResume, RequestModeAck_setup, RequestMode_resume},
               {requestModeReject, RequestModeAck_reject, std::nullopt}};
  for (const Case& c : cases) {
    t.RequestMode.Mode = c.mode;
    m = Modify(t, modifyRequestModeAck);
    ASSERT_NE(m, nullptr) << int(Underlying(c.mode));
    EXPECT_EQ(m->command().modify.request_mode_ack.index, c.ack);
    if (c.setup) {
      EXPECT_EQ(m->command().modify.request_mode_ack.setup.index, *c.setup);
    }
  }
}

TEST_F(TermCommands, PlayerCreateInBothModes) {
  // The third argument selects the mode: true gives a player of files, false one that sends its
  // host address, as the second half of the test shows.
  TPlayerMeltarTermination remote(600, 1, true, refOutgoing);
  // The list is split at the comma, and quotes enclose a name with a blank in it. They are not
  // part of the name: the second entry must arrive as a b.g711.
  remote.SetFileList("0200.g711,\"a b.g711\"");
  remote.RepeatLimit = 0;
  probe_.InstallSenders();
  bool sent = true;
  remote.RequestCreate(sent);  // through the player's own request
  // Removed before the asserts below, which could otherwise leave the test with the senders still
  // installed.
  probe_.ClearSenders();
  EXPECT_FALSE(sent);
  auto m = Only(remote, TermCommand_create1);
  ASSERT_EQ(m->command().create1.type1_present, 1);
  ASSERT_EQ(m->command().create1.type1.index, TermType_player);
  const PlayerParams& file = m->command().create1.type1.player;
  ASSERT_EQ(file.index, PlayerParams_file);
  std::vector<std::string> names;
  for (const Charstring* s : Items<Charstring>(file.file.name)) names.push_back(Text(*s));
  EXPECT_EQ(names, (std::vector<std::string>{"0200.g711", "a b.g711"}));
  EXPECT_EQ(file.file.repeat, 0);

  // The file player's create is still in the log, and Only() accepts exactly one message.
  ProbeLog().clear();
  TPlayerMeltarTermination local(601, 1, false, refOutgoing);
  local.Host = {"10.2.0.1", 33368};
  probe_.Term(&local, trcCreate);
  // The old message goes away here, so names and file parameters taken from it by reference can't
  // be used below this line.
  m = Only(local, TermCommand_create1);
  ASSERT_EQ(m->command().create1.type1.player.index, PlayerParams_host);
  EXPECT_EQ(Text(m->command().create1.type1.player.host.iaddr), "10.2.0.1");
  EXPECT_EQ(m->command().create1.type1.player.host.port, 33368);
}

// Calls FillPlayer directly, without a link or a message. Mode 0 uses the host and accepts a null
// file list; mode 1 uses the list and the repeat count, although a host is passed as well.
TEST(TermPlayer, ParametersOfBothModes) {
  TRoutSendPathProbe probe;
  TermParams params{};
  tHostAddress host{"10.2.0.1", 33279};
  probe.FillPlayer(params, 0, host, nullptr, 3);
  ASSERT_EQ(params.type1.index, TermType_player);
  ASSERT_EQ(params.type1.player.index, PlayerParams_host);
  EXPECT_EQ(Text(params.type1.player.host.iaddr), "10.2.0.1");
  EXPECT_EQ(params.type1.player.host.port, 33279);
  // The filled parameters own their texts and lists. They are freed before the same structure is
  // filled again, and once more at the end.
  TermParams_Free(&params);

  const std::vector<std::string> files = {"0001.g711", "0002.g711"};
  probe.FillPlayer(params, 1, host, &files, 2);
  ASSERT_EQ(params.type1.player.index, PlayerParams_file);
  std::vector<std::string> names;
  for (const Charstring* s : Items<Charstring>(params.type1.player.file.name)) names.push_back(Text(*s));
  EXPECT_EQ(names, files);
  EXPECT_EQ(params.type1.player.file.name.length, 2);
  EXPECT_EQ(params.type1.player.file.name.isVariable, 1);
  EXPECT_EQ(params.type1.player.file.repeat, 2);
  TermParams_Free(&params);
}

// A coder text is the letter T, then the characters, then a closing zero byte, so "bc" takes four
// bytes. The caller owns the result and frees it with Charstring_Free.
TEST(CoderTexts, TextAndTextList) {
  Charstring empty = MakeCoderText("");
  EXPECT_EQ(empty[0], 'T');
  EXPECT_EQ(empty[1], '\0');
  Charstring_Free(&empty);

  SequenceOf list{};
  // A null pointer is accepted and gives a valid empty list. Nothing was allocated for it, so the
  // same list can be filled below without being freed first.
  TRoutSendPathProbe::StringsToCoderList(list, nullptr);
  EXPECT_EQ(list.isVariable, 1);
  EXPECT_EQ(list.head, nullptr);
  EXPECT_EQ(list.length, 0);
  const std::vector<std::string> texts = {"a", "", "bc"};
  TRoutSendPathProbe::StringsToCoderList(list, &texts);
  auto items = Items<Charstring>(list);
  ASSERT_EQ(items.size(), 3u);
  // Compared by an explicit length of 4 so that the closing zero byte is checked too; a plain
  // string comparison would stop in front of it.
  EXPECT_EQ(std::string(*items[2], 4), std::string("Tbc\0", 4));
  EXPECT_EQ(list.length, 3);
  // Releases the list together with its texts, using the free function of the coder's list type.
  PlayerParams_INLINE_1_Free(&list);
}

}  // namespace
