#pragma once
// The base of every call-control plug-in: what a plug-in gets from the router
// core, and the operations through which the router core reaches it. The base
// ignores every event.
#include <cstdint>
#include <functional>
#include <string>

class TAcpHolder;

// The closure through which a plug-in's servers hand data to the router
// thread: (identifier, data, length); the router copies the data.
using TPostToRouterProc = std::function<void(int32_t id, const void* data, int32_t length)>;

class TCustomSoftSwitch {
 public:
  TCustomSoftSwitch(std::string settingsFile, TAcpHolder* acpHolder)
      : SettingsFile(std::move(settingsFile)), AcpHolder(acpHolder) {}
  virtual ~TCustomSoftSwitch() = default;
  TCustomSoftSwitch(const TCustomSoftSwitch&) = delete;
  TCustomSoftSwitch& operator=(const TCustomSoftSwitch&) = delete;

  virtual void LoadSettings(const std::string& settingsFile) { SettingsFile = settingsFile; }
  // Every 100 ms tick of the router's timer.
  virtual void ProcessTimer(int32_t periodMs) { (void)periodMs; }
  // Data a server of the plug-in posted; the data lives only during the call.
  virtual void ProcessPostedData(int32_t id, const void* data, int32_t length) {
    (void)id, (void)data, (void)length;
  }
  // A controller link went up or down.
  virtual void ProcessControllerLink(int32_t controller, bool connected, bool allConnected) {
    (void)controller, (void)connected, (void)allConnected;
  }

  std::string SettingsFile;
  TAcpHolder* AcpHolder;  // not owned
  std::string Name;
  TPostToRouterProc PostToRouter;
  int32_t LogLevel = 3;
};
