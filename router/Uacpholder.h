#pragma once
// Controller objects: one per configured controller, numbered from 1, each
// asking the router for what it needs through the unit's request sender. So
// far they hold what the version poll needs: the request and the last version
// answer.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class tMELTARAcpCNT;

// Controller requests, as the router's sender understands them.
enum TAcpRequestCode : int32_t {
  acpReqVersion = 0,
  acpReqStateFirst = 1,
  acpReqStateNext = 2,
  acpReqResourceStatus = 3,
  acpReqResourceBlock = 4,
};

// The request sender of this unit: (controller object, request code, out
// sent). Installed by the router thread while it runs; empty otherwise.
using TModelRequestProc = std::function<void(tMELTARAcpCNT* controller, int32_t code, bool& sent)>;
extern TModelRequestProc AcpRequestSender;

// Code of an event raised through the event notifier, always with the flag
// true.
enum TResourceEventCode : uint8_t {
  recTrunk = 0,
  recLinkIsdn = 1,
  recLinkSs7 = 2,
  recGatekeeper = 3,
  recEndpoint = 4,
  recExtBoard = 5,
  recStateProgress = 6,
  recStateEnd = 7,
  recVersion = 8,
  recAbort = 9,
  recMediaGroups = 10,
  recGroupAssociation = 11,
  recBoard = 12,
  recResourceStatus = 13,
};

// The event notifier: (controller object, event code, flag). The termination
// manager installs it; empty, no event is raised.
using TResourceEventProc = std::function<void(tMELTARAcpCNT* controller, TResourceEventCode code, bool flag)>;
extern TResourceEventProc ResourceEventNotifier;

class tMELTARAcpCNT {
 public:
  explicit tMELTARAcpCNT(int32_t number) : Number(number) {}
  virtual ~tMELTARAcpCNT() = default;

  // Asks the router for the controller's version; sent stays false unless the
  // sender says otherwise.
  void RequestVersion(bool& sent);
  // Keeps a version answer; the texts are the coder's, their marker first.
  void SetVersion(int32_t revision, const char* version, const char* date);

  const int32_t Number;
  int32_t Revision = 0;
  std::string Version;
  std::string VersionDate;

 private:
  void Request(int32_t code, bool& sent);
};

class TAcpHolder {
 public:
  // Controller objects 1..count; a count below 1 gives none.
  explicit TAcpHolder(int32_t count);
  ~TAcpHolder();
  TAcpHolder(const TAcpHolder&) = delete;
  TAcpHolder& operator=(const TAcpHolder&) = delete;

  int32_t GetCount() const { return static_cast<int32_t>(controllers_.size()); }
  // Null for a number outside 1..count.
  tMELTARAcpCNT* GetController(int32_t number) const;

 private:
  std::vector<tMELTARAcpCNT*> controllers_;
};
