#pragma once
// The base of every call-control plug-in: what a plug-in gets from the router
// core (the three holders of the object model, its settings file name, the
// closure through which its servers post data to the router thread, the log
// level), and the operations through which the router core reaches it. The
// base ignores every event. Router thread only, except PostToRouter, which
// the plug-in's servers call on their own threads.
//
// The virtual operations are declared in their fixed slot order; a plug-in
// overrides handlers, the destructor, LoadSettings, ProcessTimer,
// ProcessPostedData and ProcessControllerLink, never the three dispatchers,
// and adds its own operations after ProcessControllerLink.
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "router/model/Umeltaracp.h"
#include "router/model/Umeltarcontext.h"
#include "router/model/Umeltarterminations.h"

// The closure through which a plug-in's servers hand data to the router
// thread: (identifier, data, length); the router copies the data.
using TPostToRouterProc = std::function<void(int32_t id, const void* data, int32_t length)>;

// The plug-in's post closure. The router thread sets and clears it while the
// plug-in's servers call it on their own threads, so every use takes its
// lock: a post runs wholly before or wholly after a change, and once cleared
// no post is running and none reaches the router.
class TPostToRouterSlot {
 public:
  TPostToRouterSlot& operator=(TPostToRouterProc proc) {
    std::lock_guard<std::mutex> lock(mutex_);
    proc_.swap(proc);
    return *this;
  }
  explicit operator bool() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return static_cast<bool>(proc_);
  }
  // Posts through the closure; false, and nothing happens, while it is empty.
  bool operator()(int32_t id, const void* data, int32_t length) const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!proc_) return false;
    proc_(id, data, length);
    return true;
  }

 private:
  mutable std::mutex mutex_;
  TPostToRouterProc proc_;
};

// Send queues that the port's commands feed, standing above their mark: a
// controller link's (the router's) or a client's of a plug-in's server (the
// plug-in's). While any does, the router hands on none of the data the
// plug-in's servers post: it keeps it, in order, so that a server with a
// receive bound holds its clients there and TCP holds the senders back.
// Each queue raises and lowers its own part; any thread.
class TSendLoadHold {
 public:
  // The source's queue is above its mark (true), or back below it or gone.
  void Set(int32_t source, bool above);
  bool Raised() const;
  // Called when the last raised part is lowered, on the thread that lowered
  // it, under the hold's lock; an empty closure clears it, and once cleared
  // no call is running and none comes.
  void SetOnRelease(std::function<void()> onRelease);

 private:
  mutable std::mutex mutex_;
  std::vector<int32_t> raised_;
  std::function<void()> onRelease_;
};

// The identifier a plug-in's server handlers post and get back in
// ProcessPostedData: a client number (0 or more) for data received from that
// client, or one of these two. For these the data is the client number
// (32-bit), the client's port (32-bit unsigned) and its address as text with
// a closing NUL.
enum TPeerEventCode : int32_t {
  pecClientConnected = -1,
  pecClientDisconnected = -2,
};

class TCustomSoftSwitch {
 public:
  // Does not call LoadSettings: each plug-in's own constructor does.
  TCustomSoftSwitch(std::string settingsFile, TTermHolder* termHolder, TContextHolder* contextHolder,
                    TAcpHolder* acpHolder);
  TCustomSoftSwitch(const TCustomSoftSwitch&) = delete;
  TCustomSoftSwitch& operator=(const TCustomSoftSwitch&) = delete;

  // Termination events (slots 0 to 15).
  virtual void ProcessTerm_create(TCustomMeltarTermination* term, bool flag);
  virtual void ProcessTerm_release(TCustomMeltarTermination* term, bool flag);
  virtual void ProcessTerm_query(TCustomMeltarTermination* term, bool flag);
  virtual void ProcessTerm_code3(TCustomMeltarTermination* term, bool flag);  // replies 3 and 4
  virtual void ProcessTerm_code5(TCustomMeltarTermination* term, bool flag);
  virtual void ProcessTerm_code7(TCustomMeltarTermination* term, bool flag);
  virtual void ProcessTerm_code8(TCustomMeltarTermination* term, bool flag);
  virtual void ProcessTerm_user2user(TCustomMeltarTermination* term, bool flag);
  virtual void ProcessTerm_activate(TCustomMeltarTermination* term, bool flag);
  virtual void ProcessTerm_initializing(TCustomMeltarTermination* term, bool flag);
  virtual void ProcessTerm_info(TCustomMeltarTermination* term, bool flag);
  virtual void ProcessTerm_abort(TCustomMeltarTermination* term, bool flag);
  virtual void ProcessTerm_proceeding(TCustomMeltarTermination* term, bool flag);
  virtual void ProcessTerm_spare(TCustomMeltarTermination* term, bool flag);  // no event reaches it
  virtual void ProcessTerm_block(TCustomMeltarTermination* term, bool flag);
  virtual void ProcessTerm_unblock(TCustomMeltarTermination* term, bool flag);

  // Context events (slots 16 to 20).
  virtual void ProcessContext_create(TMeltarContext* context, bool flag);
  virtual void ProcessContext_destroy(TMeltarContext* context, bool flag);
  virtual void ProcessContext_query(TMeltarContext* context, bool flag);
  virtual void ProcessContext_add(TMeltarContext* context, bool flag);
  virtual void ProcessContext_abort(TMeltarContext* context, bool flag);

  // Resource events (slots 21 to 30).
  virtual void ProcessResource_trunk(tMELTARAcpCNT* controller, bool flag);
  virtual void ProcessResource_link_isdn(tMELTARAcpCNT* controller, bool flag);
  virtual void ProcessResource_link_ss7(tMELTARAcpCNT* controller, bool flag);
  virtual void ProcessResource_gatekeeper(tMELTARAcpCNT* controller, bool flag);
  virtual void ProcessResource_ext_board(tMELTARAcpCNT* controller, bool flag);
  virtual void ProcessResource_state_progress(tMELTARAcpCNT* controller, bool flag);
  virtual void ProcessResource_state_end(tMELTARAcpCNT* controller, bool flag);
  virtual void ProcessResource_version(tMELTARAcpCNT* controller, bool flag);
  virtual void ProcessResource_abort(tMELTARAcpCNT* controller, bool flag);
  virtual void ProcessResource_resource_status(tMELTARAcpCNT* controller, bool flag);

  // Slot 31; the termination manager deletes the plug-in before the holders.
  virtual ~TCustomSoftSwitch();

  // Slot 32: each plug-in's own constructor calls it once; the base stores
  // the name.
  virtual void LoadSettings(const std::string& settingsFile);

  // Slots 33 and 34: an event code to its handler, through the object's own
  // slot; unmapped codes call nothing. The flag is passed on unchanged.
  virtual void DispatchContextEvent(TMeltarContext* context, TContextEventCode code, bool flag);
  virtual void DispatchResourceEvent(tMELTARAcpCNT* controller, TResourceEventCode code, bool flag);

  // Slot 35: every tick of the router's interval timer.
  virtual void ProcessTimer(int32_t periodMs);

  // Slot 36, as the other two dispatchers.
  virtual void DispatchTermEvent(TCustomMeltarTermination* term, TTermEventCode code, bool flag);

  // Slot 37: data a server of the plug-in posted (TPeerEventCode); the data
  // lives only during the call, so a plug-in copies what it keeps.
  virtual void ProcessPostedData(int32_t id, const void* data, int32_t length);

  // Slot 38: a controller link went up or down.
  virtual void ProcessControllerLink(int32_t controller, bool connected, bool allConnected);

  std::string SettingsFile;
  TTermHolder* TermHolder;        // not owned
  TContextHolder* ContextHolder;  // not owned
  TAcpHolder* AcpHolder;          // not owned
  std::string Name;               // set by the termination manager
  // Set and cleared by the termination manager on the router's behalf; a
  // post while it is empty is dropped.
  TPostToRouterSlot PostToRouter;
  // Raised by the plug-in for its servers' clients whose send queues stand
  // above their mark; the router holds the posts back meanwhile.
  TSendLoadHold SendLoad;
  // The router's ProtocolLevel, copied at start-up and on every reload.
  int32_t LogLevel = 3;
  // The TCP port the plug-in's own server takes (or is to take), from its
  // settings; -1 when it has none. The router links no controller there,
  // on the address it listens on (empty: every address).
  int32_t OwnPort = -1;
  std::string OwnAddress;
};
