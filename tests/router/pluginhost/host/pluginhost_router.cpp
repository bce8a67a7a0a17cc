// The router thread in a process of its own with a plug-in that prints what
// reaches it, one line each on standard output. Runs until a file named
// "stop" appears in its working folder (at most 120 s), then ends the router
// and prints "END".
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "router/Ucustomsoftswitch.h"
#include "router/Upluginfactory.h"
#include "router/Urouting.h"

namespace {
std::mutex gOut;

void Print(const std::string& line) {
  std::lock_guard<std::mutex> lock(gOut);
  std::fputs((line + "\n").c_str(), stdout);
  std::fflush(stdout);
}

void PrintLog(const std::string& text) { Print("LOG " + text); }

class THostPlugIn : public TCustomSoftSwitch {
 public:
  THostPlugIn(const std::string& setupFile, TTermHolder* terms, TContextHolder* contexts, TAcpHolder* acps)
      : TCustomSoftSwitch(setupFile, terms, contexts, acps), thread_(std::this_thread::get_id()) {
    LoadSettings(setupFile);
    Print("created " + SettingsFile);
  }
  ~THostPlugIn() override {
    if (poster_.joinable()) poster_.join();
    Print("deleted ticks=" + std::to_string(ticks_));
  }

  void ProcessTimer(int32_t periodMs) override {
    if (ticks_++ == 0) Print("timer " + std::to_string(periodMs) + " level " + std::to_string(LogLevel) + Where());
  }
  void ProcessControllerLink(int32_t controller, bool connected, bool allConnected) override {
    Print("link " + std::to_string(controller) + " " + std::to_string(connected) + " " +
          std::to_string(allConnected) + Where());
    // A server of a plug-in posts from a thread of its own.
    if (connected && !poster_.joinable())
      poster_ = std::thread([this] { PostToRouter(pecClientConnected, "hello", 6); });
  }
  void ProcessPostedData(int32_t id, const void* data, int32_t length) override {
    Print("posted " + std::to_string(id) + " " + std::string(static_cast<const char*>(data)) + " " +
          std::to_string(length) + Where());
  }
  void ProcessResource_trunk(tMELTARAcpCNT* controller, bool flag) override {
    Print("trunk " + std::to_string(controller->Number) + " " + std::to_string(flag) + Where());
  }
  void ProcessResource_version(tMELTARAcpCNT* controller, bool flag) override {
    if (versions_++ == 0) Print("version " + std::to_string(controller->Number) + " " + std::to_string(flag) + Where());
  }

 private:
  // Every handler runs on the thread that built the plug-in: the router's.
  std::string Where() const { return std::this_thread::get_id() == thread_ ? " router" : " OTHER"; }

  std::thread::id thread_;
  std::thread poster_;
  int ticks_ = 0;
  int versions_ = 0;
};
}  // namespace

int main() {
  if (!RegisterPlugIn("TEST_Host", CreateSoftSwitch<THostPlugIn>)) return 1;
  LogProc = PrintLog;
  auto* router = new TRoutProcessor(PrintLog);
  for (int i = 0; i < 6000 && access("stop", F_OK) != 0; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  router->Terminate();
  router->WaitFor();
  delete router;
  LogProc = nullptr;
  Print("END");
  return 0;
}
