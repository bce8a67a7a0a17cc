// Modem and fax nodes through the real program with the Q584 plug-in: a data
// call with the modem's authentication, its network parameters and its
// accounting, and a fax received with its progress.
#include "tests/e2e/Scenario.h"

namespace scenario {
namespace {

class ModemScenario : public Scenario {
 protected:
  void ModemNodes() {
    AddController();
    StartQ584(NodeRecord(9, 0xB096, 1) + NodeRecord(10, 0xB096, 1));
    EnterMainProgram(1, 2, "1300000000", {"000900", "000A00"});
  }
};

std::string Texts(const std::vector<std::string>& texts) {
  std::string hex;
  for (const std::string& t : texts)
    hex += ctlsim::ToHex(reinterpret_cast<const uint8_t*>(t.data()), t.size()) + "00";
  return hex;
}

TEST_F(ModemScenario, ADataCallIsAuthorisedConnectedAccountedAndReleased) {
  ModemNodes();
  port()->Send("010900");  // cmSeizure: a modem termination
  // Ready for the number, and free once the modem reports itself.
  Expect({"080900", "040900"}, {{1, {"term:{ ref outgoing:9, pdu command:create1:{ type1 modem:{ cid \"\", cdid \"\" } } }"}}});

  C(1).Do("modem out 9 auth user secret");
  Expect({"20090000" + Texts({"user", "secret"})});  // the control program is asked

  const std::string params = Texts({"10.0.0.2", "255.255.255.0", "10.0.0.1", "10.0.0.9", "1500"});
  port()->Send("20090000" + params);  // cmModemOperation connect with the network parameters
  Expect({"050900", "20090001" + params},
         {{1, {"term:{ ref outgoing:9, pdu command:activate:modem:{ remoteAddr \"10.0.0.2\", netmask \"255.255.255.0\", "
               "gateway \"10.0.0.1\", dns \"10.0.0.9\", mtu 1500 } }"}}});

  C(1).Do("modem out 9 acct 1000 2000 10 20 60");
  Expect({"20090002" + Texts({"1000", "2000", "10", "20", "60"})});

  // cmModemOperation disconnect with cause selector 1 (a shorter command has no
  // parameters at all).
  port()->Send("200900010100");
  Expect({"2009000300", "000900"}, {{1, {"term:{ ref outgoing:9, pdu command:release:57 }"}}});
}

TEST_F(ModemScenario, AFaxIsSetUpReceivedWithItsPagesAndReleased) {
  ModemNodes();
  const std::string file = "/usr/local/fileserver/0/001/234/567.fsf";
  port()->Send("200A000201" "87D61200");  // cmModemOperation fax set-up: receive, descriptor 1234567
  Expect({"200A000301" + Texts({file})});

  port()->Send("010A00");  // cmSeizure starts the fax
  Expect({"080A00", "040A00", "050A00", "200A0004000000"},
         {{1,
           {"term:{ ref outgoing:10, pdu command:create1:{ type1 modem:{ cid \"\", cdid \"\", fax NULL, execfile "
            "\"/usr/local/bin/fax\", execargs { \"-f\", \"" + file + "\", \"receive\" } } } }",
            "term:{ ref outgoing:10, pdu command:activate:modem:{ remoteAddr \"\", netmask \"\", gateway \"\", dns \"\", "
            "mtu 0 } }"}}});

  C(1).Do("modem out 10 acct 0 3 0 0 0");  // the third page received
  Expect({"200A0004030000"});

  port()->Send("030A00");  // cmDisconnect
  Expect({"200A0004030000", "200A000300", "000A00"}, {{1, {"term:{ ref outgoing:10, pdu command:release:16 }"}}});
}

}  // namespace
}  // namespace scenario
