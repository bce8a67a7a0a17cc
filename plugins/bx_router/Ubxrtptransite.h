#pragma once
// The BX transit router plug-in ("BX_router"): every call that arrives on a
// configured trunk group is joined with a new call on its target group. On
// one controller a single media context holds both signalling terminations;
// across two controllers each side gets an RTP leg, the two legs send to each
// other on one port of the configured range, and each controller gets a
// context with its signalling termination and its leg. While the call lasts
// DTMF digits of either side go to the other as user-to-user data, and the
// incoming side is activated when the outgoing side reports information; a
// normal abort of either side tears the whole transit down.
//
// Settings file (the router's SetupFile; only read, once):
//   [routes]   routecount, route.1 .. route.<routecount>: A.B->C.D, calls on
//              controller A, group B go to controller C, group D
//   [transits] controllers, controller.1 .. controller.<controllers>: the RTP
//              address of controller N; Payload (0), MinTransitePort (5000),
//              MaxTransitePort (6000, inclusive; only ports of 1..65535 are
//              handed out), Vad (0)
//
// Router thread only: no lock, no thread, no server.
#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "router/Ucustomsoftswitch.h"

// One static route.
struct TRouteElement {
  int32_t InController = 0;
  int32_t InGroup = -1;
  int32_t OutController = 0;
  int32_t OutGroup = -1;
};

// One live transit. It refers to its terminations and contexts; once the
// transit is registered the holders own them.
class TRTPTransiteElement {
 public:
  TRTPTransiteElement() = default;
  TRTPTransiteElement(const TRTPTransiteElement&) = delete;
  TRTPTransiteElement& operator=(const TRTPTransiteElement&) = delete;
  // Frees the record only.
  virtual ~TRTPTransiteElement() = default;

  TSignallingMeltarTermination* IncomingTerm = nullptr;  // the call that arrived
  TSignallingMeltarTermination* OutgoingTerm = nullptr;  // the call towards the target group
  TRTPMeltarTermination* IncomingRtp = nullptr;          // leg on the incoming controller
  TRTPMeltarTermination* OutgoingRtp = nullptr;          // leg on the outgoing controller
  TMeltarContext* IncomingContext = nullptr;  // the only one when both sides share a controller
  TMeltarContext* OutgoingContext = nullptr;
  // The transit port both legs send to; -1 on one controller. Kept here
  // because a state report may overwrite the legs' own host fields.
  int32_t Port = -1;
};

class TRTPTransiteRouterSoftSwitch : public TCustomSoftSwitch {
 public:
  static constexpr const char* ServiceName = "BX_router";
  static constexpr int32_t MaxTermId = 4095;     // TermReference without 0
  static constexpr int32_t MaxContextId = 2047;  // ContextRef without 0
  static constexpr int32_t TransitReleaseCause = 16;
  // "MUVA", NUL, digit code.
  static std::string DigitRelayText(uint8_t digitCode);

  // Reads its settings file.
  TRTPTransiteRouterSoftSwitch(const std::string& settingsFile, TTermHolder* termHolder,
                               TContextHolder* contextHolder, TAcpHolder* acpHolder);
  // Deletes the transit records, not their terminations and contexts: the
  // holders own those and go after the plug-in.
  ~TRTPTransiteRouterSoftSwitch() override;

  void LoadSettings(const std::string& settingsFile) override;

  // A new call: set up its transit when its group is routed.
  void ProcessTerm_initializing(TCustomMeltarTermination* term, bool flag) override;
  // Information from the far side activates the incoming side.
  void ProcessTerm_info(TCustomMeltarTermination* term, bool flag) override;
  // A normal abort of either signalling side tears the transit down.
  void ProcessTerm_abort(TCustomMeltarTermination* term, bool flag) override;
  // DTMF digits go to the other side as user-to-user data.
  void ProcessTerm_proceeding(TCustomMeltarTermination* term, bool flag) override;

  // The first route stored under "<controller>.<group>", or null.
  const TRouteElement* FindRoute(int32_t controller, int32_t group) const;
  // The first transit holding term as either side or either leg, or null.
  TRTPTransiteElement* FindTransiteByTerm(const TCustomMeltarTermination* term) const;
  // The lowest free id (1..4095 for terminations, 1..2047 for contexts) on
  // that controller, now taken; -1 when none is free.
  int32_t AllocateTermID(int32_t controller);
  void FreeTermID(int32_t id, int32_t controller);
  int32_t AllocateContextID(int32_t controller);
  void FreeContextID(int32_t id, int32_t controller);
  // The first free port from MinTransitePort to MaxTransitePort that an RTP
  // leg can use (1..65535), now taken; -1 when there is none.
  int32_t AllocateTransitePort();
  void FreeTransitePort(int32_t port);
  // The RTP address configured for the controller, or empty.
  std::string GetControllerAddress(int32_t controller) const;
  // Appends the transit and hands its terminations and contexts to the
  // holders.
  void RegisterTransite(std::unique_ptr<TRTPTransiteElement> transit);
  // Takes the transit out of the list; the caller gets the record.
  std::unique_ptr<TRTPTransiteElement> UnregisterTransite(TRTPTransiteElement* transit);
  // Deletes every transit record and empties the three registries.
  void ClearTransites();
  void ClearRoutes();

  // What the settings gave and what is live, for the operator and the tests.
  const std::vector<std::pair<std::string, TRouteElement>>& Routes() const { return routes_; }
  const std::vector<std::unique_ptr<TRTPTransiteElement>>& Transites() const { return transits_; }
  size_t TermIdsInUse() const { return termIds_.size(); }
  size_t ContextIdsInUse() const { return contextIds_.size(); }
  size_t PortsInUse() const { return ports_.size(); }
  uint8_t Payload() const { return payload_; }
  int32_t MinTransitePort() const { return minTransitePort_; }
  int32_t MaxTransitePort() const { return maxTransitePort_; }
  bool Vad() const { return vad_; }

 private:
  // What a set-up made before it failed.
  struct tSetupParts;
  void FillLeg(TRTPMeltarTermination& leg, const std::string& destAddress, const std::string& sourceAddress,
               int32_t port) const;
  void AbandonSetup(tSetupParts& parts);
  // Releases the termination and empties its holder entry (which deletes
  // it), when the holder holds exactly this object there.
  void ReleaseHeld(TCustomMeltarTermination* term, bool incoming);
  void ReadRoutes(const std::string& fileName);
  void ReadControllerAddresses(const std::string& fileName);
  void Log(int32_t level, const std::string& text) const;

  std::vector<std::unique_ptr<TRTPTransiteElement>> transits_;
  std::set<int32_t> ports_;
  std::set<std::pair<int32_t, int32_t>> termIds_;     // (controller, id)
  std::set<std::pair<int32_t, int32_t>> contextIds_;  // (controller, id)
  std::vector<std::pair<int32_t, std::string>> addresses_;
  std::vector<std::pair<std::string, TRouteElement>> routes_;  // in file order
  uint8_t payload_ = 0;
  int32_t maxTransitePort_ = 6000;
  int32_t minTransitePort_ = 5000;
  bool vad_ = false;
};
