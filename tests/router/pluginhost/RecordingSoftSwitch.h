// A plug-in that records which handler each event reached, and a fixture
// that builds the manager with it under a plug-in name.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "router/Upluginfactory.h"
#include "router/Uroutmanage.h"

// Handler slots as the recording plug-in names them.
enum TSlot : int {
  sTermCreate = 0,
  sTermRelease,
  sTermQuery,
  sTermCode3,
  sTermCode5,
  sTermCode7,
  sTermCode8,
  sTermUser2User,
  sTermActivate,
  sTermInitializing,
  sTermInfo,
  sTermAbort,
  sTermProceeding,
  sTermSpare,
  sTermBlock,
  sTermUnblock,
  sContextCreate,
  sContextDestroy,
  sContextQuery,
  sContextAdd,
  sContextAbort,
  sResourceTrunk,
  sResourceLinkIsdn,
  sResourceLinkSs7,
  sResourceGatekeeper,
  sResourceExtBoard,
  sResourceStateProgress,
  sResourceStateEnd,
  sResourceVersion,
  sResourceAbort,
  sResourceStatus,
  sProcessTimer = 35,
  sProcessPostedData = 37,
  sProcessControllerLink = 38,
  sNone = -1,
};

struct THandled {
  int Slot;
  const void* Object;  // termination, context or controller object
  bool Flag;
};

// What deletion order tests observe: one word per object, in deletion order.
inline std::vector<std::string>& DeletionLog() {
  static std::vector<std::string> log;
  return log;
}

class TRecordingSoftSwitch : public TCustomSoftSwitch {
 public:
  TRecordingSoftSwitch(const std::string& setupFile, TTermHolder* terms, TContextHolder* contexts, TAcpHolder* acps)
      : TCustomSoftSwitch(setupFile, terms, contexts, acps) {}
  ~TRecordingSoftSwitch() override;

#define REC_TERM(name, slot) \
  void name(TCustomMeltarTermination* t, bool f) override { Handled.push_back({slot, t, f}); }
#define REC_CONTEXT(name, slot) \
  void name(TMeltarContext* c, bool f) override { Handled.push_back({slot, c, f}); }
#define REC_RESOURCE(name, slot) \
  void name(tMELTARAcpCNT* a, bool f) override { Handled.push_back({slot, a, f}); }
  REC_TERM(ProcessTerm_create, sTermCreate)
  REC_TERM(ProcessTerm_release, sTermRelease)
  REC_TERM(ProcessTerm_query, sTermQuery)
  REC_TERM(ProcessTerm_code3, sTermCode3)
  REC_TERM(ProcessTerm_code5, sTermCode5)
  REC_TERM(ProcessTerm_code7, sTermCode7)
  REC_TERM(ProcessTerm_code8, sTermCode8)
  REC_TERM(ProcessTerm_user2user, sTermUser2User)
  REC_TERM(ProcessTerm_activate, sTermActivate)
  REC_TERM(ProcessTerm_initializing, sTermInitializing)
  REC_TERM(ProcessTerm_info, sTermInfo)
  REC_TERM(ProcessTerm_abort, sTermAbort)
  REC_TERM(ProcessTerm_proceeding, sTermProceeding)
  REC_TERM(ProcessTerm_spare, sTermSpare)
  REC_TERM(ProcessTerm_block, sTermBlock)
  REC_TERM(ProcessTerm_unblock, sTermUnblock)
  REC_CONTEXT(ProcessContext_create, sContextCreate)
  REC_CONTEXT(ProcessContext_destroy, sContextDestroy)
  REC_CONTEXT(ProcessContext_query, sContextQuery)
  REC_CONTEXT(ProcessContext_add, sContextAdd)
  REC_CONTEXT(ProcessContext_abort, sContextAbort)
  REC_RESOURCE(ProcessResource_trunk, sResourceTrunk)
  REC_RESOURCE(ProcessResource_link_isdn, sResourceLinkIsdn)
  REC_RESOURCE(ProcessResource_link_ss7, sResourceLinkSs7)
  REC_RESOURCE(ProcessResource_gatekeeper, sResourceGatekeeper)
  REC_RESOURCE(ProcessResource_ext_board, sResourceExtBoard)
  REC_RESOURCE(ProcessResource_state_progress, sResourceStateProgress)
  REC_RESOURCE(ProcessResource_state_end, sResourceStateEnd)
  REC_RESOURCE(ProcessResource_version, sResourceVersion)
  REC_RESOURCE(ProcessResource_abort, sResourceAbort)
  REC_RESOURCE(ProcessResource_resource_status, sResourceStatus)
#undef REC_TERM
#undef REC_CONTEXT
#undef REC_RESOURCE

  void ProcessTimer(int32_t periodMs) override {
    Handled.push_back({sProcessTimer, nullptr, false});
    LastInt = periodMs;
  }
  void ProcessPostedData(int32_t id, const void* data, int32_t length) override {
    Handled.push_back({sProcessPostedData, nullptr, false});
    LastInt = id;
    Posted.assign(static_cast<const char*>(data), static_cast<size_t>(length));
  }
  void ProcessControllerLink(int32_t controller, bool connected, bool allConnected) override {
    Handled.push_back({sProcessControllerLink, nullptr, connected});
    LastInt = controller;
    LastAll = allConnected;
  }

  std::vector<THandled> Handled;
  int32_t LastInt = 0;
  bool LastAll = false;
  std::string Posted;
  // Run by the destructor, before it logs "plugin" in DeletionLog.
  static inline std::function<void(TRecordingSoftSwitch&)> OnDelete;
};

inline TRecordingSoftSwitch::~TRecordingSoftSwitch() {
  if (OnDelete) OnDelete(*this);
  DeletionLog().push_back("plugin");
}

// The manager with the recording plug-in registered under a name of the
// tests' own; the name is taken out again after each test.
class PlugInHostTest : public ::testing::Test {
 protected:
  static constexpr const char* kName = "TEST_Recording";

  void SetUp() override { ASSERT_TRUE(RegisterPlugIn(kName, CreateSoftSwitch<TRecordingSoftSwitch>)); }
  void TearDown() override {
    delete manager;
    TRecordingSoftSwitch::OnDelete = nullptr;
    DeletionLog().clear();
    RemovePlugIn(kName);
  }
  TRecordingSoftSwitch& Start(int32_t controllers = 2, const std::string& name = kName) {
    manager = new TMeltarTerminationManager(controllers, name, "setup.conf");
    auto* plugin = dynamic_cast<TRecordingSoftSwitch*>(manager->PlugIn());
    EXPECT_NE(plugin, nullptr);
    return *plugin;
  }

  // Puts a recorder of the raised codes in front of the manager's notifiers,
  // so a test tells a code the model did not raise from one the dispatcher
  // dropped.
  void RecordRaisedCodes() {
    TermEventNotifier = [next = TermEventNotifier, this](TCustomMeltarTermination* t, TTermEventCode c, bool f) {
      raised.push_back(static_cast<int>(c));
      next(t, c, f);
    };
    ContextEventNotifier = [next = ContextEventNotifier, this](TMeltarContext* x, TContextEventCode c, bool f) {
      raised.push_back(static_cast<int>(c));
      next(x, c, f);
    };
    ResourceEventNotifier = [next = ResourceEventNotifier, this](tMELTARAcpCNT* a, TResourceEventCode c, bool f) {
      raised.push_back(static_cast<int>(c));
      next(a, c, f);
    };
  }

  TMeltarTerminationManager* manager = nullptr;
  std::vector<int> raised;
};
