// The base termination: serials, requests through the sender, replies and
// signals raising events through the notifier.
#include <stdexcept>

#include "tests/router/model/termmodel/ModelFixture.h"

namespace {

using Term = TCustomMeltarTermination;

TEST(TermSerial, RunsUpToTheLimitThenStartsAgainAtZero) {
  TermSerialCounter = TermSerialLimit - 2;
  TSignallingMeltarTermination a(1, 1, refOutgoing);
  TRTPMeltarTermination b(2, 1, refOutgoing);
  TModemMeltarTermination c(3, 1, refOutgoing);
  TBRIOperMeltarTermination d(4, 1, refOutgoing);
  EXPECT_EQ(a.Serial, 0x7FFFFFD);
  EXPECT_EQ(b.Serial, 0x7FFFFFE);
  EXPECT_EQ(c.Serial, 0);
  EXPECT_EQ(d.Serial, 1);
  EXPECT_EQ(NextTermSerial(), 2);
}

struct RequestCase {
  const char* name;
  std::function<void(Term&, bool&)> call;
  TTermRequestCode code;
};

const RequestCase kRequests[] = {
    {"create", [](Term& t, bool& s) { t.RequestCreate(s); }, trcCreate},
    {"release", [](Term& t, bool& s) { t.RequestRelease(s); }, trcRelease},
    {"block", [](Term& t, bool& s) { t.RequestBlock(s); }, trcBlock},
    {"unblock", [](Term& t, bool& s) { t.RequestUnblock(s); }, trcUnblock},
    {"query", [](Term& t, bool& s) { t.RequestQuery(s); }, trcQuery},
    {"code3", [](Term& t, bool& s) { t.RequestCode3(s); }, trcCode3},
    {"code4", [](Term& t, bool& s) { t.RequestCode4(s); }, trcCode4},
    {"code5", [](Term& t, bool& s) { t.RequestCode5(s); }, trcCode5},
    {"activate", [](Term& t, bool& s) { t.RequestActivate(activateAlerting, s); }, trcActivate},
    {"code7", [](Term& t, bool& s) { t.RequestCode7(s); }, trcCode7},
    {"code8", [](Term& t, bool& s) { t.RequestCode8(s); }, trcCode8},
    {"user2user", [](Term& t, bool& s) { t.RequestUser2User(s); }, trcUser2User},
    {"modify", [](Term& t, bool& s) { t.RequestModify(modifyTone, s); }, trcModify},
};

TEST_F(ModelTest, EachRequestHandsItsCodeToTheSenderAndReportsItsAnswer) {
  for (const RequestCase& c : kRequests) {
    SCOPED_TRACE(c.name);
    TSignallingMeltarTermination term(5, 2, refOutgoing);
    for (const bool answer : {true, false}) {
      requests.clear();
      sendResult = answer;
      bool sent = !answer;
      c.call(term, sent);
      EXPECT_EQ(sent, answer);
      ASSERT_EQ(requests.size(), 1u);
      EXPECT_EQ(requests[0].term, &term);
      EXPECT_EQ(requests[0].code, c.code);
    }
  }
}

TEST_F(ModelTest, WithoutASenderNothingIsSentAndOnlyTheActivateVariantIsKept) {
  TermRequestSender = nullptr;
  for (const RequestCase& c : kRequests) {
    SCOPED_TRACE(c.name);
    TSignallingMeltarTermination term(5, 2, refOutgoing);
    term.ReleaseSent = 1;
    bool sent = true;
    c.call(term, sent);
    EXPECT_FALSE(sent);
    EXPECT_EQ(term.ReleaseSent, 1);
    EXPECT_EQ(term.ModifyVariant, modifyNone);
    EXPECT_EQ(term.ActivateVariant, c.code == trcActivate ? activateAlerting : activateEmpty);
  }
}

TEST_F(ModelTest, ReleaseKeepsTheSentFlag) {
  TSignallingMeltarTermination term(5, 2, refOutgoing);
  bool sent;
  term.RequestRelease(sent);
  EXPECT_EQ(term.ReleaseSent, 1);
  sendResult = false;
  term.RequestRelease(sent);
  EXPECT_EQ(term.ReleaseSent, 0);
}

TEST_F(ModelTest, ModifyVariantHoldsOnlyDuringTheSendersCall) {
  TSignallingMeltarTermination term(5, 2, refOutgoing);
  bool sent;
  for (const bool answer : {true, false}) {
    sendResult = answer;
    term.RequestModify(modifyRequestMode, sent);
    EXPECT_EQ(requests.back().modifyVariant, modifyRequestMode);
    EXPECT_EQ(term.ModifyVariant, modifyNone);
  }
  TermRequestSender = [](Term*, TTermRequestCode, bool&) { throw std::runtime_error("link"); };
  EXPECT_THROW(term.RequestModify(modifyRequestModeAck, sent), std::runtime_error);
  EXPECT_EQ(term.ModifyVariant, modifyNone);
}

struct ReplyCase {
  const char* name;
  void (Term::*handler)(const tTermReplyResult&);
  TTermEventCode event;
};

const ReplyCase kReplies[] = {
    {"create", &Term::OnCreateReply, tecCreateReply},
    {"release", &Term::OnReleaseReply, tecReleaseReply},
    {"query", &Term::OnQueryReply, tecQueryReply},
    {"code3", &Term::OnCode3Reply, tecCode3Reply},
    {"code4", &Term::OnCode4Reply, tecCode4Reply},
    {"code5", &Term::OnCode5Reply, tecCode5Reply},
    {"activate", &Term::OnActivateReply, tecActivateReply},
    {"code7", &Term::OnCode7Reply, tecCode7Reply},
    {"code8", &Term::OnCode8Reply, tecCode8Reply},
    {"user2user", &Term::OnUser2UserReply, tecUser2User},
    {"modify", &Term::OnModifyReply, tecModifyReply},
    {"block", &Term::OnBlockReply, tecBlockReply},
    {"unblock", &Term::OnUnblockReply, tecUnblockReply},
};

TEST_F(ModelTest, ReplyKeepsTheErrorOfAFailureAndRaisesItsEventWithTheSuccess) {
  for (const ReplyCase& c : kReplies) {
    SCOPED_TRACE(c.name);
    TRTPMeltarTermination term(9, 1, refIncoming);
    EXPECT_EQ(term.LastError, 5);
    events.clear();
    (term.*c.handler)(tTermReplyResult{0, 3});
    EXPECT_EQ(term.LastError, 3);
    (term.*c.handler)(tTermReplyResult{1, 7});
    EXPECT_EQ(term.LastError, 3);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].code, c.event);
    EXPECT_FALSE(events[0].flag);
    EXPECT_EQ(events[1].code, c.event);
    EXPECT_TRUE(events[1].flag);
    EXPECT_EQ(events[1].term, &term);
  }
}

TEST_F(ModelTest, WithoutANotifierRepliesAndSignalsStillUpdateTheFields) {
  TermEventNotifier = nullptr;
  TSignallingMeltarTermination term(9, 1, refIncoming);
  term.OnReleaseReply(tTermReplyResult{0, 2});
  EXPECT_EQ(term.LastError, 2);
  tTermStateInfo info;
  info.State = termStateSuspended;
  info.ContextRef = 12;
  info.Media = streamBoth;
  info.Stream = streamInput;
  info.AllowedStreams[3] = 1;
  term.OnInfo(info);
  EXPECT_EQ(term.State, termStateSuspended);
  EXPECT_EQ(term.ContextRef, 12);
  EXPECT_EQ(term.MediaStream, streamBoth);
  EXPECT_EQ(term.Stream, streamInput);
  EXPECT_EQ(term.AllowedStreams[3], 1);
  term.OnAbort(tTermAbortInfo{1, 0, 16});
  EXPECT_EQ(term.ReleaseCause, 16);
  EXPECT_TRUE(events.empty());
}

TEST_F(ModelTest, AbortKeepsTheCauseOfANormalAbortAndTheErrorOfAnyOther) {
  TBRIOperMeltarTermination term(1, 1, refOutgoing);
  term.AbortError = 9;
  term.OnAbort(tTermAbortInfo{1, 4, 16});
  EXPECT_EQ(term.ReleaseCause, 16);
  EXPECT_EQ(term.AbortError, 9);
  term.OnAbort(tTermAbortInfo{0, 8, 31});
  EXPECT_EQ(term.AbortError, 8);
  EXPECT_EQ(term.ReleaseCause, 16);
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, tecAbort);
  EXPECT_TRUE(events[0].flag);
  EXPECT_FALSE(events[1].flag);
}

TEST_F(ModelTest, ProceedingFlagIsSetForEveryKindButADigit) {
  for (const TProceedingKind kind : {procDtmfDigit, procNumber, procModemAuth, procModemAccounting, procRequestMode,
                                     procOther}) {
    SCOPED_TRACE(int(Underlying(kind)));
    TBRIOperMeltarTermination term(1, 1, refOutgoing);
    events.clear();
    tTermProceedingParams p;
    p.Kind = kind;
    p.RequestMode = tRequestModeInfo{requestModeTransfer, "10.0.0.9", "v", "r"};
    term.OnProceeding(p);
    EXPECT_EQ(term.ProceedingKind, kind);
    EXPECT_EQ(term.RequestMode.Mode, requestModeTransfer);
    EXPECT_EQ(term.RequestMode.TransferAddress, "10.0.0.9");
    EXPECT_EQ(term.RequestMode.Variants, "v");
    EXPECT_EQ(term.RequestMode.RejectText, "r");
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].code, tecProceeding);
    EXPECT_EQ(events[0].flag, kind != procDtmfDigit);
  }
}

TEST_F(ModelTest, User2UserSignalKeepsTheOctets) {
  TRTPMeltarTermination term(1, 1, refOutgoing);
  const std::string octets("MUVA\0\x11", 6);
  term.OnUser2User(octets);
  EXPECT_EQ(term.User2UserText, octets);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].code, tecUser2User);
  EXPECT_TRUE(events[0].flag);
}

TEST_F(ModelTest, InitializingAndInfoApplyThroughTheKindsOverride) {
  TSignallingMeltarTermination term(7, 2, refIncoming);
  tSignallingParamsEx sig;
  sig.Group = 12;
  tTermStateInfo info;
  info.Params.Present = 1;
  info.Params.Kind = termKindSignalling;
  info.Params.Record = &sig;
  term.OnInitializing(info);
  EXPECT_EQ(term.Group, 12);
  sig.Group = 13;
  term.OnInfo(info);
  EXPECT_EQ(term.Group, 13);
  info.Params.Record = nullptr;
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].code, tecInitializing);
  EXPECT_TRUE(events[0].flag);
  EXPECT_EQ(events[1].code, tecInfo);
  EXPECT_TRUE(events[1].flag);
}

TEST_F(ModelTest, AReportedKindReplacesTheKindAndAReportWithoutTypeKeepsIt) {
  TSignallingMeltarTermination term(7, 2, refIncoming);
  tTermStateInfo info;
  term.OnInfo(info);
  EXPECT_EQ(term.Kind, termKindSignalling);
  info.Params.Present = 1;
  info.Params.Kind = termKindTrunk;
  term.OnInfo(info);
  EXPECT_EQ(term.Kind, termKindTrunk);
}

TEST(TermConstruction, BaseFieldsStartAsTheRouterExpects) {
  TModemMeltarTermination term(4095, 4, refIncoming);
  EXPECT_EQ(term.Id, 4095);
  EXPECT_EQ(term.Controller, 4);
  EXPECT_EQ(term.RefKind, refIncoming);
  EXPECT_EQ(term.Kind, termKindModem);
  EXPECT_EQ(term.ContextRef, 0);
  EXPECT_EQ(term.DtmfDetect, 0);
  EXPECT_EQ(term.LastError, 5);
  EXPECT_EQ(term.ModifyVariant, modifyNone);
  EXPECT_EQ(term.ReleaseSent, 0);
  EXPECT_EQ(term.EchoCancel, 0);
  EXPECT_EQ(term.CurrentPayload, 255);
  EXPECT_EQ(term.PreviousPayload, 255);
  EXPECT_EQ(term.RtpCapsPresent, 0);
  EXPECT_EQ(TRTPMeltarTermination(1, 1, refOutgoing).Kind, termKindRtp);
  EXPECT_EQ(TBRIOperMeltarTermination(1, 1, refOutgoing).Kind, termKindBriOper);
}

}  // namespace
