// The manager's choice of plug-in by name, what the bare base is, and the
// order in which the manager lets go of the plug-in and the holders.
#include <stdexcept>

#include "tests/router/pluginhost/RecordingSoftSwitch.h"

namespace {
// Model objects that note their own deletion.
class TNotedTermination : public TCustomMeltarTermination {
 public:
  using TCustomMeltarTermination::TCustomMeltarTermination;
  ~TNotedTermination() override { DeletionLog().push_back("term"); }
};

class TNotedContext : public TMeltarContext {
 public:
  using TMeltarContext::TMeltarContext;
  ~TNotedContext() override { DeletionLog().push_back("context"); }
};

TCustomSoftSwitch* CreateFailing(const std::string&, TTermHolder*, TContextHolder*, TAcpHolder*) {
  throw std::runtime_error("server port taken");
}
}  // namespace

TEST_F(PlugInHostTest, PlugInIsChosenByItsExactName) {
  struct {
    const char* Service;
    const char* Expected;  // name the plug-in gets
  } const cases[] = {
      {"TEST_Recording", "TEST_Recording"},
      {"test_recording", "NO_PlugIn"},
      {"TEST_RECORDING", "NO_PlugIn"},
      {"TEST_Recording ", "NO_PlugIn"},
      {" TEST_Recording", "NO_PlugIn"},
      {"TEST", "NO_PlugIn"},
      {"", "NO_PlugIn"},
      {"NO_PlugIn", "NO_PlugIn"},
      {"Q584_SoftSwitch", "NO_PlugIn"},  // a real plug-in, not registered here
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("service '") + c.Service + "'");
    TMeltarTerminationManager m(1, c.Service, "setup.conf");
    EXPECT_EQ(m.PlugIn()->Name, c.Expected);
    const bool recording = dynamic_cast<TRecordingSoftSwitch*>(m.PlugIn()) != nullptr;
    EXPECT_EQ(recording, std::string(c.Expected) != "NO_PlugIn");
  }
}

// A name the registry takes, keeps apart from its other names, and lets go.
TEST_F(PlugInHostTest, ServiceNameGetsTheFactoryRegisteredForItExactly) {
  EXPECT_TRUE(RegisterPlugIn("TEST_Other", CreateFailing));
  EXPECT_EQ(FindPlugIn("TEST_Other"), &CreateFailing);
  EXPECT_EQ(FindPlugIn(kName), &CreateSoftSwitch<TRecordingSoftSwitch>);
  EXPECT_EQ(FindPlugIn("test_other"), nullptr);
  // A second registration of a name is refused, with any factory, and the
  // first factory stays; so is a null factory.
  EXPECT_FALSE(RegisterPlugIn("TEST_Other", CreateSoftSwitch<TRecordingSoftSwitch>));
  EXPECT_FALSE(RegisterPlugIn("TEST_Other", CreateFailing));
  EXPECT_EQ(FindPlugIn("TEST_Other"), &CreateFailing);
  EXPECT_FALSE(RegisterPlugIn(kName, CreateFailing));
  EXPECT_EQ(FindPlugIn(kName), &CreateSoftSwitch<TRecordingSoftSwitch>);
  EXPECT_FALSE(RegisterPlugIn("TEST_Null", nullptr));
  EXPECT_EQ(FindPlugIn("TEST_Null"), nullptr);
  RemovePlugIn("TEST_Other");
  EXPECT_EQ(FindPlugIn("TEST_Other"), nullptr);
  EXPECT_EQ(TMeltarTerminationManager(1, "TEST_Other", "").PlugIn()->Name, "NO_PlugIn");
  // Once taken out, the name is free for a factory again.
  EXPECT_TRUE(RegisterPlugIn("TEST_Other", CreateSoftSwitch<TRecordingSoftSwitch>));
  EXPECT_EQ(TMeltarTerminationManager(1, "TEST_Other", "").PlugIn()->Name, "TEST_Other");
  RemovePlugIn("TEST_Other");
  // Taking one name out leaves the others.
  EXPECT_EQ(Start(1).Name, kName);
}

TEST_F(PlugInHostTest, PlugInGetsTheSetupFileAndTheManagersHolders) {
  TRecordingSoftSwitch& plugin = Start(2);
  EXPECT_EQ(plugin.SettingsFile, "setup.conf");
  EXPECT_EQ(plugin.TermHolder, manager->TermHolder());
  EXPECT_EQ(plugin.ContextHolder, manager->ContextHolder());
  EXPECT_EQ(plugin.AcpHolder, manager->AcpHolder());
  EXPECT_EQ(plugin.LogLevel, 3);
  // A count of 2 gives controller objects 1 and 2.
  ASSERT_NE(manager->AcpHolder()->GetController(1), nullptr);
  EXPECT_EQ(manager->AcpHolder()->GetController(2)->Number, 2);
  EXPECT_EQ(manager->AcpHolder()->GetController(3), nullptr);
}

TEST_F(PlugInHostTest, BareBaseHoldsItsDefaultsAndIgnoresEveryEvent) {
  {
    // Unnamed until the manager names it; the constructor reads nothing.
    TCustomSoftSwitch unnamed("u.conf", nullptr, nullptr, nullptr);
    EXPECT_EQ(unnamed.Name, "");
    EXPECT_EQ(unnamed.SettingsFile, "u.conf");
  }
  TMeltarTerminationManager m(1, "unknown", "bare.conf");
  TCustomSoftSwitch* bare = m.PlugIn();
  EXPECT_EQ(bare->Name, "NO_PlugIn");
  EXPECT_EQ(bare->SettingsFile, "bare.conf");
  EXPECT_EQ(bare->LogLevel, 3);
  EXPECT_FALSE(bare->PostToRouter);
  bare->LoadSettings("other.conf");
  EXPECT_EQ(bare->SettingsFile, "other.conf");

  auto* term = new TCustomMeltarTermination(3, 1, refOutgoing);
  m.TermHolder()->SetOutgoingTerm(1, 3, term);
  auto* context = new TMeltarContext(9, 1);
  m.ContextHolder()->Add(1, 9, context);
  tMELTARAcpCNT* controller = m.AcpHolder()->GetController(1);
  for (int code = 0; code <= 255; ++code) {
    TermEventNotifier(term, static_cast<TTermEventCode>(code), code % 2 == 0);
    ContextEventNotifier(context, static_cast<TContextEventCode>(code), true);
    ResourceEventNotifier(controller, static_cast<TResourceEventCode>(code), true);
  }
  term->OnCreateReply(tTermReplyResult{1, 0});
  m.ProcessTimer(100);
  m.ProcessPostedData(0, "x", 1);
  m.ProcessControllerLink(1, true, true);
  // Nothing the model keeps was touched by the base.
  EXPECT_EQ(m.TermHolder()->GetOutgoingTerm(1, 3), term);
  EXPECT_EQ(term->LastError, 5);
  EXPECT_EQ(m.ContextHolder()->GetCount(), 1);
  EXPECT_EQ(context->State, csNone);
}

TEST_F(PlugInHostTest, PlugInGoesBeforeTheHoldersWhichStillHoldEverything) {
  Start(2);
  auto* term = new TNotedTermination(7, 1, refIncoming);
  manager->TermHolder()->SetIncomingTerm(1, 7, term);
  manager->ContextHolder()->Add(1, 5, new TNotedContext(5, 1));
  bool sawAll = false;
  TRecordingSoftSwitch::OnDelete = [&](TRecordingSoftSwitch& plugin) {
    // Under the sanitizer a holder already freed fails here.
    sawAll = plugin.TermHolder->GetIncomingTerm(1, 7) == term && plugin.ContextHolder->Find(1, 5) != nullptr &&
             plugin.AcpHolder->GetController(2) != nullptr && plugin.AcpHolder->GetController(2)->Number == 2;
  };
  delete manager;
  manager = nullptr;
  EXPECT_TRUE(sawAll);
  EXPECT_EQ(DeletionLog(), (std::vector<std::string>{"plugin", "term", "context"}));
}

TEST_F(PlugInHostTest, NotifiersLeadNowhereOnceTheManagerIsGone) {
  Start();
  EXPECT_TRUE(TermEventNotifier);
  EXPECT_TRUE(ContextEventNotifier);
  EXPECT_TRUE(ResourceEventNotifier);
  delete manager;
  manager = nullptr;
  EXPECT_FALSE(TermEventNotifier);
  EXPECT_FALSE(ContextEventNotifier);
  EXPECT_FALSE(ResourceEventNotifier);
  // A termination made afterwards still updates itself.
  TCustomMeltarTermination later(1, 1, refOutgoing);
  later.OnCreateReply(tTermReplyResult{0, 4});
  EXPECT_EQ(later.LastError, 4);
}

// The router then runs with the bare base and logs why.
TEST_F(PlugInHostTest, APlugInThatFailsToBuildIsReplacedByTheBareBase) {
  ASSERT_TRUE(RegisterPlugIn("TEST_Failing", CreateFailing));
  {
    const TMeltarTerminationManager manager(2, "TEST_Failing", "");
    EXPECT_EQ(manager.PlugIn()->Name, "NO_PlugIn");
    EXPECT_EQ(manager.PlugInFailure(),
              "CRITICAL ERROR CREATE PLUGIN <TEST_Failing> [MSG='server port taken', Type=std::runtime_error, "
              "File='unknown', StrNumber=0]");
    EXPECT_EQ(manager.AcpHolder()->GetCount(), 2);
    // Model events reach the bare base.
    EXPECT_TRUE(static_cast<bool>(TermEventNotifier));
  }
  RemovePlugIn("TEST_Failing");
  const TMeltarTerminationManager named(2, "TEST_Failing", "");
  EXPECT_EQ(named.PlugInFailure(), "");
}
