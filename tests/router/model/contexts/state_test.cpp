// The context's state machine: which request goes out in which state, what
// each reply does to the state, and which event it raises.
#include <optional>
#include <stdexcept>

#include "ContextTestUtil.h"

namespace {

enum class Req { Create, Destroy, Add };

void Issue(TMeltarContext& c, Req req, bool& sent) {
  switch (req) {
    case Req::Create: c.RequestCreate(sent); break;
    case Req::Destroy: c.RequestDestroy(sent); break;
    case Req::Add: c.RequestAdd(sent); break;
  }
}

struct tRequestCase {
  TContextState state;
  Req req;
  std::optional<TContextRequestCode> sends;  // none: the sender is not called
  TContextState after;  // state once the command went out
};

// All twelve pairs of four states and three requests. Create goes out only from csNone. Destroy
// goes out from csCreateSent too, so a context can be dropped before its create is answered. Add
// goes out in each state and never moves it.
const tRequestCase kRequestCases[] = {
    {csNone, Req::Create, crcCreate, csCreateSent},
    {csCreateSent, Req::Create, std::nullopt, csCreateSent},
    {csCreated, Req::Create, std::nullopt, csCreated},
    {csDestroySent, Req::Create, std::nullopt, csDestroySent},
    {csNone, Req::Destroy, std::nullopt, csNone},
    {csCreateSent, Req::Destroy, crcDestroy, csDestroySent},
    {csCreated, Req::Destroy, crcDestroy, csDestroySent},
    {csDestroySent, Req::Destroy, std::nullopt, csDestroySent},
    {csNone, Req::Add, crcAdd, csNone},
    {csCreateSent, Req::Add, crcAdd, csCreateSent},
    {csCreated, Req::Add, crcAdd, csCreated},
    {csDestroySent, Req::Add, crcAdd, csDestroySent},
};

TEST_F(ContextTest, RequestInEachStateSendsWhatTheStateAllows) {
  for (const tRequestCase& tc : kRequestCases) {
    SCOPED_TRACE(testing::Message() << "state " << int(tc.state) << " request " << int(tc.req));
    for (bool goesOut : {true, false}) {
      SCOPED_TRACE(goesOut ? "link up" : "link down");
      // A new sender and an empty request list for each pass, as both belong to the fixture and
      // outlive the context of one row.
      InstallSender(goesOut);
      requests.clear();
      TMeltarContext c(130, 1);
      c.State = tc.state;
      bool sent = !goesOut;  // the operation must overwrite it either way
      Issue(c, tc.req, sent);
      if (tc.sends) {
        ASSERT_EQ(requests.size(), 1u);
        EXPECT_EQ(requests[0].Context, &c);
        EXPECT_EQ(requests[0].Code, *tc.sends);
        EXPECT_EQ(requests[0].ContextId, 130);
        EXPECT_EQ(sent, goesOut);
        // A command that did not go out leaves the state as it was.
        EXPECT_EQ(c.State, goesOut ? tc.after : tc.state);
      } else {
        EXPECT_TRUE(requests.empty());
        // A refused request must write sent itself: with the link down it starts as true here and
        // still has to end as false.
        EXPECT_FALSE(sent);
        EXPECT_EQ(c.State, tc.state);
      }
      EXPECT_TRUE(events.empty());
    }
  }
}

// Even a request the state allows leaves no trace without a sender: create in csNone stays csNone
// and turns sent from true to false.
TEST_F(ContextTest, WithoutSenderNoRequestIsSentAndNothingChanges) {
  ContextRequestSender = nullptr;
  for (TContextState state : {csNone, csCreateSent, csCreated, csDestroySent}) {
    for (Req req : {Req::Create, Req::Destroy, Req::Add}) {
      TMeltarContext c(7, 2);
      c.State = state;
      bool sent = true;
      Issue(c, req, sent);
      EXPECT_FALSE(sent);
      EXPECT_EQ(c.State, state);
    }
  }
}

enum class Rep { CreateOk, CreateFail, DestroyOk, DestroyFail, AddOk, AddFail, QueryOk, QueryFail, Abort0, Abort4 };

void Deliver(TMeltarContext& c, Rep rep) {
  tMediaReplyResult ok;
  ok.Success = 1;
  // Only MediaError is set, so Success keeps its default, which the handlers take as a failure.
  tMediaReplyResult fail;
  fail.MediaError = 3;
  switch (rep) {
    case Rep::CreateOk: c.OnCreateReply(ok); break;
    case Rep::CreateFail: c.OnCreateReply(fail); break;
    case Rep::DestroyOk: c.OnDestroyReply(ok); break;
    case Rep::DestroyFail: c.OnDestroyReply(fail); break;
    case Rep::AddOk: c.OnAddReply(ok); break;
    case Rep::AddFail: c.OnAddReply(fail); break;
    case Rep::QueryOk: c.OnQueryReply(true); break;
    case Rep::QueryFail: c.OnQueryReply(false); break;
    case Rep::Abort0: c.OnAbort(0); break;
    case Rep::Abort4: c.OnAbort(4); break;
  }
}

// The new state is an int and not a TContextState, so that -1 can stand for no change. The flag is
// the success of the reply; for an abort it is false with 0 and true with 4.
struct tReplyCase {
  Rep rep;
  int after;  // new state, -1: unchanged
  TContextEventCode event;
  bool flag;
  bool destroyStays = false;  // a destroy sent before it stays on its way
};

// Only a successful create and a successful destroy move the state; failures, add replies, query
// replies and aborts leave it. The successful destroy leads to csNone from whichever of the four
// states it meets.
const tReplyCase kReplyCases[] = {
    {Rep::CreateOk, Underlying(csCreated), cecCreateReply, true, true},
    {Rep::CreateFail, -1, cecCreateReply, false},
    {Rep::DestroyOk, Underlying(csNone), cecDestroyReply, true},
    {Rep::DestroyFail, -1, cecDestroyReply, false},
    {Rep::AddOk, -1, cecAddReply, true},
    {Rep::AddFail, -1, cecAddReply, false},
    {Rep::QueryOk, -1, cecQueryReply, true},
    {Rep::QueryFail, -1, cecQueryReply, false},
    {Rep::Abort0, -1, cecAbort, false},
    {Rep::Abort4, -1, cecAbort, true},
};

TEST_F(ContextTest, ReplyInEachStateSetsStateThenRaisesItsEvent) {
  for (const tReplyCase& tc : kReplyCases) {
    for (TContextState state : {csNone, csCreateSent, csCreated, csDestroySent}) {
      SCOPED_TRACE(testing::Message() << "reply " << int(tc.rep) << " in state " << int(state));
      events.clear();
      TMeltarContext c(12, 3);
      c.State = state;
      Deliver(c, tc.rep);
      // A successful create in csNone, csCreateSent or csCreated is expected to give csCreated,
      // but in csDestroySent the state stays, through destroyStays. A row with -1 expects the
      // state it started with.
      const TContextState expected =
          tc.after < 0 || (tc.destroyStays && state == csDestroySent) ? state : static_cast<TContextState>(tc.after);
      EXPECT_EQ(c.State, expected);
      ASSERT_EQ(events.size(), 1u);
      EXPECT_EQ(events[0].Context, &c);
      EXPECT_EQ(events[0].Code, tc.event);
      EXPECT_EQ(events[0].Flag, tc.flag);
      EXPECT_EQ(events[0].State, expected);  // the handler sees the new state
    }
  }
  // The request list is not cleared in the loops, so this covers all forty deliveries: no reply
  // sends a command by itself.
  EXPECT_TRUE(requests.empty());
}

// Without a notifier a reply is dropped before it touches the context. The two TermFailure replies
// name member 5 and would otherwise set its ErrorMark and the context's ReplyPerTermination.
TEST_F(ContextTest, WithoutNotifierRepliesChangeNothing) {
  ContextEventNotifier = nullptr;
  const Rep all[] = {Rep::CreateOk, Rep::CreateFail, Rep::DestroyOk, Rep::DestroyFail, Rep::AddOk,
                     Rep::AddFail, Rep::QueryOk, Rep::QueryFail, Rep::Abort0, Rep::Abort4};
  for (Rep rep : all) {
    TMeltarContext c(12, 3);
    // Starting from csCreateSent shows either state change: a successful create would give
    // csCreated, a successful destroy csNone.
    c.State = csCreateSent;
    ASSERT_TRUE(c.AddMember(NewMember(5, refIncoming)));
    c.OnCreateReply(TermFailure({{5, refIncoming, 4}}));
    c.OnAddReply(TermFailure({{5, refIncoming, 4}}));
    Deliver(c, rep);
    EXPECT_EQ(c.State, csCreateSent);
    EXPECT_EQ(c.LastMediaError, 0);
    EXPECT_EQ(c.ReplyPerTermination, 0);
    EXPECT_EQ(c.FindMember(5, refIncoming)->ErrorMark, 0);
  }
}

TEST_F(ContextTest, LifecycleRunsRoundAndStartsAgain) {
  TMeltarContext c(130, 1);
  bool sent = false;
  c.RequestCreate(sent);
  ASSERT_TRUE(sent);
  c.RequestCreate(sent);  // already on its way
  EXPECT_FALSE(sent);
  c.OnCreateReply(MediaFailure(4));  // a failed create stays create sent
  EXPECT_EQ(c.State, csCreateSent);
  c.OnCreateReply(Success());
  EXPECT_EQ(c.State, csCreated);
  c.RequestDestroy(sent);
  ASSERT_TRUE(sent);
  c.OnDestroyReply(MediaFailure(1));  // a failed destroy stays destroy sent
  EXPECT_EQ(c.State, csDestroySent);
  c.RequestDestroy(sent);
  EXPECT_FALSE(sent);
  c.OnDestroyReply(Success());
  EXPECT_EQ(c.State, csNone);
  c.RequestCreate(sent);
  EXPECT_TRUE(sent);
  EXPECT_EQ(c.State, csCreateSent);
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[0].Code, crcCreate);
  EXPECT_EQ(requests[1].Code, crcDestroy);
  EXPECT_EQ(requests[2].Code, crcCreate);
}

// A destroy sent before the create was answered: the create's reply must not
// make the context destroyable again, or it gets a second destroy.
TEST_F(ContextTest, ACreateAnsweredAfterItsDestroyWasSentGetsOneDestroy) {
  TMeltarContext c(130, 1);
  bool sent = false;
  c.RequestCreate(sent);
  c.RequestDestroy(sent);
  ASSERT_TRUE(sent);
  c.OnCreateReply(Success());
  EXPECT_EQ(c.State, csDestroySent);
  c.RequestDestroy(sent);
  EXPECT_FALSE(sent);
  c.OnDestroyReply(Success());
  EXPECT_EQ(c.State, csNone);
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].Code, crcDestroy);
}

TEST_F(ContextTest, FailedReplyKeepsMediaErrorAndLeavesMembersUnmarked) {
  TMeltarContext c(130, 1);
  ASSERT_TRUE(c.AddMember(NewMember(5, refIncoming)));
  // Set by hand as if left from an earlier reply, so that the 0 below shows that a plain
  // MediaError failure resets it.
  c.ReplyPerTermination = 1;
  c.OnAddReply(MediaFailure(4));
  EXPECT_EQ(c.ReplyPerTermination, 0);
  EXPECT_EQ(c.LastMediaError, 4);
  EXPECT_EQ(c.FindMember(5, refIncoming)->ErrorMark, 0);
  // A later failure naming terminations keeps the last MediaError.
  c.OnAddReply(TermFailure({{5, refIncoming, 2}}));
  EXPECT_EQ(c.ReplyPerTermination, 1);
  EXPECT_EQ(c.LastMediaError, 4);
}

// The failure names members by id and kind, not by position: its entries come as 9, 77, 5 while
// the list holds 5, 5, 9.
TEST_F(ContextTest, FailedCreateMarksTheNamedMembersAndLaterRequestsSeeTheMarks) {
  TMeltarContext c(130, 1);
  ASSERT_TRUE(c.AddMember(NewMember(5, refIncoming)));
  ASSERT_TRUE(c.AddMember(NewMember(5, refOutgoing)));
  ASSERT_TRUE(c.AddMember(NewMember(9, refOutgoing)));
  bool sent = false;
  c.RequestCreate(sent);
  // Termination 77 is no member: its entry is passed over.
  c.OnCreateReply(TermFailure({{9, refOutgoing, 4}, {77, refIncoming, 1}, {5, refIncoming, 0}}));
  EXPECT_EQ(c.State, csCreateSent);
  EXPECT_EQ(c.ReplyPerTermination, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].Flag);
  const tContextMember* in5 = c.FindMember(5, refIncoming);
  const tContextMember* out5 = c.FindMember(5, refOutgoing);
  const tContextMember* out9 = c.FindMember(9, refOutgoing);
  // An entry with code 0 still marks its member, so ErrorMark and not ErrorCode tells that a
  // member was named.
  EXPECT_EQ(in5->ErrorMark, 2);
  EXPECT_EQ(in5->ErrorCode, 0);
  EXPECT_EQ(out9->ErrorMark, 2);
  EXPECT_EQ(out9->ErrorCode, 4);
  EXPECT_EQ(out5->ErrorMark, 0);
  EXPECT_EQ(c.GetMemberCount(), 3);
  // A failed reply leaves the marks in place, and the next command carries them: the last field is
  // 2 for both named members and 0 for the other one.
  c.RequestAdd(sent);
  ASSERT_EQ(requests.size(), 2u);
  const std::vector<tSentMember> expected = {
      {5, refIncoming, streamBoth, 2}, {5, refOutgoing, streamBoth, 0}, {9, refOutgoing, streamBoth, 2}};
  EXPECT_EQ(requests[1].Members, expected);
}

TEST_F(ContextTest, EventHandlerMayDeleteTheContext) {
  // The plug-in drops a context on its destroy reply; nothing may touch the
  // context after the event.
  auto* holder = new TContextHolder;
  auto* c = new TMeltarContext(130, 1);
  ASSERT_TRUE(holder->Add(1, 130, c));
  ASSERT_TRUE(c->AddMember(NewMember(5, refIncoming)));
  // The handler runs inside the reply method of the context it deletes. After Remove the context
  // is gone, so both of its fields are read for the call before that.
  onEvent = [holder](TMeltarContext* context, TContextEventCode) {
    EXPECT_TRUE(holder->Remove(context->Controller, context->ContextId));
  };
  c->State = csDestroySent;
  c->OnDestroyReply(Success());
  EXPECT_EQ(holder->GetCount(), 0);
  for (Rep rep : {Rep::CreateFail, Rep::AddFail, Rep::QueryOk, Rep::Abort4}) {
    c = new TMeltarContext(131, 1);
    ASSERT_TRUE(holder->Add(1, 131, c));
    ASSERT_TRUE(c->AddMember(NewMember(5, refIncoming)));
    // The pointer c dangles once this returns, as the holder's Remove freed the context during the
    // event. The check below therefore asks the holder by key, and the next round makes a new
    // context.
    Deliver(*c, rep);
    EXPECT_EQ(holder->Find(1, 131), nullptr);
  }
  delete holder;
}

}  // namespace
