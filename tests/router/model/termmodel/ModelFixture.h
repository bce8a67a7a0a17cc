// A fake request sender and event notifier that record every call, installed
// for one test and cleared after it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "router/model/Umeltarterminations.h"

struct SentRequest {
  TCustomMeltarTermination* term;
  TTermRequestCode code;
  TModifyVariant modifyVariant;  // ModifyVariant as the builder sees it
};

struct RaisedEvent {
  TCustomMeltarTermination* term;
  TTermEventCode code;
  bool flag;
};

class ModelTest : public ::testing::Test {
 protected:
  void InstallSender() {
    TermRequestSender = [this](TCustomMeltarTermination* term, TTermRequestCode code, bool& sent) {
      requests.push_back({term, code, term->ModifyVariant});
      sent = sendResult;
    };
  }
  void InstallNotifier() {
    TermEventNotifier = [this](TCustomMeltarTermination* term, TTermEventCode code, bool flag) {
      events.push_back({term, code, flag});
      if (onEvent) onEvent(term);
    };
  }
  void SetUp() override {
    InstallSender();
    InstallNotifier();
  }
  void TearDown() override {
    TermRequestSender = nullptr;
    TermEventNotifier = nullptr;
  }

  bool sendResult = true;
  std::function<void(TCustomMeltarTermination*)> onEvent;
  std::vector<SentRequest> requests;
  std::vector<RaisedEvent> events;
};
