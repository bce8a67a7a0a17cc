// The kinds' own handling of state reports and proceedings.
#include "tests/router/model/termmodel/ModelFixture.h"

namespace {

// A state report carrying one record of the given kind; the record stays the
// test's.
struct Report {
  // The record is kept as a bare pointer, so it has to outlive the report. Null may be passed too,
  // which gives a report that names a kind but brings no data.
  Report(TTermKind kind, void* record) {
    info.Params.Present = 1;
    info.Params.Kind = kind;
    info.Params.Record = record;
  }
  // Lets a temporary Report go straight into OnInfo or OnInitializing; the reference is good until
  // the end of that full expression.
  operator const tTermStateInfo&() const { return info; }
  tTermStateInfo info;
};

// The kind is procDtmfDigit whatever the text holds. Sorting fax tones from digits is left to the
// termination, so "cng" built here ends up as procFaxTone there.
tTermProceedingParams Digits(const std::string& text, int32_t duration = 0, int32_t pause = 0) {
  tTermProceedingParams p;
  p.Kind = procDtmfDigit;
  p.Digit = text;
  p.Duration = duration;
  p.Pause = pause;
  return p;
}

class SignallingTest : public ModelTest {
 protected:
  TSignallingMeltarTermination term{3, 1, refIncoming};
  std::vector<uint8_t> digitsSeen;
  void SetUp() override {
    ModelTest::SetUp();
    // Runs inside OnProceeding, once per event, so digitsSeen holds the code as it stood at each
    // digit and not just the last one. It reads the fixture's own term and ignores the argument,
    // so events of another termination would record the wrong code.
    onEvent = [this](TCustomMeltarTermination*) { digitsSeen.push_back(term.DigitCode); };
  }
};

TEST(SignallingKind, NewTerminationHasItsDefaults) {
  TSignallingMeltarTermination term(3, 1, refOutgoing);
  EXPECT_EQ(term.Kind, termKindSignalling);
  EXPECT_EQ(term.CalledCategory, -1);
  EXPECT_EQ(term.CallerCategory, -1);
  EXPECT_EQ(term.CallerType.Kind, numberKindNone);
  EXPECT_EQ(term.CalledType.Kind, numberKindNone);
  EXPECT_EQ(term.DtmfTwist, 2);
  EXPECT_EQ(term.DtmfRatio, 5);
  EXPECT_EQ(term.DtmfNoise, 6);
  EXPECT_EQ(term.DtmfSilence, 7);
  EXPECT_EQ(term.CallState, callStateProceeding);
  EXPECT_EQ(term.ExtendedKind, extNone);
  tHostAddress address{"x", 9};
  std::array<int32_t, 6> payloads{};
  uint8_t caps = 9;
  // With nothing stored the getter answers 0; after a SetRtpCapabilities call with 1 as its first
  // argument it answers 1.
  EXPECT_EQ(term.GetRtpCapabilities(address, payloads, caps), 0);
}

TEST(SignallingKind, RtpCapabilitiesComeBackAsStored) {
  TSignallingMeltarTermination term(3, 1, refOutgoing);
  // The -1 between 0 and 3 has to come back in its place: the six payloads are kept by position,
  // not packed together.
  term.SetRtpCapabilities(1, {8, 0, -1, 3, -1, -1}, 7, "10.1.1.1", 5004);
  tHostAddress address;
  std::array<int32_t, 6> payloads{};
  uint8_t caps = 0;
  EXPECT_EQ(term.GetRtpCapabilities(address, payloads, caps), 1);
  EXPECT_EQ(address.Address, "10.1.1.1");
  EXPECT_EQ(address.Port, 5004);
  EXPECT_EQ(payloads, (std::array<int32_t, 6>{8, 0, -1, 3, -1, -1}));
  EXPECT_EQ(caps, 7);
  EXPECT_EQ(term.RtpCapsPresent, 1);
}

TEST_F(SignallingTest, DigitTextRaisesOneEventPerKnownDigit) {
  term.OnProceeding(Digits("12#A", 80, 40));
  // Four characters give three events: '1' is 17, '2' is 18, '#' is 28, and 'A' has no code and
  // raises nothing.
  EXPECT_EQ(digitsSeen, (std::vector<uint8_t>{17, 18, 28}));
  for (const RaisedEvent& e : events) {
    EXPECT_EQ(e.code, tecProceeding);
    EXPECT_FALSE(e.flag);
  }
  // The code of the last known digit stays; the 'A' after it does not reset it.
  EXPECT_EQ(term.DigitCode, 28);
  // Duration and pause are given once for the whole text, not per digit.
  EXPECT_EQ(term.ToneDuration, 80);
  EXPECT_EQ(term.TonePause, 40);
  EXPECT_EQ(term.ProceedingKind, procDtmfDigit);
}

TEST_F(SignallingTest, EveryDigitHasItsCodeAndOtherCharactersNone) {
  term.OnProceeding(Digits("1234567890*#F"));
  // The codes do not follow the digit values: '1' to '9' are 17 to 25 and '0' comes after them as
  // 26, then '*' 27 and '#' 28. 'F' is 32, apart from the rest.
  EXPECT_EQ(digitsSeen, (std::vector<uint8_t>{17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 32}));
  digitsSeen.clear();
  // The explicit length of 17 keeps the zero character and the 'x' behind it in the text; without
  // it the string would end at the zero. Letter case counts: 'F' has a code, 'f' has none, and
  // "Cng" inside a longer text raises no fax event either.
  term.OnProceeding(Digits(std::string("ABCDEabcdef Cng\0x", 17)));
  EXPECT_TRUE(digitsSeen.empty());
}

// A handler may delete the termination at a digit (the plug-in ends the
// call); the rest of the text is then dropped, not walked on freed memory.
TEST_F(ModelTest, DigitWalkStopsWhenAHandlerDeletesTheTermination) {
  struct TCase {
    const char* name;
    size_t deleteAt;  // the event whose handler deletes
    size_t events;
  } const cases[] = {{"at the first digit", 1, 1}, {"at the second digit", 2, 2}};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    // Allocated with new because the handler deletes it. The pointer is dangling once OnProceeding
    // returns, so the check below looks only at the fixture's events.
    auto* term = new TSignallingMeltarTermination(3, 1, refIncoming);
    onEvent = [&](TCustomMeltarTermination* t) {
      // The event is already recorded when the handler runs, so a size of 1 means the first digit.
      // Undisturbed, "123" would give three events; stopping at 1 or 2 shows that the walk ended.
      if (events.size() == c.deleteAt) delete t;
    };
    term->OnProceeding(Digits("123"));
    EXPECT_EQ(events.size(), c.events);
  }
  // The handler refers to locals of this test, so it must not stay installed after they are gone.
  onEvent = nullptr;
}

TEST_F(SignallingTest, FaxToneRaisesOneEventOfItsOwnKind) {
  for (const char* tone : {"cng", "ced"}) {
    events.clear();
    term.OnProceeding(Digits(tone));
    // The whole text is matched before any walk over its characters, hence one event instead of
    // three.
    ASSERT_EQ(events.size(), 1u);
    EXPECT_TRUE(events[0].flag);
    EXPECT_EQ(term.ProceedingKind, procFaxTone);
    EXPECT_EQ(term.FaxTone, tone);
  }
}

TEST_F(SignallingTest, NumberIsKeptAndOtherKindsClearTheToneTiming) {
  // Puts 80 and 40 in place first, so that the zeros checked below prove a reset and not just
  // untouched defaults.
  term.OnProceeding(Digits("5", 80, 40));
  tTermProceedingParams p;
  p.Kind = procNumber;
  p.Number = "0551234";
  // A duration that comes with a number is ignored: ToneDuration must be 0 afterwards, not 99.
  p.Duration = 99;
  term.OnProceeding(p);
  EXPECT_EQ(term.NumberText, "0551234");
  EXPECT_EQ(term.ProceedingKind, procNumber);
  EXPECT_EQ(term.ToneDuration, 0);
  EXPECT_EQ(term.TonePause, 0);
  EXPECT_TRUE(events.back().flag);
}

TEST_F(SignallingTest, ReportCopiesTheSignallingParameters) {
  tSignallingParamsEx sig;
  sig.Group = 12;
  sig.CallerNumber = "100";
  sig.CalledNumber = "200";
  sig.CallerCategory = 3;
  sig.CalledCategory = 10;
  sig.CallerType = tNumberTypeInfo{numberKindSs7, 4, 1, 2, isdnTypeUnknown, 0, 0};
  sig.CalledType = tNumberTypeInfo{numberKindIsdn, 0, 0, 0, isdnTypeNational, 1, 0};
  sig.Dtmf = 1;
  sig.TxMedium = 1;
  sig.CallState = callStateAnswer;
  // The report reaches this record through raw pointers, from sig to ex to fxs, so all three must
  // live until OnInfo returns.
  FXSParams fxs{2, 17};
  ExtendedParametersEx ex;
  ex.Kind = extFXS;
  ex.Record = &fxs;
  sig.Extended = &ex;
  term.OnInfo(Report(termKindSignalling, &sig));
  EXPECT_EQ(term.Group, 12);
  EXPECT_EQ(term.CallerNumber, "100");
  EXPECT_EQ(term.CalledNumber, "200");
  EXPECT_EQ(term.CallerCategory, 3);
  EXPECT_EQ(term.CalledCategory, 10);
  EXPECT_EQ(term.CallerType.Ss7Nature, 4);
  EXPECT_EQ(term.CalledType.IsdnType, isdnTypeNational);
  EXPECT_EQ(term.DtmfDetect, 1);
  EXPECT_EQ(term.TxMedium, 1);
  EXPECT_EQ(term.CallState, callStateAnswer);
  EXPECT_EQ(term.ExtendedKind, extFXS);
  EXPECT_EQ(term.ExtendedPresent, 1);
  // The extended record is flattened into two numbers that mean something only together with
  // ExtendedKind: 2 and 17 are the FXS pair here, 5 and 31 the trunk pair below.
  EXPECT_EQ(term.ExtendedParam1, 2);
  EXPECT_EQ(term.ExtendedParam2, 17);

  tTrunkParams trunk{5, 31};
  ex.Kind = extTrunk;
  ex.Record = &trunk;
  term.OnInfo(Report(termKindSignalling, &sig));
  EXPECT_EQ(term.ExtendedKind, extTrunk);
  EXPECT_EQ(term.ExtendedParam1, 5);
  EXPECT_EQ(term.ExtendedParam2, 31);
}

TEST_F(SignallingTest, PacketReportReplacesTheRemoteAddress) {
  tSignallingParamsEx sig;
  tH323Params h323{1, {"10.0.0.7", 1720}};
  ExtendedParametersEx ex;
  ex.Kind = extH323;
  ex.CurrentPayload = 3;
  ex.PreviousPayload = 0;
  ex.Record = &h323;
  sig.Extended = &ex;
  term.OnInfo(Report(termKindSignalling, &sig));
  EXPECT_EQ(term.Remote.Address, "10.0.0.7");
  EXPECT_EQ(term.Remote.Port, 1720);
  EXPECT_EQ(term.CurrentPayload, 3);
  EXPECT_EQ(term.PreviousPayload, 0);

  tSIPParams sip;  // no remote reported
  ex.Kind = extSIP;
  ex.Record = &sip;
  term.OnInfo(Report(termKindSignalling, &sig));
  EXPECT_EQ(term.ExtendedKind, extSIP);
  EXPECT_EQ(term.Remote.Address, "");
  EXPECT_EQ(term.Remote.Port, 0);
}

TEST_F(SignallingTest, ReportWithoutExtendedParametersClearsTheirKindAndPayloads) {
  tSignallingParamsEx sig;
  FXSParams fxs{1, 1};
  ExtendedParametersEx ex;
  ex.Kind = extFXS;
  ex.CurrentPayload = 8;
  ex.Record = &fxs;
  sig.Extended = &ex;
  term.OnInfo(Report(termKindSignalling, &sig));
  sig.Extended = nullptr;
  term.OnInfo(Report(termKindSignalling, &sig));
  EXPECT_EQ(term.ExtendedKind, extNone);
  // 255 means no payload. Zero could not serve for that, as it is a payload of its own: the packet
  // report above has 0 as the previous one.
  EXPECT_EQ(term.CurrentPayload, 255);
  EXPECT_EQ(term.PreviousPayload, 255);
  EXPECT_EQ(term.ExtendedPresent, 0);
}

TEST_F(SignallingTest, ReportOfAnotherKindOnlyUpdatesTheBase) {
  tRtpParams rtp;
  term.Group = 44;
  term.OnInfo(Report(termKindRtp, &rtp));
  EXPECT_EQ(term.Group, 44);
  // The base takes over the reported kind even if it does not fit the object's class, so Kind does
  // not tell which class a termination has.
  EXPECT_EQ(term.Kind, termKindRtp);
  // A fitting kind with a null record must leave the parameters alone instead of reading through
  // the pointer.
  term.OnInfo(Report(termKindSignalling, nullptr));
  EXPECT_EQ(term.Group, 44);
}

TEST_F(ModelTest, RtpReportCopiesTheStreamParameters) {
  TRTPMeltarTermination term(8, 1, refIncoming);
  tRtpParams rtp{8, {"10.0.0.1", 4000}, {"10.0.0.2", 4002}, "peer", 2};
  term.OnInitializing(Report(termKindRtp, &rtp));
  EXPECT_EQ(term.DestAddress, "10.0.0.1");
  EXPECT_EQ(term.DestPort, 4000);
  EXPECT_EQ(term.SourceAddress, "10.0.0.2");
  EXPECT_EQ(term.SourcePort, 4002);
  EXPECT_EQ(term.DestName, "peer");
  EXPECT_EQ(term.PacketFactor, 2);
  EXPECT_EQ(term.Payload, 8);
  tSignallingParamsEx sig;
  // Differs from the reported 8, so a stray copy would show. The record is untyped, and without
  // the check of the kind a signalling record would be read as an RTP one.
  term.Payload = 3;
  term.OnInfo(Report(termKindSignalling, &sig));
  EXPECT_EQ(term.Payload, 3);
}

TEST_F(ModelTest, ModemKeepsAuthenticationAndAccounting) {
  TModemMeltarTermination term(8, 1, refOutgoing);
  tTermProceedingParams auth;
  auth.Kind = procModemAuth;
  auth.UserName = "user";
  auth.Password = "pw";
  term.OnProceeding(auth);
  EXPECT_EQ(term.UserName, "user");
  EXPECT_EQ(term.Password, "pw");
  tTermProceedingParams acct;
  acct.Kind = procModemAccounting;
  // This is 2^32 + 5, which a 32-bit counter would cut down to 5.
  acct.OctetsOut = 4294967301;
  acct.OctetsIn = 2;
  acct.PacketsOut = 3;
  acct.PacketsIn = 4;
  acct.Time = 5;
  term.OnProceeding(acct);
  EXPECT_EQ(term.OctetsOut, 4294967301);
  EXPECT_EQ(term.OctetsIn, 2);
  EXPECT_EQ(term.PacketsOut, 3);
  EXPECT_EQ(term.PacketsIn, 4);
  EXPECT_EQ(term.AcctTime, 5);
  // The accounting proceeding carries an empty user name, which must not wipe the one from the
  // authentication.
  EXPECT_EQ(term.UserName, "user");
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].flag && events[1].flag);
  EXPECT_EQ(term.ProceedingKind, procModemAccounting);
}

}  // namespace
