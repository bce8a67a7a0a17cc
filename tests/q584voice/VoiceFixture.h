/*
 * Runs a switch against files the test writes itself and records its outside calls as text.
 * MakeSwitch writes the node file and, if asked, a settings file, points the voice folder at a
 * temporary one and goes to ppsMainProgram; Send then feeds it port commands. The switch's voice
 * context, wait-connection and node-status calls end in Calls, in call order, instead of running,
 * while messages and log lines are collected by the world.
 */
#pragma once
// A Q584 plug-in in the main-program state with a prompt folder of the
// test's own; every message and log line is kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugins/Uq584voices.h"
#include "router/Umeltarcontext.h"
#include "router/Umeltarplayer.h"
#include "router/Umeltarterminations.h"
#include "tests/q584core/Q584Fixture.h"

// The plug-in with the seams of the connection units recorded.
class TVoiceQ584 : public TQ584SoftSwitch {
 public:
  using TQ584SoftSwitch::TQ584SoftSwitch;
  int32_t NextContextId = 0;  // 0: none to give
  std::vector<std::string> Calls;

  // Gives the same number at each call until the test changes NextContextId, so two allocations in
  // a row get equal ids.
  int32_t AllocateVoiceContextID() override {
    Calls.push_back("AllocateContextID");
    return NextContextId;
  }
  void FreeVoiceContextID(int32_t id) override { Calls.push_back("FreeContextID " + std::to_string(id)); }
  void AddVoiceWaitConnection(int32_t node, int32_t id, uint8_t kind) override {
    Calls.push_back("AddWait " + std::to_string(node) + " " + std::to_string(id) + " " + std::to_string(kind));
  }
  void SendNodeStatus(int32_t node) override { Calls.push_back("SendNodeStatus " + std::to_string(node)); }
};

struct TVoiceWorld : TQ584World {
  TTempFolder voices{"q584voice"};

  std::string Prompt(const std::string& name) const { return voices.Path() + "/" + name; }

  // Settings: VoiceHoldMode given (-1: no settings file at all).
  std::unique_ptr<TVoiceQ584> MakeSwitch(int32_t holdMode = -1, const std::string& nodes = "") {
    WriteText(NodeFile(), nodes);
    std::string settings;
    // Mode 0 still writes a file; a negative one leaves the path empty.
    if (holdMode >= 0) {
      settings = SettingsFile();
      WriteText(settings, "[Common]\nPort=0\nVoiceServerIP=10.1.2.3\nVoiceHoldMode=" + std::to_string(holdMode) + "\n");
    }
    TQ584Options options = Options();
    options.VoiceFolder = voices.Path();
    auto q = std::make_unique<TVoiceQ584>(settings, &terms, &contexts, &acp, options);
    q->SetState(ppsMainProgram);
    Forget();
    return q;
  }

  // The messages sent, as hex without blanks.
  std::vector<std::string> SentHex() const {
    std::vector<std::string> out;
    // The base name is spelled out because this method hides it and would otherwise call itself;
    // "0A 1B" becomes "0A1B".
    for (std::string text : TQ584World::SentHex()) {
      std::erase(text, ' ');
      out.push_back(text);
    }
    return out;
  }

  void Send(TQ584SoftSwitch& q, const std::string& hex) {
    const Bytes bytes = Hex(hex);
    q.ProcessPortCommand(bytes.data(), static_cast<int32_t>(bytes.size()));
  }
  bool LoggedPart(const std::string& part) const {
    for (const std::string& line : lines)
      if (line.find(part) != std::string::npos) return true;
    return false;
  }
};

inline std::vector<std::string> FilesIn(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  // Directory order is unspecified, so sorting lets a test compare with a fixed list.
  std::sort(names.begin(), names.end());
  return names;
}
