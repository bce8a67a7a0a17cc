// Termination and media messages, decoded as the router decodes them, reach
// real terminations and contexts in real holders.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "router/Uroutinboundterm.h"
#include "router/model/Uroutingconvert.h"
#include "tests/common/InboundMessages.h"

using namespace inbound;

namespace {

// The pointer tells which termination was meant and owns nothing: the holder may delete the object
// while the event is still kept, so compare it but do not follow it.
struct TermEvent {
  TCustomMeltarTermination* term;
  TTermEventCode code;
  bool flag;
};

struct ContextEvent {
  TMeltarContext* context;
  TContextEventCode code;
  bool flag;
  TContextState state;
};

// Plain values instead of a pointer, so the entry can be read after its termination is gone; seq
// is the termination's Serial at the time of the call.
struct DtmfReject {
  int32_t id;
  TRefKind refKind;
  int32_t seq;
  bool reject;
};

// Route decodes a packet into the single message and passes its body to the dispatch, which looks
// the object up in the holders by controller, id and, for terminations, direction. The model
// object then takes over the values and calls a notifier, which records the event and runs the
// test's handler inside that same call. A handler can therefore replace the message or delete the
// object while the dispatch is still at work, and the last tests do just that. DTMF decisions come
// out through the callback given to the dispatch and end in rejects.
class InboundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TermEventNotifier = [this](TCustomMeltarTermination* term, TTermEventCode code, bool flag) {
      termEvents.push_back({term, code, flag});
      if (onTermEvent) onTermEvent(term);
    };
    ContextEventNotifier = [this](TMeltarContext* context, TContextEventCode code, bool flag) {
      contextEvents.push_back({context, code, flag, context->State});
      if (onContextEvent) onContextEvent(context);
    };
    RecordLogProc = [this](int32_t, const std::string& line) { recordLines.push_back(line); };
  }
  void TearDown() override {
    TermEventNotifier = nullptr;
    ContextEventNotifier = nullptr;
    RecordLogProc = nullptr;
    Message_Free(&message);
  }

  // Decodes the packet into the one message and hands it over by body, as
  // the router thread does, then releases the message.
  void Route(const Bytes& packet, int32_t controller = 1) {
    ASSERT_FALSE(packet.empty());
    ASSERT_EQ(Decode(packet, message), 0);
    if (message.body.index == MessageBody_term)
      dispatch.OnTermPDU(message.seq, message.body.term, controller);
    else if (message.body.index == MessageBody_media)
      dispatch.OnMediaPDU(message.body.media, controller);
    Message_Free(&message);
  }

  // A command sent from a handler: the one message is released and filled
  // anew, as every command sender does.
  void ReplaceMessage() {
    // Outgoing 4095 and the text "replaced" are used nowhere else here, so values read from the
    // message after a handler ran would differ from those the test sent.
    ASSERT_EQ(Decode(User2User(false, 4095, "replaced"), message), 0);
    message.seq = -77;
  }

  // The holder owns the termination and deletes the one stored earlier at the same reference.
  // Incoming and outgoing ids are kept in separate tables, so a test can hold incoming 5 and
  // outgoing 5 at once on one controller.
  template <class T>
  T* Hold(int32_t controller, int32_t id, bool incoming) {
    auto* term = new T(id, controller, incoming ? refIncoming : refOutgoing);
    if (incoming)
      terms.SetIncomingTerm(controller, id, term);
    else
      terms.SetOutgoingTerm(controller, id, term);
    return term;
  }

  TMeltarContext* HoldContext(int32_t controller, int32_t id, const std::vector<TCustomMeltarTermination*>& members) {
    auto* context = new TMeltarContext(id, controller);
    // The order given here is the order in which a recheck reports its members. Joining must leave
    // ContextRef alone: tests rely on a later report naming this context still counting as a move
    // from 0.
    for (TCustomMeltarTermination* term : members) context->AddTermination(term);
    contexts.Add(controller, id, context);
    return context;
  }

  TTermHolder terms;
  TContextHolder contexts;
  Message message{};
  std::vector<TermEvent> termEvents;
  std::vector<ContextEvent> contextEvents;
  std::vector<DtmfReject> rejects;
  std::vector<std::string> recordLines;
  std::function<void(TCustomMeltarTermination*)> onTermEvent;
  std::function<void(TMeltarContext*)> onContextEvent;
  TInboundTermDispatch dispatch{&terms, &contexts, [this](TCustomMeltarTermination* term, bool reject) {
                                  rejects.push_back({term->Id, term->RefKind, term->Serial, reject});
                                }};
};

// ------------------------------------------------------------ responses

TEST_F(InboundTest, ResponseIsAppliedOnlyForItsKindsWithTheTerminationsSerial) {
  // Rows with handled false never have their event compared, so the one they name does not matter.
  struct Kind {
    TermResponse_Alternative kind;
    bool handled;
    TTermEventCode event;
  } kinds[] = {
      {TermResponse_create1, true, tecCreateReply},     {TermResponse_release, true, tecReleaseReply},
      {TermResponse_query, true, tecQueryReply},        {TermResponse_activate, true, tecActivateReply},
      {TermResponse_user2user, true, tecUser2User},     {TermResponse_modify, false, tecModifyReply},
      {TermResponse_debug, false, tecModifyReply},
  };
  for (const Kind& k : kinds) {
    for (bool incoming : {true, false}) {
      for (bool sameSeq : {true, false}) {
        SCOPED_TRACE(testing::Message() << "response " << static_cast<int32_t>(k.kind) << (incoming ? " incoming" : " outgoing")
                                        << (sameSeq ? " seq equal" : " seq differs"));
        // A fresh termination for each of the 28 combinations, so that LastError starts at 5 again
        // and not at the 3 an applied reply left behind.
        auto* term = Hold<TSignallingMeltarTermination>(3, 100, incoming);
        termEvents.clear();
        Route(TermReply(k.kind, sameSeq ? term->Serial : term->Serial + 1, incoming, 100, 3), 3);
        // Nine of the 28 cases pass: the five handled kinds with an equal seq in both directions
        // make ten, less the create reply for an incoming reference, which is dropped even though
        // its seq fits.
        const bool applied = k.handled && sameSeq && !(k.kind == TermResponse_create1 && incoming);
        if (applied) {
          ASSERT_EQ(termEvents.size(), 1u);
          EXPECT_EQ(termEvents[0].term, term);
          EXPECT_EQ(termEvents[0].code, k.event);
          // The flag means success: error 3 gives false here, while the release replies with -1 in
          // the next test give true.
          EXPECT_FALSE(termEvents[0].flag);
          EXPECT_EQ(term->LastError, 3);
        } else {
          EXPECT_TRUE(termEvents.empty());
          EXPECT_EQ(term->LastError, 5);  // nothing stored
        }
      }
    }
  }
}

TEST_F(InboundTest, ReleaseReplyForAReplacedTerminationIsDropped) {
  auto* first = Hold<TSignallingMeltarTermination>(1, 9, false);
  // Copied now because first is dangling once second takes its place. Both have id 9, so only the
  // serial tells a late reply for the first from one for the second.
  const int32_t oldSerial = first->Serial;
  Route(TermReply(TermResponse_release, oldSerial, false, 9, -1));
  ASSERT_EQ(termEvents.size(), 1u);
  EXPECT_EQ(termEvents[0].code, tecReleaseReply);
  EXPECT_TRUE(termEvents[0].flag);

  auto* second = Hold<TSignallingMeltarTermination>(1, 9, false);  // deletes the first
  termEvents.clear();
  Route(TermReply(TermResponse_release, oldSerial, false, 9, -1));
  EXPECT_TRUE(termEvents.empty());
  Route(TermReply(TermResponse_release, second->Serial, false, 9, -1));
  EXPECT_EQ(termEvents.size(), 1u);
}

TEST_F(InboundTest, ResponseOnOtherControllerOrUnheldReferenceIsDropped) {
  // The serial is right in all four replies, and the controller, direction or id alone is wrong,
  // so a matching serial is not enough to reach a termination.
  auto* term = Hold<TSignallingMeltarTermination>(1, 9, true);
  Route(TermReply(TermResponse_release, term->Serial, true, 9, -1), 2);  // another controller
  Route(TermReply(TermResponse_release, term->Serial, false, 9, -1), 1);  // the other table
  Route(TermReply(TermResponse_release, term->Serial, true, 10, -1), 1);  // nothing held
  Route(TermReply(TermResponse_release, term->Serial, true, 9, -1), 7);  // no such controller
  EXPECT_TRUE(termEvents.empty());
}

// ------------------------------------------------------------ initializing

TEST_F(InboundTest, InitializingForAnUnheldIncomingReferenceCreatesByKind) {
  struct Case {
    Reported reported;
    std::optional<TTermKind> kind;  // none: nothing created
  } cases[] = {{Reported::Fxs, termKindSignalling},
               {Reported::Rtp, termKindRtp},
               {Reported::Modem, std::nullopt},
               {Reported::None, std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.reported));
    // Each case uses incoming 7 on controller 2; left in place, the signalling termination of the
    // first case would be reused by the RTP one instead of testing creation.
    terms.Clear();
    termEvents.clear();
    Route(Initializing(true, 7, c.reported, 12), 2);
    TCustomMeltarTermination* term = terms.GetIncomingTerm(2, 7);
    if (!c.kind) {
      EXPECT_EQ(term, nullptr);
      EXPECT_TRUE(termEvents.empty());
      continue;
    }
    ASSERT_NE(term, nullptr);
    if (c.kind == termKindSignalling) {
      auto* sig = dynamic_cast<TSignallingMeltarTermination*>(term);
      ASSERT_NE(sig, nullptr);
      EXPECT_EQ(sig->CallerNumber, "1234");
      EXPECT_EQ(sig->ExtendedKind, extFXS);
    } else {
      auto* rtp = dynamic_cast<TRTPMeltarTermination*>(term);
      ASSERT_NE(rtp, nullptr);
      EXPECT_EQ(rtp->DestAddress, "10.0.0.5");
      EXPECT_EQ(rtp->DestPort, 4000);
    }
    EXPECT_EQ(term->Id, 7);
    EXPECT_EQ(term->Controller, 2);
    EXPECT_EQ(term->RefKind, refIncoming);
    EXPECT_EQ(term->Kind, *c.kind);
    // No context 12 is held here: the number is stored as reported, whether or not such a context
    // exists.
    EXPECT_EQ(term->ContextRef, 12);
    ASSERT_EQ(termEvents.size(), 1u);
    EXPECT_EQ(termEvents[0].term, term);
    EXPECT_EQ(termEvents[0].code, tecInitializing);
    EXPECT_TRUE(termEvents[0].flag);
    EXPECT_EQ(terms.GetOutgoingTerm(2, 7), nullptr);
  }
}

TEST_F(InboundTest, SecondInitializingReusesTheHeldTermination) {
  Route(Initializing(true, 7, Reported::Fxs), 2);
  TCustomMeltarTermination* term = terms.GetIncomingTerm(2, 7);
  ASSERT_NE(term, nullptr);
  Route(Initializing(true, 7, Reported::Trunk, 4), 2);
  // Updated in place: the FXS line becomes a trunk in context 4 as the same object, so pointers to
  // it stay good, and the event is raised again.
  EXPECT_EQ(terms.GetIncomingTerm(2, 7), term);
  EXPECT_EQ(term->ContextRef, 4);
  EXPECT_EQ(dynamic_cast<TSignallingMeltarTermination*>(term)->ExtendedKind, extTrunk);
  ASSERT_EQ(termEvents.size(), 2u);
  EXPECT_EQ(termEvents[1].term, term);
}

TEST_F(InboundTest, InitializingForAnOutgoingReferenceDoesNothing) {
  auto* held = Hold<TSignallingMeltarTermination>(1, 7, false);
  Route(Initializing(false, 7, Reported::Fxs, 12));
  EXPECT_EQ(terms.GetIncomingTerm(1, 7), nullptr);
  EXPECT_EQ(held->ContextRef, 0);
  EXPECT_TRUE(termEvents.empty());
}

TEST_F(InboundTest, ConvertedRecordsAreReleasedAfterEachStateReport) {
  Route(Initializing(true, 7, Reported::Fxs), 1);
  Route(Info(true, 7, Reported::H323, 0), 1);
  Route(Info(true, 8, Reported::Rtp, 0), 1);  // not held: converted and released all the same
  // Six lines for each signalling report and two for the RTP one, 14 in all. Nested records go
  // innermost first, and a report's records are gone before the next report is converted.
  const std::vector<std::string> expected = {
      "SignallingParamsEx-->Created", "ExtendedParametersEx-->Created", "FXSParams-->Created",
      "FXSParams-->Deleted", "ExtendedParametersEx-->Deleted", "SignallingParamsEx-->Deleted",
      "SignallingParamsEx-->Created", "ExtendedParametersEx-->Created", "H323Params-->Created",
      "H323Params-->Deleted", "ExtendedParametersEx-->Deleted", "SignallingParamsEx-->Deleted",
      "RTPParameters-->Created", "RTPParameters-->Deleted"};
  EXPECT_EQ(recordLines, expected);
}

// ------------------------------------------------------------ other signals

TEST_F(InboundTest, SignalsReachTheTerminationOfTheirReference) {
  // Same id in both tables, so the direction in the message alone decides which one is reached.
  auto* in = Hold<TSignallingMeltarTermination>(1, 5, true);
  auto* out = Hold<TSignallingMeltarTermination>(1, 5, false);

  Route(Info(false, 5, Reported::Trunk, 0));
  ASSERT_EQ(termEvents.size(), 1u);
  EXPECT_EQ(termEvents.back().term, out);
  EXPECT_EQ(termEvents.back().code, tecInfo);
  EXPECT_EQ(out->ExtendedKind, extTrunk);
  EXPECT_EQ(in->ExtendedKind, extNone);

  Route(NumberProceeding(true, 5, "5551"));
  EXPECT_EQ(termEvents.back().term, in);
  EXPECT_EQ(termEvents.back().code, tecProceeding);
  EXPECT_TRUE(termEvents.back().flag);
  EXPECT_EQ(in->NumberText, "5551");

  Route(Abort(true, 5, TermAbortCause_normal, 16));
  EXPECT_EQ(termEvents.back().code, tecAbort);
  EXPECT_TRUE(termEvents.back().flag);
  EXPECT_EQ(in->ReleaseCause, 16);

  Route(Abort(false, 5, TermAbortCause_abnormal, 8));
  EXPECT_EQ(termEvents.back().term, out);
  EXPECT_FALSE(termEvents.back().flag);
  EXPECT_EQ(out->AbortError, 8);

  Route(Abort(false, 5, TermAbortCause_refer, 0));  // not normal, no error of its own
  EXPECT_FALSE(termEvents.back().flag);
  EXPECT_EQ(out->AbortError, 7);
  EXPECT_EQ(out->ReleaseCause, 0);

  // The length is needed because the text holds a zero byte: built from the literal alone, the
  // string would end after "MU", two bytes instead of four.
  Route(User2User(true, 5, std::string("MU\0A", 4)));
  EXPECT_EQ(termEvents.back().code, tecUser2User);
  EXPECT_TRUE(termEvents.back().flag);
  EXPECT_EQ(in->User2UserText, std::string("MU\0A", 4));

  Route(User2User(true, 5, ""));
  EXPECT_EQ(in->User2UserText, "");
  EXPECT_EQ(termEvents.size(), 7u);
}

TEST_F(InboundTest, SignalsForUnheldTerminationsAreDropped) {
  // Held on controller 2 only: four signals go to controller 1, and the fifth has the right
  // controller but id 6.
  Hold<TSignallingMeltarTermination>(2, 5, true);
  Route(Info(true, 5, Reported::Fxs, 3), 1);
  Route(NumberProceeding(true, 5, "1"), 1);
  Route(Abort(true, 5, TermAbortCause_normal, 16), 1);
  Route(User2User(true, 5, "abc"), 1);
  Route(Info(true, 6, Reported::Fxs, 3), 2);
  EXPECT_TRUE(termEvents.empty());
  EXPECT_TRUE(rejects.empty());
}

// ------------------------------------------------------------ context recheck

TEST_F(InboundTest, TrunkJoiningAContextWithAPacketTerminationRejectsDtmfOnLinesAndTrunks) {
  auto* trunk = Hold<TSignallingMeltarTermination>(1, 1, true);
  auto* h323 = Hold<TSignallingMeltarTermination>(1, 2, false);
  auto* fxs = Hold<TSignallingMeltarTermination>(1, 3, false);
  auto* rtp = Hold<TRTPMeltarTermination>(1, 4, false);
  h323->ExtendedKind = extH323;
  fxs->ExtendedKind = extFXS;
  HoldContext(1, 12, {fxs, rtp, trunk, h323});

  // The trunk has no ExtendedKind until this report sets it, so the recheck has to come after the
  // report is applied or the trunk would be missed.
  Route(Info(true, 1, Reported::Trunk, 12));
  ASSERT_EQ(rejects.size(), 2u);
  EXPECT_EQ(rejects[0].id, 3);
  EXPECT_EQ(rejects[0].seq, fxs->Serial);
  EXPECT_TRUE(rejects[0].reject);
  EXPECT_EQ(rejects[1].id, 1);
  EXPECT_EQ(rejects[1].refKind, refIncoming);
  EXPECT_TRUE(rejects[1].reject);

  rejects.clear();
  Route(Info(true, 1, Reported::Trunk, 12));  // no move: no recheck
  EXPECT_TRUE(rejects.empty());
}

TEST_F(InboundTest, LineLeavingAContextGetsDtmfBackThenTheContextIsRechecked) {
  auto* line = Hold<TSignallingMeltarTermination>(1, 1, true);
  auto* other = Hold<TSignallingMeltarTermination>(1, 2, true);
  auto* rtp = Hold<TRTPMeltarTermination>(1, 3, false);
  // Makes the second termination an FXS with ContextRef 12 while no context 12 is held yet, so
  // there is nothing to walk.
  Route(Initializing(true, 2, Reported::Fxs, 12));
  (void)other;
  HoldContext(1, 12, {other, rtp});
  Route(Info(true, 1, Reported::Fxs, 12));
  rejects.clear();

  Route(Info(true, 1, Reported::Fxs, 0));
  ASSERT_EQ(rejects.size(), 2u);
  EXPECT_EQ(rejects[0].id, 1);  // itself, first
  EXPECT_FALSE(rejects[0].reject);
  EXPECT_EQ(rejects[1].id, 2);
  EXPECT_FALSE(rejects[1].reject);
  EXPECT_EQ(line->ContextRef, 0);
}

TEST_F(InboundTest, RecheckStopsAtAnUnknownOrSingleMemberContext) {
  auto* line = Hold<TSignallingMeltarTermination>(1, 1, true);
  auto* h323 = Hold<TSignallingMeltarTermination>(1, 2, false);
  h323->ExtendedKind = extH323;
  // Each step moves the line from no context into the one it names, so that
  // context is the one rechecked; walked, each would reject the line's DTMF.
  HoldContext(1, 41, {line});
  HoldContext(2, 42, {line, h323});
  HoldContext(1, 43, {line, h323});
  struct {
    const char* name;
    int32_t context;
    size_t rejects;
  } const steps[] = {
      {"no context 40", 40, 0},
      {"context 41 has a single member", 41, 0},
      {"context 42 is on controller 2", 42, 0},
      {"context 43 is walked", 43, 1},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.name);
    line->ContextRef = 0;
    rejects.clear();
    Route(Info(true, 1, Reported::Fxs, step.context));
    ASSERT_EQ(line->ContextRef, step.context);
    EXPECT_EQ(rejects.size(), step.rejects);
  }
  // Reads what the last row left in rejects, so the row that yields one must stay last.
  EXPECT_EQ(rejects[0].id, 1);
  EXPECT_TRUE(rejects[0].reject);
}

// ------------------------------------------------------------ media

TEST_F(InboundTest, MediaRepliesReachTheContextOfTheirControllerAndId) {
  auto* a = Hold<TSignallingMeltarTermination>(1, 5, true);
  auto* b = Hold<TSignallingMeltarTermination>(1, 9, false);
  TMeltarContext* context = HoldContext(1, 130, {a, b});
  // Shares id 130 on controller 2, so only the controller keeps the replies away from it.
  TMeltarContext* other = HoldContext(2, 130, {});
  context->State = csCreateSent;

  Route(MediaReply(MediaResponse_create1, 130));
  ASSERT_EQ(contextEvents.size(), 1u);
  EXPECT_EQ(contextEvents[0].context, context);
  EXPECT_EQ(contextEvents[0].code, cecCreateReply);
  EXPECT_TRUE(contextEvents[0].flag);
  EXPECT_EQ(context->State, csCreated);

  // The entry for incoming 9 finds no member, since b is outgoing 9; its 2 is passed over and b
  // gets the 6 of the third entry. Errors for single members make the flag false.
  Route(MediaReply(MediaResponse_add, 130, {{true, 5, 4}, {true, 9, 2}, {false, 9, 6}}));
  EXPECT_EQ(contextEvents.back().code, cecAddReply);
  EXPECT_FALSE(contextEvents.back().flag);
  EXPECT_EQ(context->FindMember(5, refIncoming)->ErrorMark, 2);
  EXPECT_EQ(context->FindMember(5, refIncoming)->ErrorCode, 4);
  EXPECT_EQ(context->FindMember(9, refOutgoing)->ErrorCode, 6);

  // The context stays in the holder after a destroy reply: both query replies and the abort that
  // follow still reach it.
  Route(MediaReply(MediaResponse_destroy, 130, {}, 3));
  EXPECT_EQ(contextEvents.back().code, cecDestroyReply);
  EXPECT_EQ(context->LastMediaError, 3);
  EXPECT_EQ(context->ReplyPerTermination, 0);

  Route(MediaQueryReply(130, true, {Reported::Fxs, Reported::Rtp}));
  EXPECT_EQ(contextEvents.back().code, cecQueryReply);
  EXPECT_TRUE(contextEvents.back().flag);
  Route(MediaQueryReply(130, false));
  EXPECT_FALSE(contextEvents.back().flag);

  Route(MediaAbort(130, 4));
  EXPECT_EQ(contextEvents.back().context, context);
  EXPECT_EQ(contextEvents.back().code, cecAbort);
  EXPECT_TRUE(contextEvents.back().flag);
  EXPECT_EQ(context->LastMediaError, 4);
  EXPECT_EQ(other->LastMediaError, 0);
  EXPECT_EQ(contextEvents.size(), 6u);
  for (const ContextEvent& e : contextEvents) EXPECT_EQ(e.context, context);
}

TEST_F(InboundTest, QueryMembersAreConvertedAndReleased) {
  HoldContext(1, 3, {});
  // All members are converted before any is released, unlike separate state reports: trunk gives
  // three records, modem none and RTP one, so four creations come before the four deletions.
  Route(MediaQueryReply(3, true, {Reported::Trunk, Reported::Modem, Reported::Rtp}));
  const std::vector<std::string> expected = {
      "SignallingParamsEx-->Created", "ExtendedParametersEx-->Created", "TrunkParams-->Created",
      "RTPParameters-->Created",      "TrunkParams-->Deleted",          "ExtendedParametersEx-->Deleted",
      "SignallingParamsEx-->Deleted", "RTPParameters-->Deleted"};
  EXPECT_EQ(recordLines, expected);
}

TEST_F(InboundTest, MediaMessagesForUnheldContextsAreDropped) {
  HoldContext(1, 130, {});
  Route(MediaReply(MediaResponse_create1, 131));
  Route(MediaQueryReply(131, true, {Reported::Fxs}));
  Route(MediaAbort(131, 1));
  Route(MediaAbort(130, 1), 3);
  EXPECT_TRUE(contextEvents.empty());
}

// ------------------------------------------------------------ handlers that send or delete

TEST_F(InboundTest, HandlerReplacingTheMessageDoesNotMakeTheDispatchReadIt) {
  // Every handler sends a command at once: the received message is gone when
  // the model call returns.
  onTermEvent = [this](TCustomMeltarTermination*) { ReplaceMessage(); };
  onContextEvent = [this](TMeltarContext*) { ReplaceMessage(); };
  auto* trunk = Hold<TSignallingMeltarTermination>(1, 1, true);
  auto* sip = Hold<TSignallingMeltarTermination>(1, 2, true);
  sip->ExtendedKind = extSIP;
  HoldContext(1, 12, {trunk, sip});

  // The handler swaps the message during the event, before the recheck. Kind and context 12 must
  // by then have come from the termination or a copy, or the trunk would not be rejected.
  Route(Info(true, 1, Reported::Trunk, 12));
  ASSERT_EQ(rejects.size(), 1u);  // the trunk, by what the received message said
  EXPECT_TRUE(rejects[0].reject);

  Route(Initializing(true, 30, Reported::H323, 0));
  Route(User2User(true, 1, "data"));
  EXPECT_EQ(trunk->User2UserText, "data");
  Route(NumberProceeding(true, 1, "77"));
  Route(TermReply(TermResponse_release, trunk->Serial, true, 1, -1));
  Route(MediaReply(MediaResponse_add, 12, {{true, 1, 2}}));
  Route(MediaQueryReply(12, true, {Reported::Fxs}));
  // Five term messages: info, initializing, user data, proceeding and release reply; two media
  // ones: add and query reply.
  EXPECT_EQ(termEvents.size(), 5u);
  EXPECT_EQ(contextEvents.size(), 2u);
}

TEST_F(InboundTest, HandlerDeletingItsObjectEndsTheDispatch) {
  auto* line = Hold<TSignallingMeltarTermination>(1, 1, true);
  auto* sip = Hold<TSignallingMeltarTermination>(1, 2, true);
  sip->ExtendedKind = extSIP;
  HoldContext(1, 12, {line, sip});
  // Storing null deletes the held termination in the middle of the event. The move from 0 to 12
  // would call for a recheck, but the dispatch must not touch the termination again and stops.
  onTermEvent = [this](TCustomMeltarTermination* term) { terms.SetIncomingTerm(term->Controller, term->Id, nullptr); };
  Route(Info(true, 1, Reported::Fxs, 12));
  EXPECT_EQ(terms.GetIncomingTerm(1, 1), nullptr);
  EXPECT_TRUE(rejects.empty());

  // Dropped and another one stored at the same reference: that one is not
  // the termination the report moved.
  onTermEvent = [this](TCustomMeltarTermination* term) {
    auto* fresh = new TSignallingMeltarTermination(term->Id, term->Controller, refIncoming);
    fresh->ExtendedKind = extFXS;
    terms.SetIncomingTerm(term->Controller, term->Id, fresh);
  };
  Route(Info(true, 2, Reported::Fxs, 0));
  EXPECT_TRUE(rejects.empty());

  // The context is deleted while its reply is being reported, so the dispatch may not use it after
  // the notifier returns.
  onContextEvent = [this](TMeltarContext* context) { contexts.Remove(context->Controller, context->ContextId); };
  Route(MediaReply(MediaResponse_destroy, 12));
  EXPECT_EQ(contexts.Find(1, 12), nullptr);
  HoldContext(1, 13, {});
  Route(MediaAbort(13, 2));
  EXPECT_EQ(contexts.Find(1, 13), nullptr);
}

}  // namespace
