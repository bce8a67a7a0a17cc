// The plug-ins of this build under their service names, as the program
// registers them.
#include <gtest/gtest.h>

#include "plugins/Uplugins.h"
#include "plugins/bx_router/Ubxrtptransite.h"
#include "plugins/muva/Umuvanewprot.h"
#include "plugins/q584/Utoq584.h"
#include "router/Upluginfactory.h"

TEST(PlugInRegistry, EachServiceNameFindsTheFactoryOfItsPlugInExactly) {
  ASSERT_TRUE(RegisterPlugIns());
  // A second call is refused and leaves the names as they are.
  EXPECT_FALSE(RegisterPlugIns());
  struct {
    const char* Name;
    TSoftSwitchFactory Expected;  // null: the name chooses no plug-in
  } const cases[] = {
      {"BX_router", CreateSoftSwitch<TRTPTransiteRouterSoftSwitch>},
      {"MUVA_SoftSwitch", CreateSoftSwitch<TMUVANewProtSoftSwitch>},
      {"Q584_SoftSwitch", CreateSoftSwitch<TQ584SoftSwitch>},
      {"q584_softswitch", nullptr},
      {"Q584_SoftSwitch ", nullptr},
      {"NO_PlugIn", nullptr},
      {"", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    EXPECT_EQ(FindPlugIn(c.Name), c.Expected);
  }
}
