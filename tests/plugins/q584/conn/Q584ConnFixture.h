#pragma once
// The Q584 plug-in in its main-program state, driven with port commands, on
// the real termination and context model. The context request sender records
// each request with the members it names at that moment.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "tests/common/Q584CallsFixture.h"

class Q584Conn : public Q584MainProgramTest<TQ584SoftSwitch> {
 protected:
  void SetUp() override {
    TermRequestSender = [this](TCustomMeltarTermination* term, TTermRequestCode code, bool& sent) {
      termRequests.push_back(std::to_string(code) + " " + std::to_string(term->Id));
      sent = termSent;
    };
    ContextRequestSender = [this](TMeltarContext* context, TContextRequestCode code, bool& sent) {
      std::string seen = std::to_string(code) + " " + std::to_string(context->ContextId) + " tag " +
                         std::to_string(context->Tag);
      for (int32_t i = 0; i < context->GetMemberCount(); ++i) {
        const tContextMember* m = context->GetMember(i);
        seen += " [" + std::to_string(m->TermId) + " s" + std::to_string(Underlying(m->Stream)) + "]";
      }
      contextRequests.push_back(seen);
      sent = contextSent;
    };
    StartMainProgram();
  }

  // A new plug-in in the main-program state on empty holders, for the next
  // case of a table.
  void Restart() {
    q.reset();
    w.terms.Clear();
    w.contexts.Clear();
    StartMainProgram();
    contextRequests.clear();
  }

  // An outgoing termination the holder keeps for the node.
  TCustomMeltarTermination* Hold(int32_t node, int32_t termId) {
    return Q584MainProgramTest::Hold(node, TNodeTermTable::Outgoing, termId);
  }

  std::vector<std::string> termRequests;
  std::vector<std::string> contextRequests;
  bool termSent = true;
  bool contextSent = true;
};

using V = std::vector<std::string>;
