// The program's plug-in registry for the tests of failing plug-ins: linked
// into the program in place of the real one, as no real input makes a real
// plug-in throw.
//   "BX_router"       its constructor throws an exception of the family
//   "MUVA_SoftSwitch" its constructor throws one from outside the family
//   "Q584_SoftSwitch" a link event and a trunk report make it throw
#include <stdexcept>

#include "platform/Exception.h"
#include "plugins/Uplugins.h"
#include "router/Uroutmanage.h"

namespace {

class TFailingConstruction : public TCustomSoftSwitch {
 public:
  TFailingConstruction(const std::string& setupFile, TTermHolder* terms, TContextHolder* contexts, TAcpHolder* acps,
                       bool family)
      : TCustomSoftSwitch(setupFile, terms, contexts, acps) {
    LoadSettings(setupFile);
    if (family) THROW_EXC(EInOutError, "transit settings cannot be read");
    throw std::runtime_error("no control server");
  }
};

class TFailingHandlers : public TCustomSoftSwitch {
 public:
  using TCustomSoftSwitch::TCustomSoftSwitch;
  void ProcessControllerLink(int32_t, bool connected, bool) override {
    if (connected) THROW_EXC(EListError, "link table full");
  }
  void ProcessResource_trunk(tMELTARAcpCNT*, bool) override { throw std::out_of_range("trunk beyond the table"); }
};

}  // namespace

void RegisterPlugIns() {
  TMeltarTerminationManager::SetPlugInFactory(
      "BX_router", [](const std::string& file, TTermHolder* t, TContextHolder* c, TAcpHolder* a) -> TCustomSoftSwitch* {
        return new TFailingConstruction(file, t, c, a, true);
      });
  TMeltarTerminationManager::SetPlugInFactory(
      "MUVA_SoftSwitch",
      [](const std::string& file, TTermHolder* t, TContextHolder* c, TAcpHolder* a) -> TCustomSoftSwitch* {
        return new TFailingConstruction(file, t, c, a, false);
      });
  TMeltarTerminationManager::SetPlugInFactory(
      "Q584_SoftSwitch",
      [](const std::string& file, TTermHolder* t, TContextHolder* c, TAcpHolder* a) -> TCustomSoftSwitch* {
        return new TFailingHandlers(file, t, c, a);
      });
}
