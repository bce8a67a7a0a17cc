#include "plugins/Uplugins.h"

#include <cstddef>
#include <iterator>
#include <string_view>

#include "plugins/bx_router/Ubxrtptransite.h"
#include "plugins/muva/Umuvanewprot.h"
#include "plugins/q584/Utoq584.h"
#include "router/Upluginfactory.h"

namespace {
struct TPlugInEntry {
  const char* Name;
  TSoftSwitchFactory Create;
};

constexpr TPlugInEntry kPlugIns[] = {
    {TMUVANewProtSoftSwitch::ServiceName, CreateSoftSwitch<TMUVANewProtSoftSwitch>},
    {TQ584SoftSwitch::ServiceName, CreateSoftSwitch<TQ584SoftSwitch>},
    {TRTPTransiteRouterSoftSwitch::ServiceName, CreateSoftSwitch<TRTPTransiteRouterSoftSwitch>},
};

constexpr bool NamesDiffer() {
  for (size_t i = 0; i < std::size(kPlugIns); ++i) {
    for (size_t j = i + 1; j < std::size(kPlugIns); ++j) {
      if (std::string_view(kPlugIns[i].Name) == kPlugIns[j].Name) return false;
    }
  }
  return true;
}
// So that the program's one call is never refused.
static_assert(NamesDiffer(), "two plug-ins under one service name");
}  // namespace

bool RegisterPlugIns() {
  bool all = true;
  for (const TPlugInEntry& p : kPlugIns) all = RegisterPlugIn(p.Name, p.Create) && all;
  return all;
}
