// The tool itself: its options reach the controller, and bad options or
// script lines end it with status 2 before it listens.
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "tests/common/TempFolder.h"
#include "tests/common/ToolRun.h"
#include "tests/common/WaitUntil.h"
#include "tests/tools/ctlsim/SimPackets.h"
#include "tests/common/ProgramRun.h"
#include "tools/portclient/Client.h"
#include "tools/portclient/Tpkt.h"

using namespace simtest;

namespace {

const std::string kTool = std::string(MUVA_BIN_DIR) + "/ctlsim";

// One frame to the simulator and the next one back, in value notation.
class Link {
 public:
  explicit Link(int port) {
    std::string error;
    fd_ = portclient::Connect("127.0.0.1", port, error);
  }
  ~Link() {
    if (fd_ >= 0) ::close(fd_);
  }
  std::string Ask(const Bytes& packet) {
    const std::vector<uint8_t> frame = portclient::TpktFrame(packet);
    if (::send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(frame.size())) return "";
    return Next();
  }
  // The next frame it sends, in value notation; empty when none comes.
  std::string Next() {
    std::vector<uint8_t> payload;
    while (reader_.Next(payload) != portclient::TpktReader::Result::kFrame) {
      pollfd p{fd_, POLLIN, 0};
      uint8_t buffer[4096];
      if (::poll(&p, 1, kEventWaitMs) <= 0) return "";
      const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
      if (n <= 0) return "";
      reader_.Feed(buffer, static_cast<size_t>(n));
    }
    return ctlsim::Describe(payload);
  }

 private:
  int fd_ = -1;
  portclient::TpktReader reader_;
};

TEST(CtlsimTool, AnswersWithTheRevisionAndTheFaultRuleGiven) {
  e2e::ProgramRun run;  // for its scratch folder and bin copy
  e2e::Simulator& sim =
      run.AddSimulator("", {"--answer", "--revision", "9", "--fault", "refuse create:signalling 3"});
  ASSERT_GT(sim.Port(), 0) << sim.Output();
  Link link(sim.Port());
  EXPECT_EQ(link.Ask(CreateLine(4, 600, "1")),
            "term:{ ref outgoing:600, pdu response:create1:fail:nonApplicableOperation }");
  EXPECT_EQ(link.Ask(Acp(AcpCommand_version)),
            "acp:response:version:{ type1 test, version \"ctlsim 1.0\", date \"2026-01-01\", revision 9 }");
  EXPECT_TRUE(WaitUntil([&] { return sim.Received().size() == 2; }));
}

TEST(CtlsimTool, TheRevisionReachesTheScriptsVersionResponse) {
  e2e::ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator("version_response 5\n", {"--revision", "9"});
  ASSERT_GT(sim.Port(), 0) << sim.Output();
  Link link(sim.Port());
  EXPECT_EQ(link.Next(),
            "acp:response:version:{ type1 test, version \"ctlsim 1.0\", date \"2026-01-01\", revision 9 }");
}

TEST(CtlsimTool, VerboseShowsTheVersionPollsItAnswers) {
  e2e::ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator("", {"--answer", "--verbose"});
  ASSERT_GT(sim.Port(), 0) << sim.Output();
  Link link(sim.Port());
  ASSERT_NE(link.Ask(Acp(AcpCommand_version)), "");
  EXPECT_TRUE(WaitUntil([&] {
    const std::string out = sim.Output();
    const size_t poll = out.find("ctlsim: << acp:command:version:NULL");
    return poll != std::string::npos && out.find("ctlsim: >> acp:response:version:", poll) != std::string::npos;
  })) << sim.Output();
}

TEST(CtlsimTool, ByDefaultMembersReportJoiningWithStreamZeroFirst) {
  e2e::ProgramRun run;
  e2e::Simulator& sim = run.AddSimulator("", {"--answer"});
  ASSERT_GT(sim.Port(), 0) << sim.Output();
  Link link(sim.Port());
  ASSERT_EQ(link.Ask(CreateLine(1, 600, "1")), "term:{ ref outgoing:600, pdu response:create1:success:NULL }");
  ASSERT_NE(link.Next(), "");  // the new termination's state
  ASSERT_EQ(link.Ask(Media(MediaCommand_create1, 129, {{false, 600, 3}})),
            "media:{ ref 129, pdu response:create1:success:NULL }");
  const std::string joined = link.Next();
  EXPECT_NE(joined.find("stream neither, media neither"), std::string::npos) << joined;
  EXPECT_NE(joined.find("cref 129"), std::string::npos) << joined;
  const std::string streams = link.Next();
  EXPECT_NE(streams.find("stream both, media both"), std::string::npos) << streams;
}

TEST(CtlsimTool, BadOptionsAndScriptLinesEndItBeforeItListens) {
  const TTempFolder folder("ctlsim-tool");
  const std::string script = folder.Path() + "/bad.script";
  e2e::WriteFile(script, "sleep 10\ncall line 1\n");
  // A reply is played as the command is read: it holds no link settings.
  const std::string reply = folder.Path() + "/late.reply";
  e2e::WriteFile(reply, "sleep 10\ndelay 10\n");
  struct Case {
    std::vector<std::string> args;
    const char* says;
  };
  for (const Case& c : std::vector<Case>{
           {{"--port", "0", "--fault", "refuse everything"}, "unknown command kind in everything"},
           {{"--port", "0", "--script", script}, "bad.script:2: call line SLOT CHANNEL"},
           {{"--port", "0", "--report-style", "twice"}, "usage:"},
           {{"--port", "0", "--on-state-first", reply}, "late.reply: a reply holds packets and sleeps only"},
       }) {
    const tooltest::ToolResult r = tooltest::RunTool(kTool, c.args, "");
    EXPECT_EQ(r.exitCode, 2) << c.says;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out.find("listening"), std::string::npos) << r.out;
  }
}

}  // namespace
