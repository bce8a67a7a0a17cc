// Calls on routed groups: the set-up on one controller and across two, the
// digit relay, the activation on far-side information, the teardown from
// either side, and what is left alone.
#include "tests/plugins/bx_router/BxRouterFixture.h"

namespace bxtest {
namespace {

const std::string kOutgoing17 = "group 7 caller 1001 called 2002 dtmf 1 stream 3 cause 0";

TEST_F(BxRouterTest, CallOnOneControllerGetsOneContextAndNoPort) {
  TRTPTransiteRouterSoftSwitch& plugin = Start(TwoControllers());
  TSignallingMeltarTermination* call = Arrive(1, 40, 6);

  ASSERT_EQ(sent_.size(), 2u) << SentText();
  EXPECT_EQ(Describe(sent_[0]), "T0 c1 1=0 " + kOutgoing17);
  EXPECT_EQ(Describe(sent_[1]), "C0 c1 1=0 40=1/3,1=0/3");
  EXPECT_EQ(call->DtmfDetect, 1);
  EXPECT_EQ(call->MediaStream, streamBoth);

  ASSERT_EQ(plugin.Transites().size(), 1u);
  const TRTPTransiteElement& t = *plugin.Transites()[0];
  EXPECT_EQ(t.IncomingTerm, call);
  EXPECT_EQ(Terms()->GetOutgoingTerm(1, 1), t.OutgoingTerm);
  EXPECT_EQ(t.OutgoingTerm->CallerCategory, 10);
  EXPECT_EQ(t.OutgoingTerm->TxMedium, 1);
  EXPECT_EQ(t.IncomingRtp, nullptr);
  EXPECT_EQ(t.OutgoingRtp, nullptr);
  EXPECT_EQ(t.OutgoingContext, nullptr);
  EXPECT_EQ(Contexts()->Find(1, 1), t.IncomingContext);
  EXPECT_EQ(plugin.PortsInUse(), 0u);
  EXPECT_EQ(plugin.TermIdsInUse(), 1u);
}

TEST_F(BxRouterTest, CallAcrossControllersGetsTwoLegsAndTwoContexts) {
  TRTPTransiteRouterSoftSwitch& plugin = Start(TwoControllers());
  TSignallingMeltarTermination* call = Arrive(1, 40, 5);

  ASSERT_EQ(sent_.size(), 5u) << SentText();
  EXPECT_EQ(Describe(sent_[0]), "T0 c2 1=0 group 3 caller 1001 called 2002 dtmf 1 stream 3 cause 0");
  EXPECT_EQ(Describe(sent_[1]), "T0 c1 1=0 dhost 10.0.0.2:5000 shost 10.0.0.1:5000 payload 8 vad 1 stream 3 cause 0");
  EXPECT_EQ(Describe(sent_[2]), "T0 c2 2=0 dhost 10.0.0.1:5000 shost 10.0.0.2:5000 payload 8 vad 1 stream 3 cause 0");
  EXPECT_EQ(Describe(sent_[3]), "C0 c1 1=0 40=1/3,1=0/3");
  EXPECT_EQ(Describe(sent_[4]), "C0 c2 1=0 1=0/3,2=0/3");

  ASSERT_EQ(plugin.Transites().size(), 1u);
  const TRTPTransiteElement& t = *plugin.Transites()[0];
  EXPECT_EQ(t.IncomingTerm, call);
  EXPECT_EQ(Terms()->GetOutgoingTerm(2, 1), t.OutgoingTerm);
  EXPECT_EQ(Terms()->GetOutgoingTerm(1, 1), t.IncomingRtp);
  EXPECT_EQ(Terms()->GetOutgoingTerm(2, 2), t.OutgoingRtp);
  EXPECT_EQ(t.IncomingRtp->PacketFactor, 0);
  EXPECT_EQ(t.IncomingRtp->DestName, "");
  EXPECT_EQ(Contexts()->Find(1, 1), t.IncomingContext);
  EXPECT_EQ(Contexts()->Find(2, 1), t.OutgoingContext);
  // The second context went into the holder first.
  EXPECT_EQ(Contexts()->GetContext(0), t.OutgoingContext);

  // A second call between the same controllers: ids of its own on each, and
  // the next port.
  sent_.clear();
  Arrive(1, 41, 5);
  ASSERT_EQ(sent_.size(), 5u) << SentText();
  EXPECT_EQ(sent_[0].Controller, 2);
  EXPECT_EQ(sent_[0].Id, 3);
  EXPECT_EQ(Describe(sent_[1]), "T0 c1 2=0 dhost 10.0.0.2:5001 shost 10.0.0.1:5001 payload 8 vad 1 stream 3 cause 0");
  EXPECT_EQ(sent_[2].Id, 4);
  EXPECT_EQ(Describe(sent_[3]), "C0 c1 2=0 41=1/3,2=0/3");
  EXPECT_EQ(Describe(sent_[4]), "C0 c2 2=0 3=0/3,4=0/3");
  EXPECT_EQ(plugin.PortsInUse(), 2u);
}

TEST_F(BxRouterTest, CallsThatFindNoRouteAreLeftAlone) {
  TRTPTransiteRouterSoftSwitch& plugin = Start(TwoControllers());
  TSignallingMeltarTermination* call = Arrive(1, 40, 9);  // group 9 has no route
  Arrive(2, 40, 5);                                        // group 5 is routed on controller 1 only
  // An RTP termination has no group.
  auto* rtp = new TRTPMeltarTermination(41, 1, refIncoming);
  ASSERT_TRUE(Terms()->SetIncomingTerm(1, 41, rtp));
  rtp->OnInitializing(tTermStateInfo{});
  EXPECT_TRUE(sent_.empty()) << SentText();
  EXPECT_TRUE(plugin.Transites().empty());
  EXPECT_EQ(call->DtmfDetect, 0);
  EXPECT_EQ(plugin.TermIdsInUse(), 0u);

  // A second initializing for a call already in a transit changes nothing.
  TSignallingMeltarTermination* routed = Arrive(1, 42, 5);
  sent_.clear();
  routed->OnInitializing(tTermStateInfo{});
  EXPECT_TRUE(sent_.empty()) << SentText();
  EXPECT_EQ(plugin.Transites().size(), 1u);
}

TEST_F(BxRouterTest, DigitsAreRelayedToTheOtherSide) {
  TRTPTransiteRouterSoftSwitch& plugin = Start(TwoControllers());
  TSignallingMeltarTermination* call = Arrive(1, 40, 5);
  const TRTPTransiteElement& t = *plugin.Transites()[0];
  sent_.clear();

  Digits(call, "#");
  ASSERT_EQ(sent_.size(), 1u) << SentText();
  EXPECT_EQ(sent_[0].Code, trcUser2User);
  EXPECT_EQ(sent_[0].Controller, 2);
  EXPECT_EQ(sent_[0].Id, t.OutgoingTerm->Id);
  EXPECT_EQ(sent_[0].User2User, std::string("MUVA\0\x1C", 6));

  sent_.clear();
  Digits(t.OutgoingTerm, "9*0F");  // one relay per digit
  ASSERT_EQ(sent_.size(), 4u) << SentText();
  const char codes[] = {25, 27, 26, 32};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sent_[i].Controller, 1);
    EXPECT_EQ(sent_[i].Id, 40);
    EXPECT_EQ(sent_[i].RefKind, refIncoming);
    EXPECT_EQ(sent_[i].User2User, std::string("MUVA\0", 5) + codes[i]) << i;
  }

  // Neither a leg's digit, nor a proceeding that is not a digit, is relayed.
  sent_.clear();
  Digits(t.IncomingRtp, "1");
  tTermProceedingParams number;
  number.Kind = procNumber;
  number.Number = "123";
  call->OnProceeding(number);
  EXPECT_TRUE(sent_.empty()) << SentText();
}

TEST_F(BxRouterTest, FarSideInformationActivatesTheIncomingSide) {
  TRTPTransiteRouterSoftSwitch& plugin = Start(TwoControllers());
  TSignallingMeltarTermination* call = Arrive(1, 40, 5);
  const TRTPTransiteElement& t = *plugin.Transites()[0];
  sent_.clear();
  call->DtmfDetect = 0;

  call->OnInfo(tTermStateInfo{});            // the incoming side's own info
  t.IncomingRtp->OnInfo(tTermStateInfo{});   // a leg's info
  EXPECT_TRUE(sent_.empty()) << SentText();

  call->ActivateVariant = activateAlerting;
  t.OutgoingTerm->OnInfo(tTermStateInfo{});
  ASSERT_EQ(sent_.size(), 1u) << SentText();
  EXPECT_EQ(sent_[0].Code, trcActivate);
  EXPECT_EQ(sent_[0].Id, 40);
  EXPECT_EQ(call->ActivateVariant, activateEmpty);
  EXPECT_EQ(call->DtmfDetect, 1);
}

TEST_F(BxRouterTest, AbortOfEitherSideReleasesTheWholeTransit) {
  for (const bool fromIncoming : {true, false}) {
    SCOPED_TRACE(fromIncoming ? "incoming side aborts" : "outgoing side aborts");
    TRTPTransiteRouterSoftSwitch& plugin = Start(TwoControllers());
    TSignallingMeltarTermination* call = Arrive(1, 40, 5);
    const TRTPTransiteElement& t = *plugin.Transites()[0];
    const int32_t outId = t.OutgoingTerm->Id;
    // A state report may rewrite a leg's hosts: the port still goes back.
    t.IncomingRtp->DestPort = 9999;
    sent_.clear();

    NormalAbort(fromIncoming ? static_cast<TCustomMeltarTermination*>(call) : t.OutgoingTerm);
    ASSERT_EQ(sent_.size(), 6u) << SentText();
    EXPECT_EQ(Describe(sent_[0]), "T1 c1 40=1 group 5 caller 1001 called 2002 dtmf 1 stream 3 cause 16");
    EXPECT_EQ(Describe(sent_[1]), "T1 c2 " + std::to_string(outId) +
                                      "=0 group 3 caller 1001 called 2002 dtmf 1 stream 3 cause 16");
    EXPECT_EQ(sent_[2].Code, trcRelease);
    EXPECT_EQ(sent_[2].Controller, 1);
    EXPECT_EQ(sent_[3].Code, trcRelease);
    EXPECT_EQ(sent_[3].Controller, 2);
    EXPECT_EQ(Describe(sent_[4]), "C1 c1 1=0 40=1/3,1=0/3");
    EXPECT_EQ(Describe(sent_[5]), "C1 c2 1=0 1=0/3,2=0/3");

    EXPECT_TRUE(plugin.Transites().empty());
    EXPECT_EQ(Terms()->GetIncomingTerm(1, 40), nullptr);
    EXPECT_EQ(Terms()->GetOutgoingTerm(2, 1), nullptr);
    EXPECT_EQ(Terms()->GetOutgoingTerm(1, 1), nullptr);
    EXPECT_EQ(Terms()->GetOutgoingTerm(2, 2), nullptr);
    EXPECT_EQ(Contexts()->GetCount(), 0);
    EXPECT_EQ(plugin.TermIdsInUse(), 0u);
    EXPECT_EQ(plugin.ContextIdsInUse(), 0u);
    EXPECT_EQ(plugin.PortsInUse(), 0u);

    // The lowest ids and the first port are handed out again.
    sent_.clear();
    Arrive(1, 41, 5);
    ASSERT_EQ(sent_.size(), 5u) << SentText();
    EXPECT_EQ(sent_[0].Id, 1);
    EXPECT_EQ(Describe(sent_[1]), "T0 c1 1=0 dhost 10.0.0.2:5000 shost 10.0.0.1:5000 payload 8 vad 1 stream 3 cause 0");
    manager_.reset();
    sent_.clear();
  }
}

TEST_F(BxRouterTest, AbortsThatAreNotNormalOrComeFromALegChangeNothing) {
  TRTPTransiteRouterSoftSwitch& plugin = Start(TwoControllers());
  TSignallingMeltarTermination* call = Arrive(1, 40, 5);
  const TRTPTransiteElement& t = *plugin.Transites()[0];
  sent_.clear();
  tTermAbortInfo abnormal;
  abnormal.Error = 3;
  call->OnAbort(abnormal);
  NormalAbort(t.IncomingRtp);
  NormalAbort(t.OutgoingRtp);
  EXPECT_TRUE(sent_.empty()) << SentText();
  EXPECT_EQ(plugin.Transites().size(), 1u);
  EXPECT_EQ(Terms()->GetIncomingTerm(1, 40), call);
}

TEST_F(BxRouterTest, OneControllerTeardownDestroysItsOneContext) {
  TRTPTransiteRouterSoftSwitch& plugin = Start(TwoControllers());
  Arrive(1, 40, 6);
  sent_.clear();
  NormalAbort(plugin.Transites()[0]->OutgoingTerm);
  ASSERT_EQ(sent_.size(), 3u) << SentText();
  EXPECT_EQ(sent_[0].Code, trcRelease);
  EXPECT_EQ(sent_[1].Code, trcRelease);
  EXPECT_EQ(Describe(sent_[2]), "C1 c1 1=0 40=1/3,1=0/3");
  EXPECT_EQ(Contexts()->GetCount(), 0);
  EXPECT_EQ(Terms()->GetIncomingTerm(1, 40), nullptr);
  EXPECT_EQ(plugin.TermIdsInUse(), 0u);
}

// A set-up that cannot be finished hands back what it took and releases
// what it already created; the incoming call is left as it came.
TEST_F(BxRouterTest, FailedSetUpsGiveBackWhatTheyTook) {
  struct {
    const char* Name;
    std::string Settings;
    std::function<bool(const tSent&)> Refuse;
    size_t Releases;  // of creates that had gone out
  } const cases[] = {
      {"no address for controller 2", "[routes]\nroutecount=1\nroute.1=1.5->2.3\n[transits]\ncontrollers=1\ncontroller.1=10.0.0.1\n",
       nullptr, 0},
      {"port range inverted", TwoControllers("MinTransitePort=6000\nMaxTransitePort=5000\n"), nullptr, 0},
      {"port range holding no port", TwoControllers("MinTransitePort=0\nMaxTransitePort=0\n"), nullptr, 0},
      {"outgoing create not sent", TwoControllers(), [](const tSent& s) { return !s.Context && s.Controller == 2; },
       0},
      {"leg on controller 2 not sent", TwoControllers(),
       [](const tSent& s) { return !s.Context && s.Code == trcCreate && s.Controller == 2 && s.Id == 2; }, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    refuse_ = c.Refuse;
    TRTPTransiteRouterSoftSwitch& plugin = Start(c.Settings);
    TSignallingMeltarTermination* call = Arrive(1, 40, 5);
    size_t releases = 0;
    for (const tSent& s : sent_) {
      EXPECT_FALSE(s.Context) << Describe(s);
      if (s.Code == trcRelease) {
        ++releases;
        EXPECT_EQ(s.RefKind, refOutgoing);
      }
    }
    EXPECT_EQ(releases, c.Releases) << SentText();
    EXPECT_TRUE(plugin.Transites().empty());
    EXPECT_EQ(plugin.TermIdsInUse(), 0u);
    EXPECT_EQ(plugin.PortsInUse(), 0u);
    EXPECT_EQ(plugin.ContextIdsInUse(), 0u);
    EXPECT_EQ(Terms()->GetIncomingTerm(1, 40), call);
    EXPECT_EQ(Terms()->GetOutgoingTerm(2, 1), nullptr);
    EXPECT_EQ(Contexts()->GetCount(), 0);
    manager_.reset();
    sent_.clear();
  }
  refuse_ = nullptr;
}

TEST_F(BxRouterTest, ExhaustedIdsStopTheSetUp) {
  TRTPTransiteRouterSoftSwitch& plugin = Start(TwoControllers());
  for (int32_t id = 1; id <= 2047; ++id) ASSERT_EQ(plugin.AllocateContextID(1), id);
  Arrive(1, 40, 6);  // the outgoing create goes out, then no context id
  ASSERT_EQ(sent_.size(), 2u) << SentText();
  EXPECT_EQ(sent_[0].Code, trcCreate);
  EXPECT_EQ(sent_[1].Code, trcRelease);
  EXPECT_EQ(sent_[1].Id, sent_[0].Id);
  EXPECT_TRUE(plugin.Transites().empty());
  EXPECT_EQ(plugin.TermIdsInUse(), 0u);
  EXPECT_EQ(plugin.ContextIdsInUse(), 2047u);

  sent_.clear();
  for (int32_t id = 1; id <= 4095; ++id) ASSERT_EQ(plugin.AllocateTermID(2), id);
  Arrive(1, 41, 5);
  EXPECT_TRUE(sent_.empty()) << SentText();
  EXPECT_EQ(plugin.TermIdsInUse(), 4095u);
}

}  // namespace
}  // namespace bxtest
