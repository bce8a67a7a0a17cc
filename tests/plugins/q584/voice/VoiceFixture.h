#pragma once
// A Q584 plug-in in the main-program state with a prompt folder of the
// test's own; every message and log line is kept.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "plugins/q584/Uq584voices.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarplayer.h"
#include "router/model/Umeltarterminations.h"
#include "tests/common/Q584Fixture.h"

// The plug-in with the node status and the conference leave recorded.
class TVoiceQ584 : public TQ584SoftSwitch {
 public:
  using TQ584SoftSwitch::TQ584SoftSwitch;
  std::vector<std::string> Calls;

  void SendNodeStatus(int32_t node) override { Calls.push_back("SendNodeStatus " + std::to_string(node)); }
  void RemoveNodeFromConf(int32_t conference, int32_t node) override {
    Calls.push_back("RemoveNodeFromConf " + std::to_string(conference) + " " + std::to_string(node));
  }
};

struct TVoiceWorld : TQ584World {
  TTempFolder voices{"q584voice"};

  std::string Prompt(const std::string& name) const { return voices.Path() + "/" + name; }

  // Settings: VoiceHoldMode given (-1: no settings file at all).
  std::unique_ptr<TVoiceQ584> MakeSwitch(int32_t holdMode = -1, const std::string& nodes = "") {
    WriteText(NodeFile(), nodes);
    std::string settings;
    if (holdMode >= 0) {
      settings = SettingsFile();
      // A local address: a player serves its stream there.
      WriteText(settings, "[Common]\nPort=0\nVoiceServerIP=127.0.0.1\nVoiceHoldMode=" + std::to_string(holdMode) + "\n");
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
  std::sort(names.begin(), names.end());
  return names;
}
