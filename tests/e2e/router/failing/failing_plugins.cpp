// The program's plug-in registry for the tests of failing plug-ins: linked
// into the program in place of the real one, as no real input makes a real
// plug-in throw.
//   "BX_router"       its constructor throws an exception of the family
//   "MUVA_SoftSwitch" its constructor throws one from outside the family
//   "Q584_SoftSwitch" a link event and a trunk report make it throw
#include <stdexcept>

#include "platform/Exception.h"
#include "plugins/Uplugins.h"
#include "router/Ucustomsoftswitch.h"
#include "router/Upluginfactory.h"

namespace {

// Family: the exception is one of the family, else a standard one.
template <bool Family>
class TFailingConstruction : public TCustomSoftSwitch {
 public:
  TFailingConstruction(const std::string& setupFile, TTermHolder* terms, TContextHolder* contexts, TAcpHolder* acps)
      : TCustomSoftSwitch(setupFile, terms, contexts, acps) {
    LoadSettings(setupFile);
    if constexpr (Family) THROW_EXC(EInOutError, "transit settings cannot be read");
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

bool RegisterPlugIns() {
  const bool bx = RegisterPlugIn("BX_router", CreateSoftSwitch<TFailingConstruction<true>>);
  const bool muva = RegisterPlugIn("MUVA_SoftSwitch", CreateSoftSwitch<TFailingConstruction<false>>);
  const bool q584 = RegisterPlugIn("Q584_SoftSwitch", CreateSoftSwitch<TFailingHandlers>);
  return bx && muva && q584;
}
