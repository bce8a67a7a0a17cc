// The router's pure parts: poll timing, log line forms, the trace filter, the
// interval timer and the controller objects.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

#include "platform/Exception.h"
#include "platform/Tick.h"
#include "protocol/MessageModule.h"
#include "router/model/Umeltaracp.h"
#include "router/Uintervaltimer.h"
#include "router/Urouting.h"
#include "router/Utrace.h"
#include "tests/common/WaitUntil.h"

TEST(RouterPoll, DueByUnsignedTickDifferenceAcrossTheWrap) {
  struct Case {
    uint32_t now, last;
    bool due;
  } cases[] = {
      {1000, 0, false},
      {2999, 0, false},
      {3000, 0, true},
      {0xFFFFFFF0u, 0xFFFFFFF0u - 3000, true},
      {100, 0xFFFFFFF0u, false},            // 116 ms across the wrap
      {3000 - 16, 0xFFFFFFF0u, true},       // exactly 3000 ms across the wrap
      {0, 0xFFFFFFFFu - 5000, true},        // long after, across the wrap
  };
  for (const Case& c : cases) EXPECT_EQ(PollDue(c.now, c.last, 3000), c.due) << c.now << " " << c.last;
}

TEST(RouterLog, CaughtExceptionLineForms) {
  const std::string prefix = "UNHANDLED EXCEPTION IN <TRoutProcessor::ProcessElement> [MSG='";
  std::string line;
  int throwLine = 0;
  try {
    throwLine = __LINE__ + 1;
    THROW_EXC(EConvertError, "bad");
  } catch (...) {
    line = CaughtExceptionLine(prefix);
  }
  EXPECT_EQ(line, prefix + "EConvertErrorVCL Exception, File='router_units_test.cpp', StrNumber=" +
                      std::to_string(throwLine) + "]");

  try {
    throw std::out_of_range("x");
  } catch (...) {
    line = CaughtExceptionLine(prefix);
  }
  EXPECT_EQ(line.rfind(prefix + "NONE VCL EXCEPTION: std::out_of_range, File='", 0), 0u) << line;

  try {
    throw 7;
  } catch (...) {
    line = CaughtExceptionLine("P[");
  }
  EXPECT_EQ(line.rfind("P[NONE VCL EXCEPTION: ", 0), 0u) << line;
}

namespace {
Message Body(MessageBody_Alternative body) {
  Message m{};
  m.body.index = body;
  return m;
}

Message Acp(AcpCommand_Alternative command) {
  Message m = Body(MessageBody_acp);
  m.body.acp.index = AcpPDU_command;
  m.body.acp.command.index = command;
  return m;
}

Message Acp(AcpResponse_Alternative response) {
  Message m = Body(MessageBody_acp);
  m.body.acp.index = AcpPDU_response;
  m.body.acp.response.index = response;
  return m;
}

Message Acp(AcpSignal_Alternative signal) {
  Message m = Body(MessageBody_acp);
  m.body.acp.index = AcpPDU_signal1;
  m.body.acp.signal1.index = signal;
  return m;
}
}  // namespace

TEST(RouterTrace, FilterByLevelKindAndOutstandingPolls) {
  const Message term = Body(MessageBody_term), media = Body(MessageBody_media);
  const Message versionCommand = Acp(AcpCommand_version), versionResponse = Acp(AcpResponse_version);
  const Message abortResponse = Acp(AcpResponse_abort);
  const Message trunk = Acp(AcpSignal_trunk), statusSignal = Acp(AcpSignal_resource_status);
  const Message blockCommand = Acp(AcpCommand_resource_block1), unblockCommand = Acp(AcpCommand_resource_unblock);
  const Message statusCommand = Acp(AcpCommand_resource_status);
  const Message stateFirst = Acp(AcpCommand_state1_first);

  struct Case {
    const char* what;
    const Message& m;
    bool at2, at3, at4Idle, at4Polling, at5Polling;
  } cases[] = {
      {"term", term, false, true, true, true, true},
      {"media", media, false, true, true, true, true},
      {"version command", versionCommand, false, false, true, false, true},
      {"version response", versionResponse, false, false, true, false, true},
      {"abort response", abortResponse, false, true, true, true, true},
      {"trunk signal", trunk, false, false, true, true, true},
      {"resource_status signal", statusSignal, false, true, true, true, true},
      {"resource_block1", blockCommand, false, true, true, true, true},
      {"resource_unblock", unblockCommand, false, true, true, true, true},
      {"resource_status command", statusCommand, false, true, true, true, true},
      {"state1_first", stateFirst, false, false, true, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(TraceFilterPasses(2, 0, c.m), c.at2);
    EXPECT_EQ(TraceFilterPasses(3, 0, c.m), c.at3);
    EXPECT_EQ(TraceFilterPasses(3, 1, c.m), c.at3);
    EXPECT_EQ(TraceFilterPasses(4, 0, c.m), c.at4Idle);
    EXPECT_EQ(TraceFilterPasses(4, 1, c.m), c.at4Polling);
    EXPECT_EQ(TraceFilterPasses(5, 2, c.m), c.at5Polling);
  }
  EXPECT_STREQ(TraceDirection(true), "<==");
  EXPECT_STREQ(TraceDirection(false), "==>");
}

TEST(RouterTimer, TicksAtOnceThenByPeriodAndStopsWhenDeleted) {
  std::atomic<int> ticks{0};
  std::atomic<int> lastPeriod{0};
  auto* timer = new TIntervalTimer(20, [&](int32_t period) {
    lastPeriod = period;
    ++ticks;
  });
  ASSERT_TRUE(WaitUntil([&] { return ticks >= 3; }));
  EXPECT_EQ(lastPeriod, 20);
  delete timer;  // waits for the thread: nothing fires after
  const int after = ticks;
  std::this_thread::sleep_for(std::chrono::milliseconds(60));
  EXPECT_EQ(ticks, after);
}

TEST(RouterControllers, NumberedFromOneAndVersionRequestGoesToTheSender) {
  TAcpHolder holder(2);
  ASSERT_EQ(holder.GetCount(), 2);
  EXPECT_EQ(holder.GetController(0), nullptr);
  EXPECT_EQ(holder.GetController(3), nullptr);
  ASSERT_NE(holder.GetController(2), nullptr);
  EXPECT_EQ(holder.GetController(2)->Number, 2);
  EXPECT_EQ(TAcpHolder(-1).GetCount(), 0);

  bool sent = true;
  holder.GetController(1)->RequestVersion(sent);  // no sender installed
  EXPECT_FALSE(sent);

  std::vector<std::pair<int32_t, int32_t>> calls;
  AcpRequestSender = [&](tMELTARAcpCNT* c, int32_t code, bool&) { calls.emplace_back(c->Number, code); };
  holder.GetController(2)->RequestVersion(sent);
  AcpRequestSender = nullptr;
  EXPECT_FALSE(sent);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0], std::make_pair(2, 0));

  char version[] = "T2.1", date[] = "T2026";
  holder.GetController(1)->SetVersion(7, version, date);
  EXPECT_EQ(holder.GetController(1)->Version, "2.1");
  EXPECT_EQ(holder.GetController(1)->VersionDate, "2026");
  EXPECT_EQ(holder.GetController(1)->Revision, 7);
}
