#include "plugins/bx_router/Ubxrtptransite.h"

#include <algorithm>
#include <cctype>

#include "platform/FileUtils.h"
#include "platform/IniFile.h"
#include "platform/Strings.h"
#include "router/model/Urouterlog.h"

namespace {

constexpr const char* kLogPrefix = "BX_router: ";
constexpr const char* kRoutes = "routes";
constexpr const char* kTransits = "transits";
// A route text is at least "A.B->C.D".
constexpr size_t kShortestRoute = 8;
constexpr int32_t kLowestPort = 1;
constexpr int32_t kHighestPort = 65535;

// The ports of min..max that an RTP leg can use; first > last when none.
std::pair<int32_t, int32_t> UsablePorts(int32_t min, int32_t max) {
  return {std::max(min, kLowestPort), std::min(max, kHighestPort)};
}

// A name without a folder is taken from the executable's folder.
std::string ResolveSettingsFile(const std::string& name) {
  if (name.empty() || name.front() == '/') return name;
  return ExecutableDir() + name;
}

// The values of <prefix>1 .. <prefix><count> that the section holds, in the
// order of N. Only the keys present are read, so a count far beyond them
// costs nothing.
std::vector<std::pair<int32_t, std::string>> ReadNumberedKeys(const TIniFile& ini, const char* section,
                                                             const std::string& prefix, int32_t count) {
  std::set<int32_t> numbers;
  for (const std::string& key : ini.ReadSection(section)) {
    if (key.size() <= prefix.size() || !SameText(key.substr(0, prefix.size()), prefix)) continue;
    const std::string digits = key.substr(prefix.size());
    // N as the decimal text the numbered name is built with.
    if (digits.size() > 10 || digits[0] == '0' ||
        !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c) != 0; }))
      continue;
    const long long n = std::stoll(digits);
    if (n >= 1 && n <= count) numbers.insert(static_cast<int32_t>(n));
  }
  std::vector<std::pair<int32_t, std::string>> values;
  for (int32_t n : numbers) values.emplace_back(n, ini.ReadString(section, prefix + std::to_string(n), ""));
  return values;
}

// "<number>.<number>": the first with default 0, the second with default -1.
bool SplitPoint(const std::string& text, int32_t& controller, int32_t& group) {
  const size_t dot = text.find('.');
  if (dot == std::string::npos) return false;
  controller = StrToIntDef(text.substr(0, dot), 0);
  group = StrToIntDef(text.substr(dot + 1), -1);
  return true;
}

std::string RouteKey(int32_t controller, int32_t group) {
  return std::to_string(controller) + "." + std::to_string(group);
}

// Lowest id from 1 to last that no entry records for the controller.
int32_t AllocateId(std::set<std::pair<int32_t, int32_t>>& registry, int32_t controller, int32_t last) {
  int32_t id = 1;
  for (auto it = registry.lower_bound({controller, 1}); it != registry.end() && it->first == controller; ++it) {
    if (it->second != id) break;
    ++id;
  }
  if (id > last) return -1;
  registry.insert({controller, id});
  return id;
}

}  // namespace

// What a set-up has made so far; whatever is still here when it fails is
// handed back.
struct TRTPTransiteRouterSoftSwitch::tSetupParts {
  std::unique_ptr<TRTPTransiteElement> transit;
  bool outgoingCreated = false;
  bool incomingRtpCreated = false;
  bool outgoingRtpCreated = false;
  int32_t incomingController = 0;
  int32_t outgoingController = 0;
  int32_t incomingContextId = -1;
  int32_t outgoingContextId = -1;
};

std::string TRTPTransiteRouterSoftSwitch::DigitRelayText(uint8_t digitCode) {
  std::string text("MUVA", 4);
  text.push_back('\0');
  text.push_back(static_cast<char>(digitCode));
  return text;
}

TRTPTransiteRouterSoftSwitch::TRTPTransiteRouterSoftSwitch(const std::string& settingsFile,
                                                           TTermHolder* termHolder, TContextHolder* contextHolder,
                                                           TAcpHolder* acpHolder)
    : TCustomSoftSwitch(settingsFile, termHolder, contextHolder, acpHolder) {
  TRTPTransiteRouterSoftSwitch::LoadSettings(settingsFile);
}

TRTPTransiteRouterSoftSwitch::~TRTPTransiteRouterSoftSwitch() {
  ClearTransites();
  ClearRoutes();
}

void TRTPTransiteRouterSoftSwitch::Log(int32_t level, const std::string& text) const {
  if (level > LogLevel) return;
  PublishLog(kLogPrefix + text);
}

// ---------------------------------------------------------------- settings

void TRTPTransiteRouterSoftSwitch::LoadSettings(const std::string& settingsFile) {
  TCustomSoftSwitch::LoadSettings(settingsFile);
  addresses_.clear();
  ClearRoutes();
  const std::string fileName = ResolveSettingsFile(settingsFile);
  // Read as no file, so with the defaults.
  if (const std::string fault = IniFileFault(fileName); !fault.empty())
    Log(0, "Settings file " + fileName + " " + fault + ": the defaults apply");
  ReadRoutes(fileName);
  ReadControllerAddresses(fileName);
  const TIniFile ini(fileName);
  payload_ = static_cast<uint8_t>(ini.ReadInteger(kTransits, "Payload", 0));
  minTransitePort_ = ini.ReadInteger(kTransits, "MinTransitePort", 5000);
  maxTransitePort_ = ini.ReadInteger(kTransits, "MaxTransitePort", 6000);
  vad_ = ini.ReadInteger(kTransits, "Vad", 0) != 0;
  const std::string range = "[transits] transit ports " + std::to_string(minTransitePort_) + ".." +
                            std::to_string(maxTransitePort_);
  const auto [first, last] = UsablePorts(minTransitePort_, maxTransitePort_);
  if (minTransitePort_ > maxTransitePort_)
    Log(0, "[transits] MinTransitePort " + std::to_string(minTransitePort_) + " is above MaxTransitePort " +
               std::to_string(maxTransitePort_) + ": no call between two controllers gets a port");
  else if (first > last)
    Log(0, range + " hold no port of 1..65535: no call between two controllers gets a port");
  else if (first != minTransitePort_ || last != maxTransitePort_)
    Log(0, range + " reach outside 1..65535: calls get ports " + std::to_string(first) + ".." +
               std::to_string(last) + " only");
}

void TRTPTransiteRouterSoftSwitch::ReadRoutes(const std::string& fileName) {
  const TIniFile ini(fileName);
  const int32_t count = ini.ReadInteger(kRoutes, "routecount", 0);
  for (const auto& [n, text] : ReadNumberedKeys(ini, kRoutes, "route.", count)) {
    const std::string name = "[routes] route." + std::to_string(n) + " <" + text + ">";
    if (text.size() < kShortestRoute) {
      Log(0, name + " skipped: not of the form A.B->C.D");
      continue;
    }
    const size_t arrow = text.find("->");
    TRouteElement route;
    if (arrow == std::string::npos || !SplitPoint(text.substr(0, arrow), route.InController, route.InGroup) ||
        !SplitPoint(text.substr(arrow + 2), route.OutController, route.OutGroup)) {
      Log(0, name + " skipped: not of the form A.B->C.D");
      continue;
    }
    if (route.InController <= 0 || route.InGroup < 0 || route.OutController <= 0 || route.OutGroup < 0) {
      Log(0, name + " skipped: controllers are numbered from 1 and groups from 0");
      continue;
    }
    const std::string key = text.substr(0, arrow);
    // Stored as written; a call is looked up by its plain decimal numbers.
    if (key != RouteKey(route.InController, route.InGroup))
      Log(0, name + ": no call matches <" + key + ">; write it as <" +
                 RouteKey(route.InController, route.InGroup) + ">");
    routes_.emplace_back(key, route);
  }
}

void TRTPTransiteRouterSoftSwitch::ReadControllerAddresses(const std::string& fileName) {
  const TIniFile ini(fileName);
  const int32_t count = ini.ReadInteger(kTransits, "controllers", 0);
  for (const auto& [n, address] : ReadNumberedKeys(ini, kTransits, "controller.", count))
    if (!address.empty()) addresses_.emplace_back(n, address);
}

// ---------------------------------------------------------------- registries

const TRouteElement* TRTPTransiteRouterSoftSwitch::FindRoute(int32_t controller, int32_t group) const {
  const std::string key = RouteKey(controller, group);
  for (const auto& [routeKey, route] : routes_)
    if (routeKey == key) return &route;
  return nullptr;
}

TRTPTransiteElement* TRTPTransiteRouterSoftSwitch::FindTransiteByTerm(const TCustomMeltarTermination* term) const {
  if (term == nullptr) return nullptr;
  for (const auto& transit : transits_) {
    if (transit->IncomingTerm == term || transit->OutgoingTerm == term || transit->IncomingRtp == term ||
        transit->OutgoingRtp == term)
      return transit.get();
  }
  return nullptr;
}

int32_t TRTPTransiteRouterSoftSwitch::AllocateTermID(int32_t controller) {
  return AllocateId(termIds_, controller, MaxTermId);
}

void TRTPTransiteRouterSoftSwitch::FreeTermID(int32_t id, int32_t controller) { termIds_.erase({controller, id}); }

int32_t TRTPTransiteRouterSoftSwitch::AllocateContextID(int32_t controller) {
  return AllocateId(contextIds_, controller, MaxContextId);
}

void TRTPTransiteRouterSoftSwitch::FreeContextID(int32_t id, int32_t controller) {
  contextIds_.erase({controller, id});
}

int32_t TRTPTransiteRouterSoftSwitch::AllocateTransitePort() {
  const auto [first, last] = UsablePorts(minTransitePort_, maxTransitePort_);
  for (int32_t port = first; port <= last; ++port) {
    if (ports_.count(port) != 0) continue;
    ports_.insert(port);
    return port;
  }
  return -1;
}

void TRTPTransiteRouterSoftSwitch::FreeTransitePort(int32_t port) { ports_.erase(port); }

std::string TRTPTransiteRouterSoftSwitch::GetControllerAddress(int32_t controller) const {
  for (const auto& [n, address] : addresses_)
    if (n == controller) return address;
  return "";
}

void TRTPTransiteRouterSoftSwitch::RegisterTransite(std::unique_ptr<TRTPTransiteElement> transit) {
  TRTPTransiteElement& t = *transit;
  transits_.push_back(std::move(transit));
  for (TCustomMeltarTermination* term :
       {static_cast<TCustomMeltarTermination*>(t.OutgoingTerm), static_cast<TCustomMeltarTermination*>(t.IncomingRtp),
        static_cast<TCustomMeltarTermination*>(t.OutgoingRtp)}) {
    if (term != nullptr) TermHolder->SetOutgoingTerm(term->Controller, term->Id, term);
  }
  for (TMeltarContext** context : {&t.OutgoingContext, &t.IncomingContext}) {
    if (*context == nullptr) continue;
    if (!ContextHolder->Add((*context)->Controller, (*context)->ContextId, *context)) {
      // Not ours to keep: the holder already has a context under that id.
      Log(0, "context " + std::to_string((*context)->ContextId) + " on controller " +
                 std::to_string((*context)->Controller) + " is held already");
      delete *context;
      *context = nullptr;
    }
  }
}

std::unique_ptr<TRTPTransiteElement> TRTPTransiteRouterSoftSwitch::UnregisterTransite(TRTPTransiteElement* transit) {
  for (auto it = transits_.begin(); it != transits_.end(); ++it) {
    if (it->get() != transit) continue;
    std::unique_ptr<TRTPTransiteElement> record = std::move(*it);
    transits_.erase(it);
    return record;
  }
  return nullptr;
}

void TRTPTransiteRouterSoftSwitch::ClearTransites() {
  transits_.clear();
  ports_.clear();
  termIds_.clear();
  contextIds_.clear();
}

void TRTPTransiteRouterSoftSwitch::ClearRoutes() { routes_.clear(); }

// ---------------------------------------------------------------- calls

void TRTPTransiteRouterSoftSwitch::FillLeg(TRTPMeltarTermination& leg, const std::string& destAddress,
                                           const std::string& sourceAddress, int32_t port) const {
  leg.DestAddress = destAddress;
  leg.DestPort = port;
  leg.SourceAddress = sourceAddress;
  leg.SourcePort = port;
  leg.DestName.clear();
  leg.PacketFactor = 0;
  leg.Payload = payload_;
  leg.Vad = vad_ ? 1 : 0;
  leg.MediaStream = streamBoth;
}

void TRTPTransiteRouterSoftSwitch::ProcessTerm_initializing(TCustomMeltarTermination* term, bool flag) {
  if (!flag || term == nullptr || FindTransiteByTerm(term) != nullptr) return;
  // Only a signalling termination has a group.
  auto* incoming = dynamic_cast<TSignallingMeltarTermination*>(term);
  if (incoming == nullptr) return;
  const TRouteElement* route = FindRoute(incoming->Controller, incoming->Group);
  if (route == nullptr) return;
  const int32_t a = route->InController;
  const int32_t c = route->OutController;
  const std::string call = "call on " + RouteKey(incoming->Controller, incoming->Group) + " (incoming " +
                           std::to_string(incoming->Id) + ")";

  tSetupParts parts;
  parts.incomingController = a;
  parts.outgoingController = c;
  parts.transit = std::make_unique<TRTPTransiteElement>();
  TRTPTransiteElement& transit = *parts.transit;
  transit.IncomingTerm = incoming;

  const int32_t outId = AllocateTermID(c);
  if (outId < 0) {
    Log(1, call + " not routed: no free termination id on controller " + std::to_string(c));
    return AbandonSetup(parts);
  }
  auto* outgoing = new TSignallingMeltarTermination(outId, c, refOutgoing);
  transit.OutgoingTerm = outgoing;
  outgoing->Group = route->OutGroup;
  outgoing->CallerNumber = incoming->CallerNumber;
  outgoing->CalledNumber = incoming->CalledNumber;
  outgoing->CallerCategory = incoming->CallerCategory;
  outgoing->CalledCategory = incoming->CalledCategory;
  outgoing->TxMedium = incoming->TxMedium;
  outgoing->ExtendedPresent = 0;
  outgoing->Kind = termKindSignalling;
  outgoing->MediaStream = streamBoth;
  incoming->MediaStream = streamBoth;
  incoming->DtmfDetect = 1;
  outgoing->DtmfDetect = 1;

  if (a != c) {
    const int32_t legInId = AllocateTermID(a);
    if (legInId < 0) {
      Log(1, call + " not routed: no free termination id on controller " + std::to_string(a));
      return AbandonSetup(parts);
    }
    transit.IncomingRtp = new TRTPMeltarTermination(legInId, a, refOutgoing);
    transit.Port = AllocateTransitePort();
    const std::string addressA = GetControllerAddress(a);
    const std::string addressC = GetControllerAddress(c);
    if (transit.Port < 0) {
      Log(1, call + " not routed: no transit port is free");
      return AbandonSetup(parts);
    }
    if (addressA.empty() || addressC.empty()) {
      Log(1, call + " not routed: no [transits] address for controller " + std::to_string(addressA.empty() ? a : c));
      return AbandonSetup(parts);
    }
    FillLeg(*transit.IncomingRtp, addressC, addressA, transit.Port);
    const int32_t legOutId = AllocateTermID(c);
    if (legOutId < 0) {
      Log(1, call + " not routed: no free termination id on controller " + std::to_string(c));
      return AbandonSetup(parts);
    }
    transit.OutgoingRtp = new TRTPMeltarTermination(legOutId, c, refOutgoing);
    FillLeg(*transit.OutgoingRtp, addressA, addressC, transit.Port);
  }

  bool sent = false;
  outgoing->RequestCreate(sent);
  parts.outgoingCreated = sent;
  if (sent && transit.IncomingRtp != nullptr) {
    transit.IncomingRtp->RequestCreate(sent);
    parts.incomingRtpCreated = sent;
  }
  if (sent && transit.OutgoingRtp != nullptr) {
    transit.OutgoingRtp->RequestCreate(sent);
    parts.outgoingRtpCreated = sent;
  }
  if (!sent) {
    Log(1, call + " not routed: a create did not go out");
    return AbandonSetup(parts);
  }

  // Both ids first, so that no context is made when the second has none.
  parts.incomingContextId = AllocateContextID(a);
  if (a != c && parts.incomingContextId >= 0) parts.outgoingContextId = AllocateContextID(c);
  if (parts.incomingContextId < 0 || (a != c && parts.outgoingContextId < 0)) {
    Log(1, call + " not routed: no free context id");
    return AbandonSetup(parts);
  }
  // What the context creates give does not stop the transit.
  if (a != c) {
    transit.IncomingContext = new TMeltarContext(parts.incomingContextId, a);
    transit.IncomingContext->AddTermination(incoming);
    transit.IncomingContext->AddTermination(transit.IncomingRtp);
    transit.IncomingContext->RequestCreate(sent);
    transit.OutgoingContext = new TMeltarContext(parts.outgoingContextId, c);
    transit.OutgoingContext->AddTermination(outgoing);
    transit.OutgoingContext->AddTermination(transit.OutgoingRtp);
    transit.OutgoingContext->RequestCreate(sent);
  } else {
    transit.IncomingContext = new TMeltarContext(parts.incomingContextId, a);
    transit.IncomingContext->AddTermination(incoming);
    transit.IncomingContext->AddTermination(outgoing);
    transit.IncomingContext->RequestCreate(sent);
  }
  RegisterTransite(std::move(parts.transit));
}

void TRTPTransiteRouterSoftSwitch::AbandonSetup(tSetupParts& parts) {
  // The incoming call is left as it came; what was made for it goes back:
  // a termination whose create went out is released, every id and the port
  // are freed, and the objects that never reached a holder are deleted.
  TRTPTransiteElement& transit = *parts.transit;
  const std::pair<TCustomMeltarTermination*, bool> made[] = {
      {transit.OutgoingTerm, parts.outgoingCreated},
      {transit.IncomingRtp, parts.incomingRtpCreated},
      {transit.OutgoingRtp, parts.outgoingRtpCreated},
  };
  for (const auto& [term, created] : made) {
    if (term == nullptr) continue;
    if (created) {
      term->ReleaseCause = TransitReleaseCause;
      bool sent = false;
      term->RequestRelease(sent);
    }
    FreeTermID(term->Id, term->Controller);
    delete term;
  }
  if (transit.Port >= 0) FreeTransitePort(transit.Port);
  if (parts.incomingContextId >= 0) FreeContextID(parts.incomingContextId, parts.incomingController);
  if (parts.outgoingContextId >= 0) FreeContextID(parts.outgoingContextId, parts.outgoingController);
  parts.transit.reset();
}

void TRTPTransiteRouterSoftSwitch::ProcessTerm_info(TCustomMeltarTermination* term, bool flag) {
  if (!flag) return;
  TRTPTransiteElement* transit = FindTransiteByTerm(term);
  if (transit == nullptr || transit->OutgoingTerm != term) return;
  transit->IncomingTerm->DtmfDetect = 1;
  bool sent = false;
  transit->IncomingTerm->RequestActivate(activateEmpty, sent);
}

void TRTPTransiteRouterSoftSwitch::ReleaseHeld(TCustomMeltarTermination* term, bool incoming) {
  if (term == nullptr) return;
  term->ReleaseCause = TransitReleaseCause;
  bool sent = false;
  term->RequestRelease(sent);
  const int32_t controller = term->Controller;
  const int32_t id = term->Id;
  TCustomMeltarTermination* held =
      incoming ? TermHolder->GetIncomingTerm(controller, id) : TermHolder->GetOutgoingTerm(controller, id);
  if (held != term) {
    // Emptying the entry would delete another termination.
    Log(0, "termination " + std::to_string(id) + " on controller " + std::to_string(controller) +
               " is not held where it belongs; left in place");
    return;
  }
  if (incoming)
    TermHolder->SetIncomingTerm(controller, id, nullptr);
  else
    TermHolder->SetOutgoingTerm(controller, id, nullptr);
}

void TRTPTransiteRouterSoftSwitch::ProcessTerm_abort(TCustomMeltarTermination* term, bool flag) {
  if (!flag) return;
  TRTPTransiteElement* found = FindTransiteByTerm(term);
  if (found == nullptr || (found->IncomingTerm != term && found->OutgoingTerm != term)) return;
  TRTPTransiteElement& t = *found;
  FreeTermID(t.OutgoingTerm->Id, t.OutgoingTerm->Controller);
  for (const TMeltarContext* context : {t.IncomingContext, t.OutgoingContext})
    if (context != nullptr) FreeContextID(context->ContextId, context->Controller);
  if (t.IncomingRtp != nullptr) {
    if (t.Port >= 0) FreeTransitePort(t.Port);
    FreeTermID(t.IncomingRtp->Id, t.IncomingRtp->Controller);
  }
  if (t.OutgoingRtp != nullptr) FreeTermID(t.OutgoingRtp->Id, t.OutgoingRtp->Controller);

  // The record stays alive until the end: the holders delete what it names.
  const std::unique_ptr<TRTPTransiteElement> record = UnregisterTransite(found);
  ReleaseHeld(t.IncomingTerm, true);
  ReleaseHeld(t.OutgoingTerm, false);
  ReleaseHeld(t.IncomingRtp, false);
  ReleaseHeld(t.OutgoingRtp, false);
  for (TMeltarContext* context : {t.IncomingContext, t.OutgoingContext}) {
    if (context == nullptr) continue;
    bool sent = false;
    context->RequestDestroy(sent);
    ContextHolder->Remove(context->Controller, context->ContextId);
  }
}

void TRTPTransiteRouterSoftSwitch::ProcessTerm_proceeding(TCustomMeltarTermination* term, bool flag) {
  if (flag) return;  // only DTMF digits are relayed
  TRTPTransiteElement* transit = FindTransiteByTerm(term);
  if (transit == nullptr) return;
  TSignallingMeltarTermination* from = nullptr;
  TSignallingMeltarTermination* to = nullptr;
  if (term == transit->IncomingTerm) {
    from = transit->IncomingTerm;
    to = transit->OutgoingTerm;
  } else if (term == transit->OutgoingTerm) {
    from = transit->OutgoingTerm;
    to = transit->IncomingTerm;
  } else {
    return;  // a digit of an RTP leg
  }
  to->User2UserText = DigitRelayText(from->DigitCode);
  bool sent = false;
  to->RequestUser2User(sent);
}
