#pragma once
// The BX_router plug-in as the program builds it (through the termination
// manager, with the real holders and model objects), a settings file of its
// own, and request senders that record every command the model asks for.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "plugins/bx_router/Ubxrtptransite.h"
#include "plugins/Uplugins.h"
#include "router/Uroutmanage.h"
#include "router/Urouting.h"
#include "tests/common/TempFolder.h"

namespace bxtest {

inline std::vector<std::string> logLines;
inline void CaptureLog(const std::string& text) { logLines.push_back(text); }

// One request as the model handed it to the sender.
struct tSent {
  bool Context = false;
  uint8_t Code = 0;
  int32_t Controller = 0;
  int32_t Id = 0;  // termination or context id
  TRefKind RefKind = refOutgoing;
  std::string Detail;  // what the command carries, per kind
  std::string User2User;
};

// "T:<code> c<controller> <id>=<ref> ..." for a quick look at a failure.
inline std::string Describe(const tSent& s) {
  return std::string(s.Context ? "C" : "T") + std::to_string(s.Code) + " c" + std::to_string(s.Controller) + " " +
         std::to_string(s.Id) + "=" + std::to_string(Underlying(s.RefKind)) + " " + s.Detail;
}

inline std::string Members(const TMeltarContext& context) {
  std::string text;
  for (int32_t i = 0; i < context.GetMemberCount(); ++i) {
    const tContextMember* m = context.GetMember(i);
    if (!text.empty()) text += ",";
    text += std::to_string(m->TermId) + "=" + std::to_string(Underlying(m->RefKind)) + "/" +
            std::to_string(Underlying(m->Stream));
  }
  return text;
}

inline std::string TermDetail(const TCustomMeltarTermination& term) {
  if (const auto* s = dynamic_cast<const TSignallingMeltarTermination*>(&term)) {
    return "group " + std::to_string(s->Group) + " caller " + s->CallerNumber + " called " + s->CalledNumber +
           " dtmf " + std::to_string(s->DtmfDetect) + " stream " + std::to_string(Underlying(s->MediaStream)) +
           " cause " + std::to_string(s->ReleaseCause);
  }
  if (const auto* r = dynamic_cast<const TRTPMeltarTermination*>(&term)) {
    return "dhost " + r->DestAddress + ":" + std::to_string(r->DestPort) + " shost " + r->SourceAddress + ":" +
           std::to_string(r->SourcePort) + " payload " + std::to_string(r->Payload) + " vad " +
           std::to_string(r->Vad) + " stream " + std::to_string(Underlying(r->MediaStream)) + " cause " +
           std::to_string(r->ReleaseCause);
  }
  return "";
}

class BxRouterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(folder_.Path().empty());
    // Once for the binary: a name is registered once.
    static const bool registered = RegisterPlugIns();
    ASSERT_TRUE(registered);
    logLines.clear();
    LogProc = CaptureLog;
    TermRequestSender = [this](TCustomMeltarTermination* term, TTermRequestCode code, bool& sent) {
      tSent s{false, code, term->Controller, term->Id, term->RefKind, TermDetail(*term), term->User2UserText};
      sent = refuse_ == nullptr || !refuse_(s);
      if (sent) sent_.push_back(s);
    };
    ContextRequestSender = [this](TMeltarContext* context, TContextRequestCode code, bool& sent) {
      tSent s{true, code, context->Controller, context->ContextId, refOutgoing, Members(*context), ""};
      sent = refuse_ == nullptr || !refuse_(s);
      if (sent) sent_.push_back(s);
    };
  }
  void TearDown() override {
    manager_.reset();
    TermRequestSender = nullptr;
    ContextRequestSender = nullptr;
    LogProc = nullptr;
  }

  std::string WriteSettings(const std::string& body) {
    const std::string path = folder_.Path() + "/bx.conf";
    std::ofstream(path) << body;
    return path;
  }

  // The program's way: the manager picks the plug-in by its service name.
  TRTPTransiteRouterSoftSwitch& Start(const std::string& settings, int32_t controllers = 2) {
    manager_ = std::make_unique<TMeltarTerminationManager>(controllers, "BX_router", WriteSettings(settings));
    auto* plugin = dynamic_cast<TRTPTransiteRouterSoftSwitch*>(manager_->PlugIn());
    EXPECT_NE(plugin, nullptr);
    EXPECT_EQ(manager_->PlugIn()->Name, "BX_router");
    return *plugin;
  }

  // A call arriving on an incoming reference, as the router makes it: the
  // termination in the holder, then its initializing report.
  TSignallingMeltarTermination* Arrive(int32_t controller, int32_t id, int32_t group,
                                       const std::string& caller = "1001", const std::string& called = "2002") {
    auto* term = new TSignallingMeltarTermination(id, controller, refIncoming);
    term->Group = group;
    term->CallerNumber = caller;
    term->CalledNumber = called;
    term->CallerCategory = 10;
    term->TxMedium = 1;
    EXPECT_TRUE(Terms()->SetIncomingTerm(controller, id, term));
    tTermStateInfo info;
    info.State = termStateActive;
    term->OnInitializing(info);
    return term;
  }

  // A DTMF proceeding with these digits.
  static void Digits(TCustomMeltarTermination* term, const std::string& digits) {
    tTermProceedingParams p;
    p.Kind = procDtmfDigit;
    p.Digit = digits;
    term->OnProceeding(p);
  }
  static void NormalAbort(TCustomMeltarTermination* term, int32_t cause = 16) {
    tTermAbortInfo a;
    a.Normal = 1;
    a.Cause = cause;
    term->OnAbort(a);
  }

  TTermHolder* Terms() const { return manager_->TermHolder(); }
  TContextHolder* Contexts() const { return manager_->ContextHolder(); }

  std::string SentText() const {
    std::string text;
    for (const tSent& s : sent_) text += Describe(s) + "\n";
    return text;
  }

  // Two controllers with RTP addresses, routes between them and within 1.
  static std::string TwoControllers(const std::string& extra = "") {
    return "[routes]\nroutecount=2\nroute.1=1.5->2.3\nroute.2=1.6->1.7\n"
           "[transits]\ncontrollers=2\ncontroller.1=10.0.0.1\ncontroller.2=10.0.0.2\nPayload=8\nVad=1\n" +
           extra;
  }

  TTempFolder folder_{"bxrouter"};
  std::unique_ptr<TMeltarTerminationManager> manager_;
  std::vector<tSent> sent_;
  std::function<bool(const tSent&)> refuse_;  // true: the command does not go out
};

}  // namespace bxtest
