// Every event code of each model unit, raised by the model object itself,
// through the unit's notifier, the manager and the plug-in's dispatcher, to
// the handler slot it maps to.
#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "tests/common/WaitUntil.h"
#include "tests/router/pluginhost/RecordingSoftSwitch.h"

namespace {
bool WaitFor(const std::function<bool()>& condition) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kEventWaitMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

tTermReplyResult Result(bool success) {
  tTermReplyResult r;
  r.Success = success ? 1 : 0;
  r.Error = success ? 0 : 3;
  return r;
}

tMediaReplyResult MediaResult(bool success) {
  tMediaReplyResult r;
  r.Success = success ? 1 : 0;
  r.MediaError = success ? 0 : 2;
  return r;
}

struct TTermCase {
  int Code;
  std::function<void(TCustomMeltarTermination&)> Raise;
  int Slot;
  bool Flag;
};

// Alternating success and failure shows the flag is passed on as raised.
const TTermCase kTermCases[] = {
    {0, [](auto& t) { t.OnCreateReply(Result(true)); }, sTermCreate, true},
    {1, [](auto& t) { t.OnReleaseReply(Result(false)); }, sTermRelease, false},
    {2, [](auto& t) { t.OnQueryReply(Result(true)); }, sTermQuery, true},
    {3, [](auto& t) { t.OnCode3Reply(Result(false)); }, sTermCode3, false},
    {4, [](auto& t) { t.OnCode4Reply(Result(true)); }, sTermCode3, true},
    {5, [](auto& t) { t.OnCode5Reply(Result(false)); }, sTermCode5, false},
    {6, [](auto& t) { t.OnActivateReply(Result(true)); }, sTermActivate, true},
    {7, [](auto& t) { t.OnCode7Reply(Result(false)); }, sTermCode7, false},
    {8, [](auto& t) { t.OnCode8Reply(Result(true)); }, sTermCode8, true},
    {9, [](auto& t) { tTermProceedingParams p; p.Kind = procDtmfDigit; p.Digit = "5"; t.OnProceeding(p); },
     sTermProceeding, false},
    {9, [](auto& t) { tTermProceedingParams p; p.Kind = procNumber; t.OnProceeding(p); }, sTermProceeding, true},
    {10, [](auto& t) { t.OnInitializing(tTermStateInfo{}); }, sTermInitializing, true},
    {11, [](auto& t) { t.OnInfo(tTermStateInfo{}); }, sTermInfo, true},
    {12, [](auto& t) { tTermAbortInfo a; a.Normal = 1; t.OnAbort(a); }, sTermAbort, true},
    {13, [](auto& t) { t.OnUser2User("MUVA"); }, sTermUser2User, true},
    {13, [](auto& t) { t.OnUser2UserReply(Result(false)); }, sTermUser2User, false},
    {14, [](auto& t) { t.OnModifyReply(Result(true)); }, sNone, false},
    {15, [](auto& t) { t.OnBlockReply(Result(false)); }, sTermBlock, false},
    {16, [](auto& t) { t.OnUnblockReply(Result(true)); }, sTermUnblock, true},
};

struct TContextCase {
  int Code;
  std::function<void(TMeltarContext&)> Raise;
  int Slot;
  bool Flag;
};

const TContextCase kContextCases[] = {
    {0, [](auto& c) { c.OnCreateReply(MediaResult(true)); }, sContextCreate, true},
    {1, [](auto& c) { c.OnDestroyReply(MediaResult(false)); }, sContextDestroy, false},
    {2, [](auto& c) { c.OnQueryReply(true); }, sContextQuery, true},
    {3, [](auto& c) { c.OnAddReply(MediaResult(false)); }, sContextAdd, false},
    {4, [](auto& c) { c.OnAbort(7); }, sContextAbort, true},
    {4, [](auto& c) { c.OnAbort(0); }, sContextAbort, false},
};

struct TResourceCase {
  int Code;
  std::function<void(tMELTARAcpCNT&)> Raise;
  int Slot;
};

const int32_t kIds[] = {4, 5};

const TResourceCase kResourceCases[] = {
    {0, [](auto& a) { a.SetTrunkState(1, TTrunkState{1}); }, sResourceTrunk},
    {1, [](auto& a) { a.SetIsdnLink(1, TLapdState{1}, 16, 3); }, sResourceLinkIsdn},
    {2, [](auto& a) { a.SetSs7Link(2, TSs7State{1}, 16, kIds, 2); }, sResourceLinkSs7},
    {3, [](auto& a) { a.OnGatekeeper(); }, sResourceGatekeeper},
    {4, [](auto& a) { a.SetEndpointGroup(6); }, sNone},
    {5, [](auto& a) { a.SetExtBoard(1, true, 8, "v1"); }, sResourceExtBoard},
    {6, [](auto& a) { a.OnStateProgress(); }, sResourceStateProgress},
    {7, [](auto& a) { a.OnStateEnd(); }, sResourceStateEnd},
    {8, [](auto& a) { a.SetVersion(3, "T1.0", "T2026"); }, sResourceVersion},
    {9, [](auto& a) { a.OnAbort(); }, sResourceAbort},
    {10, [](auto& a) { a.RebuildMediaGroups(); }, sNone},
    {11, [](auto& a) { a.AddGroupAssociation(3, kIds, 2); }, sNone},
    {12, [](auto& a) { TBXBoardInfo b; b.Name = "b1"; a.SetBoardInfo(b); }, sNone},
    {13, [](auto& a) { a.SetResourceStatus(TResourceType{1}, 0, 3, "b1"); }, sResourceStatus},
};
}  // namespace

TEST_F(PlugInHostTest, EveryTerminationEventReachesItsSlotWithItsFlag) {
  TRecordingSoftSwitch& plugin = Start();
  RecordRaisedCodes();
  auto* term = new TSignallingMeltarTermination(7, 1, refIncoming);
  ASSERT_TRUE(manager->TermHolder()->SetIncomingTerm(1, 7, term));
  for (const TTermCase& c : kTermCases) {
    SCOPED_TRACE("termination event " + std::to_string(c.Code));
    plugin.Handled.clear();
    raised.clear();
    c.Raise(*term);
    EXPECT_EQ(raised, std::vector<int>{c.Code});
    if (c.Slot == sNone) {
      EXPECT_TRUE(plugin.Handled.empty());
      continue;
    }
    ASSERT_EQ(plugin.Handled.size(), 1u);
    EXPECT_EQ(plugin.Handled[0].Slot, c.Slot);
    EXPECT_EQ(plugin.Handled[0].Object, term);
    EXPECT_EQ(plugin.Handled[0].Flag, c.Flag);
  }
}

TEST_F(PlugInHostTest, UnmappedTerminationCodesReachNothingAndNothingReachesSpare) {
  TRecordingSoftSwitch& plugin = Start();
  TCustomMeltarTermination term(1, 1, refOutgoing);
  for (int code : {14, 17, 18, 100, 255}) TermEventNotifier(&term, static_cast<TTermEventCode>(code), true);
  EXPECT_TRUE(plugin.Handled.empty());
  for (int code = 0; code <= 255; ++code) TermEventNotifier(&term, static_cast<TTermEventCode>(code), true);
  for (const THandled& h : plugin.Handled) EXPECT_NE(h.Slot, sTermSpare);
  EXPECT_EQ(plugin.Handled.size(), 16u);  // codes 0..16 but 14
}

TEST_F(PlugInHostTest, EveryContextEventReachesItsSlotWithItsFlag) {
  TRecordingSoftSwitch& plugin = Start();
  RecordRaisedCodes();
  auto* context = new TMeltarContext(5, 1);
  ASSERT_TRUE(manager->ContextHolder()->Add(1, 5, context));
  for (const TContextCase& c : kContextCases) {
    SCOPED_TRACE("context event " + std::to_string(c.Code));
    plugin.Handled.clear();
    raised.clear();
    c.Raise(*context);
    EXPECT_EQ(raised, std::vector<int>{c.Code});
    ASSERT_EQ(plugin.Handled.size(), 1u);
    EXPECT_EQ(plugin.Handled[0].Slot, c.Slot);
    EXPECT_EQ(plugin.Handled[0].Object, context);
    EXPECT_EQ(plugin.Handled[0].Flag, c.Flag);
  }
  plugin.Handled.clear();
  for (int code : {5, 6, 255}) ContextEventNotifier(context, static_cast<TContextEventCode>(code), true);
  EXPECT_TRUE(plugin.Handled.empty());
}

TEST_F(PlugInHostTest, EveryResourceEventReachesItsSlot) {
  TRecordingSoftSwitch& plugin = Start();
  RecordRaisedCodes();
  tMELTARAcpCNT* controller = manager->AcpHolder()->GetController(2);
  ASSERT_NE(controller, nullptr);
  for (const TResourceCase& c : kResourceCases) {
    SCOPED_TRACE("resource event " + std::to_string(c.Code));
    plugin.Handled.clear();
    raised.clear();
    c.Raise(*controller);
    EXPECT_EQ(raised, std::vector<int>{c.Code});
    if (c.Slot == sNone) {
      EXPECT_TRUE(plugin.Handled.empty());
      continue;
    }
    ASSERT_EQ(plugin.Handled.size(), 1u);
    EXPECT_EQ(plugin.Handled[0].Slot, c.Slot);
    EXPECT_EQ(plugin.Handled[0].Object, controller);
    EXPECT_TRUE(plugin.Handled[0].Flag);
  }
  // The association was stored though no handler heard of it.
  EXPECT_EQ(controller->Resources.LinkSets().Associations().GetGroupOfTrunk(5), 3);
  plugin.Handled.clear();
  for (int code : {14, 15, 255}) ResourceEventNotifier(controller, static_cast<TResourceEventCode>(code), true);
  EXPECT_TRUE(plugin.Handled.empty());
}

TEST_F(PlugInHostTest, RouterEventsReachTheirOperationsWithTheirArguments) {
  TRecordingSoftSwitch& plugin = Start();
  manager->ProcessTimer(100);
  ASSERT_EQ(plugin.Handled.size(), 1u);
  EXPECT_EQ(plugin.Handled.back().Slot, sProcessTimer);
  EXPECT_EQ(plugin.LastInt, 100);

  const char data[] = {'a', '\0', 'b'};
  manager->ProcessPostedData(pecClientConnected, data, 3);
  ASSERT_EQ(plugin.Handled.size(), 2u);
  EXPECT_EQ(plugin.Handled.back().Slot, sProcessPostedData);
  EXPECT_EQ(plugin.LastInt, -1);
  EXPECT_EQ(plugin.Posted, std::string(data, 3));

  manager->ProcessControllerLink(2, true, false);
  ASSERT_EQ(plugin.Handled.size(), 3u);
  EXPECT_EQ(plugin.Handled.back().Slot, sProcessControllerLink);
  EXPECT_EQ(plugin.LastInt, 2);
  EXPECT_TRUE(plugin.Handled.back().Flag);
  EXPECT_FALSE(plugin.LastAll);
}

TEST_F(PlugInHostTest, PostCallbackIsSetAndClearedOnThePlugIn) {
  TRecordingSoftSwitch& plugin = Start();
  EXPECT_FALSE(plugin.PostToRouter);
  int32_t got = 0;
  manager->SetPostCallback([&](int32_t id, const void*, int32_t length) { got = id * 100 + length; });
  ASSERT_TRUE(plugin.PostToRouter);
  plugin.PostToRouter(3, "xy", 2);
  EXPECT_EQ(got, 302);
  manager->SetPostCallback(nullptr);
  EXPECT_FALSE(plugin.PostToRouter);
  EXPECT_FALSE(plugin.PostToRouter(3, "xy", 2));
  EXPECT_EQ(got, 302);
}

TEST_F(PlugInHostTest, NoPostReachesTheRouterOnceTheCallbackIsCleared) {
  TRecordingSoftSwitch& plugin = Start();
  std::atomic<int> delivered{0}, attempts{0};
  std::atomic<bool> stop{false};
  manager->SetPostCallback([&](int32_t, const void*, int32_t) { ++delivered; });
  std::thread server([&] {
    while (!stop) {
      plugin.PostToRouter(0, "x", 1);
      ++attempts;
    }
  });
  ASSERT_TRUE(WaitFor([&] { return delivered > 100; }));
  manager->SetPostCallback(nullptr);
  const int atClear = delivered;
  const int attemptsAtClear = attempts;
  ASSERT_TRUE(WaitFor([&] { return attempts > attemptsAtClear + 1000; }));
  stop = true;
  server.join();
  EXPECT_EQ(delivered, atClear);
}
