// The real program with [router] Service=BX_router against two simulated
// controllers: a call arriving on a routed trunk group of controller 1 is
// carried to controller 2 with an RTP leg on each side, its digits are
// relayed, and its abort tears both sides down.
#include <gtest/gtest.h>

#include <cstdio>

#include "tests/common/ProgramRun.h"
#include "tests/common/InboundMessages.h"
#include "tests/common/NetTestUtil.h"

using e2e::ProgramRun;
using namespace inbound;

namespace {

// Indices that CommandsIn matches to pick out commands and Dtmf sets to build a signal. Values
// repeat because each one counts within its own choice: 0 is a create among the termination
// commands and also the command alternative of a media PDU, so a constant means something only
// against the index it belongs to.
enum : int32_t {
  kCommandCreate = 0,
  kCommandRelease = 1,
  kCommandUser2User = 4,
  kMediaCommand = 0,
  kMediaCreate = 0,
  kMediaDestroy = 1,
  kProceedingSignalling = 0,
  kProceedingDtmf = 1,
};

// Takes two hex digits per byte, so "4D55" gives 0x4D, 0x55. An odd last digit is ignored, and
// std::stoi throws when a pair does not start with a hex digit.
Bytes BytesOf(const std::string& hex) {
  Bytes bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return bytes;
}

// A text of the coder without its marker.
std::string Plain(Charstring text) { return text != nullptr && text[0] != '\0' ? std::string(text + 1) : ""; }

// The direction is part of the name because the same number can occur on both sides: "in 1" and
// "out 1" are different references.
std::string RefText(const TermReference& ref) {
  return ref.index == kRefIncoming ? "in " + std::to_string(ref.incoming) : "out " + std::to_string(ref.outgoing);
}

// One DTMF digit proceeding.
Bytes Dtmf(bool incoming, int32_t id, const std::string& digit) {
  Message m = TermEnvelope(0, incoming, id, kControlSignal);
  TermSignal& s = m.body.term.pdu.signal1;
  // Each index set here selects the member filled below it, from the proceeding signal down to the
  // digit, so index and member have to be changed together.
  s.index = kSignalProceeding;
  s.proceeding.index = kProceedingSignalling;
  s.proceeding.signalling.index = kProceedingDtmf;
  s.proceeding.signalling.dtmf.description.index = 0;
  s.proceeding.signalling.dtmf.description.dtmfDigit.digit = Text(digit);
  return Encode(m);
}

// The termination and media commands among the packets, one short line each.
std::vector<std::string> CommandsIn(const std::vector<std::string>& received) {
  std::vector<std::string> lines;
  Message m{};
  for (const std::string& hex : received) {
    // Version commands are polls whose number depends on how long the run lasts. Leaving them out
    // lets the result be compared with a fixed list. Packets that do not decode are left out as
    // well.
    if (e2e::Simulator::IsVersionCommand(hex) || Decode(BytesOf(hex), m) != 0) continue;
    if (m.body.index == kBodyTerm && m.body.term.pdu.index == kControlCommand) {
      const TermCommand& c = m.body.term.pdu.command;
      const std::string ref = RefText(m.body.term.ref);
      if (c.index == kCommandCreate) {
        const TermParams& p = c.create1;
        if (p.type1.index == kTypeSignalling)
          lines.push_back("create " + ref + " signalling group " + std::to_string(p.type1.signalling.group) +
                          " caller " + Plain(p.type1.signalling.callerNumber));
        else if (p.type1.index == kTypeRtp)
          lines.push_back("create " + ref + " rtp to " + Plain(p.type1.rtp.dhost.iaddr) + ":" +
                          std::to_string(p.type1.rtp.dhost.port) + " from " + Plain(p.type1.rtp.shost.iaddr) + ":" +
                          std::to_string(p.type1.rtp.shost.port));
        else
          lines.push_back("create " + ref + " kind " + std::to_string(p.type1.index));
      } else if (c.index == kCommandRelease) {
        lines.push_back("release " + ref + " cause " + std::to_string(c.release));
      } else if (c.index == kCommandUser2User) {
        lines.push_back("user2user " + ref + " " +
                        HexOf(Bytes(c.user2user.data, c.user2user.data + c.user2user.length)));
      }
    } else if (m.body.index == kBodyMedia && m.body.media.pdu.index == kMediaCommand) {
      const MediaCommand& c = m.body.media.pdu.command;
      const std::string ctx = "context " + std::to_string(m.body.media.ref);
      if (c.index == kMediaCreate) {
        std::string members;
        // Members are listed in the order they hold in the packet, so the expected lines also pin
        // that order.
        for (const SequenceOfNode* node = c.create1.head; node != nullptr; node = node->next)
          members += " [" + RefText(static_cast<const ContextUnit*>(SequenceOfNodeValue(node))->ref) + "]";
        lines.push_back("create " + ctx + members);
      } else if (c.index == kMediaDestroy) {
        lines.push_back("destroy " + ctx);
      }
    }
  }
  // The lines hold copies of all texts, so none of them refers to the message once it is freed.
  Message_Free(&m);
  return lines;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) lines.push_back(line);
  return lines;
}

TEST(BxRouterE2E, CallOnARoutedTrunkGroupCrossesToTheOtherController) {
  ProgramRun run;
  // Controller 1 comes up only once controller 2 is connected, so that its
  // script runs while both links are up: incoming 7 reports a trunk call on
  // group 3, sends "#" once the transit is up, then hangs up.
  const uint16_t port1 = nettest::FreePort();
  auto& sim2 = run.AddSimulator();
  std::string settings =
      ProgramRun::Settings(4, {"0.0.0.0:0,127.0.0.1:" + std::to_string(port1), sim2.ControlSet()});
  // The counts 23 and 25 are the lengths of the texts being replaced and must change with them. If
  // the default settings stop containing either text, find returns npos and replace throws.
  settings.replace(settings.find("Service=Q584_SoftSwitch"), 23, "Service=BX_router");
  settings.replace(settings.find("SetupFile=Q584Params.conf"), 25, "SetupFile=BXParams.conf");
  run.WriteSettings(settings);
  // The route 1.3->2.4 sends group 3 of controller 1 to group 4 of controller 2, and the transit
  // addresses and lowest port reappear in the expected RTP lines.
  e2e::WriteFile(run.Bin() / "BXParams.conf",
                 "[routes]\nroutecount=1\nroute.1=1.3->2.4\n"
                 "[transits]\ncontrollers=2\ncontroller.1=127.0.0.11\ncontroller.2=127.0.0.12\n"
                 "MinTransitePort=7000\nMaxTransitePort=7100\n");
  run.Start();
  ASSERT_TRUE(run.WaitLog("Plugin <BX_router> loaded...")) << run.Log();
  ASSERT_TRUE(run.WaitLog("Connected to Hardware controller #2: <")) << run.Log();

  const e2e::fs::path folder = run.Bin().parent_path() / "sim";
  const std::string script1 = "sleep 300\n" + HexOf(Initializing(true, 7, Reported::Trunk)) + "\nsleep 500\n" +
                              HexOf(Dtmf(true, 7, "#")) + "\nsleep 300\n" + HexOf(Abort(true, 7, 0, 16)) + "\n";
  e2e::WriteFile(folder / "ctl1.script", script1);
  const e2e::fs::path out1 = folder / "ctl1.out";
  const e2e::fs::path record1 = folder / "ctl1.rec";
  // Started by hand on the port already written in the settings, as its launch has to wait until
  // controller 2 is connected.
  e2e::Child sim1({(run.Bin() / "ctlsim").string(), "--port", std::to_string(port1), "--record", record1.string(),
                   "--script", (folder / "ctl1.script").string()},
                  folder, out1, "");
  // This simulator is not one of run's, so its packets are read from its record file, afresh on
  // each call so that the wait below sees new ones.
  auto received1 = [&] { return Lines(e2e::ReadFile(record1)); };
  ASSERT_TRUE(e2e::WaitUntil([&] { return e2e::ReadFile(out1).find("script done") != std::string::npos; }))
      << e2e::ReadFile(out1);
  // The 7 and 5 are the lengths of the expected lists below. The program is stopped only after
  // both teardowns have been recorded; stopping earlier could cut off the last releases.
  ASSERT_TRUE(e2e::WaitUntil([&] { return CommandsIn(sim2.Received()).size() >= 7; })) << run.Log();
  ASSERT_TRUE(e2e::WaitUntil([&] { return CommandsIn(received1()).size() >= 5; })) << run.Log();
  ASSERT_TRUE(run.Stop());

  // Controller 1 keeps the caller's own reference, in 7, and gets one created termination, the RTP
  // leg. Hanging up with cause 16 releases both with that cause before the context goes.
  const std::vector<std::string> expected1 = {
      "create out 1 rtp to 127.0.0.12:7000 from 127.0.0.11:7000",
      "create context 1 [in 7] [out 1]",
      "release in 7 cause 16",
      "release out 1 cause 16",
      "destroy context 1",
  };
  // Outgoing numbers start at 1 on each controller, so out 1 is the called line here but the RTP
  // leg on controller 1. The RTP addresses mirror those above: each side sends to the address the
  // other sends from.
  const std::vector<std::string> expected2 = {
      "create out 1 signalling group 4 caller 1234",
      "create out 2 rtp to 127.0.0.11:7000 from 127.0.0.12:7000",
      "create context 1 [out 1] [out 2]",
      "user2user out 1 4D555641001C",  // "MUVA", NUL, the code of "#"
      "release out 1 cause 16",
      "release out 2 cause 16",
      "destroy context 1",
  };
  // Whole lists are compared, so an extra, missing or reordered command on either side fails the
  // test.
  EXPECT_EQ(CommandsIn(received1()), expected1) << run.Log();
  EXPECT_EQ(CommandsIn(sim2.Received()), expected2) << run.Log();
}

}  // namespace
