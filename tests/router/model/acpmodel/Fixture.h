#pragma once
// Fake request sender, event notifier and log procedure for the controller
// model; each test installs them and the fixture clears them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "router/model/Umeltaracp.h"

struct tAcpEvent {
  int32_t controller;
  int32_t code;
  bool flag;
  bool operator==(const tAcpEvent&) const = default;
};

// What the sender saw of the controller when it was called.
struct tAcpRequest {
  int32_t controller;
  int32_t code;
  uint8_t type, flag;
  std::string name;
  bool operator==(const tAcpRequest&) const = default;
};

inline std::vector<std::string> gAcpLog;
inline void CaptureLog(const std::string& text) { gAcpLog.push_back(text); }

class AcpFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    gAcpLog.clear();
    LogProc = CaptureLog;
  }
  void TearDown() override {
    AcpRequestSender = nullptr;
    ResourceEventNotifier = nullptr;
    LogProc = nullptr;
  }
  void InstallNotifier() {
    ResourceEventNotifier = [this](tMELTARAcpCNT* c, TResourceEventCode code, bool flag) {
      events.push_back({c->Number, code, flag});
    };
  }
  void InstallSender() {
    AcpRequestSender = [this](tMELTARAcpCNT* c, TAcpRequestCode code, bool&) {
      requests.push_back({c->Number, code, Underlying(c->ResourceType), c->ResourceFlag, c->ResourceName});
    };
  }
  std::vector<int32_t> EventCodes() const {
    std::vector<int32_t> codes;
    for (const tAcpEvent& e : events) codes.push_back(e.code);
    return codes;
  }

  std::vector<tAcpEvent> events;
  std::vector<tAcpRequest> requests;
};
