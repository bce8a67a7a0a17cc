// cmResourceBlockOperation through the real program with the Q584 plug-in.
// Outside the main program too (sent in one write right behind a restart,
// the controllers being read, or an entry into the loader) it is answered
// by the controller's report, and the commands after it that the state
// refuses are refused after that report, in their order. A request that
// cannot be asked, or that the controller leaves unanswered, is refused and
// holds nothing behind it for longer than the bound; and a seeded sequence
// of commands, restarts and entries into the loader, with a controller that
// answers late and drops requests, is answered once each, in order.
#include <chrono>
#include <random>
#include <sstream>

#include "tests/e2e/scenarios/Scenario.h"

namespace scenario {
namespace {

// The controller's boards are known once it has been read (the main
// program): a status request asks each of them.
class ResourceRequestScenario : public Scenario {
 protected:
  void MainProgramWithNode5() {
    AddController();
    StartQ584(q584e2e::LineNode(5, 1, 1, 2));
    EnterMainProgram(1, 1, "1300000000", {"000500"});
    main_ = false;
  }
  // Waits until the last of the messages has come; then all of them.
  Lines TakeThrough(const std::string& last) {
    Lines before;
    EXPECT_TRUE(WaitUntil([&] { return port()->TakeThrough(last, 1, &before); }, kWaitMs))
        << Join(port()->All()) << run_.Log();
    before.push_back(last);
    return before;
  }
};

struct TRequestCase {
  const char* name;
  const char* write;  // the lines sent in one write
  Lines messages;     // every message they cause, in order
};

// 7A00 asks controller 1 for its board BX1 (kSettleAnswer answers it);
// 010500 is a seizure of node 5, refused outside the main program.
const TRequestCase kRequestCases[] = {
    {"DuringTheReadOfARestart",
     "5E\n7A00\n010500",
     {kSettleAnswer, "1F010501", "1B0503010000010001", "1300000000", "000500"}},
    {"InTheLoader", "5F\n7A00\n010500", {"1C05000000", kSettleAnswer, "1F010501"}},
    // A block request is answered by the controller's report on that board.
    {"BlockInTheLoader", "5F\n7A000142583100\n010500", {"1C05000000", "7A00010000000042583100", "1F010501"}},
};

void PrintTo(const TRequestCase& c, std::ostream* out) { *out << c.name; }

class ResourceRequestCase : public ResourceRequestScenario, public ::testing::WithParamInterface<TRequestCase> {};

TEST_P(ResourceRequestCase, IsAnsweredAndTheRefusalsAfterItComeAfterItsAnswer) {
  const TRequestCase& c = GetParam();
  MainProgramWithNode5();
  if (HasFatalFailure()) return;
  port()->Send(c.write);
  EXPECT_EQ(TakeThrough(c.messages.back()), c.messages) << run_.Log();
  // Nothing else comes: msReady is the next message.
  port()->Send("1A");
  EXPECT_EQ(TakeThrough("1A"), Lines{"1A"}) << run_.Log();
}

INSTANTIATE_TEST_SUITE_P(Requests, ResourceRequestCase, ::testing::ValuesIn(kRequestCases),
                         [](const ::testing::TestParamInfo<TRequestCase>& info) { return info.param.name; });

// Before the first read no board is known: a status request is refused
// (reason 6), a block request goes to the controller and is answered.
TEST_F(ResourceRequestScenario, BeforeTheFirstReadAStatusRequestIsRefused) {
  AddController();
  StartQ584(q584e2e::LineNode(5, 1, 1, 2));
  port()->Send("7A05\n7A000142583100\n010500");
  const Lines messages = {"1F7A0506", "7A00010000000042583100", "1F010501"};
  EXPECT_EQ(TakeThrough(messages.back()), messages) << run_.Log();
  port()->Send("1A");
  EXPECT_EQ(TakeThrough("1A"), Lines{"1A"}) << run_.Log();
}

// The bound on an owed report, shortened for these scenarios: a request is
// refused once its controller has given no report for this long.
constexpr int kReportBoundMs = 2000;

class ReportBoundScenario : public ResourceRequestScenario {
 protected:
  // The main program, the loader behind it when asked; the bound short
  // unless asked to stay.
  void Start(bool loader, bool shortBound = true) {
    if (shortBound) run_.launcher = {"/usr/bin/env", "MUVA_TEST_REPORT_BOUND_MS=" + std::to_string(kReportBoundMs)};
    MainProgramWithNode5();
    if (HasFatalFailure() || !loader) return;
    port()->Send("5F");
    EXPECT_EQ(TakeThrough("1C05000000"), Lines{"1C05000000"}) << run_.Log();
  }
};

struct TUnansweredCase {
  const char* name;
  bool loader;
  const char* fault;  // what the controller leaves unanswered ("" nothing)
  const char* write;  // the lines sent in one write
  Lines messages;     // every message they cause, in order
};

// 7AFF01 (a block request of type 255), 7A03 and 7A04 (status requests of
// types 3 and 4) and 7A0500 ask for a type the protocol does not have:
// nothing goes to the controller, and each is refused with reason 6. A
// request the controller leaves unanswered is refused with reason 7 once
// the bound has passed. Neither holds the commands behind it: 7B, 7C0500,
// 7D and 7E are refused in their turn (reason 1), and cmGetNodeStatus of an
// unknown node (19EE00) is answered by its status in the main program and
// refused in the loader.
const TUnansweredCase kUnansweredCases[] = {
    {"NotSentInTheMainProgram",
     false,
     "",
     "7AFF01\n7B\n19EE00\n7C0500\n7D\n7A03\n7E\n7A04",
     {"1F7AFF06", "1F7B0001", "0FEE00C5", "1F7C0501", "1F7D0001", "1F7A0306", "1F7E0001", "1F7A0406"}},
    {"NotSentInTheLoader",
     true,
     "",
     "7AFF01\n7B\n7C0500\n7D\n7A03\n7E\n7A0500\n19EE00\n0A0500\n1C",
     {"1F7AFF06", "1F7B0001", "1F7C0501", "1F7D0001", "1F7A0306", "1F7E0001", "1F7A0506", "1F19EE01", "1F0A0501",
      "1F1C0001"}},
    {"LeftUnansweredInTheMainProgram",
     false,
     "fault ignore resource-status",
     "7A00\n7B\n19EE00\n7C0500\n7D\n7E",
     {"0FEE00C5", "1F7A0007", "1F7B0001", "1F7C0501", "1F7D0001", "1F7E0001"}},
    {"LeftUnansweredInTheLoader",
     true,
     "fault ignore resource-block",
     "7A000142583100\n7B\n7C0500\n19EE00\n7D\n7E",
     {"1F7A0007", "1F7B0001", "1F7C0501", "1F19EE01", "1F7D0001", "1F7E0001"}},
};

void PrintTo(const TUnansweredCase& c, std::ostream* out) { *out << c.name; }

class UnansweredRequestCase : public ReportBoundScenario, public ::testing::WithParamInterface<TUnansweredCase> {};

TEST_P(UnansweredRequestCase, IsRefusedAndHoldsNothingBehindIt) {
  const TUnansweredCase& c = GetParam();
  Start(c.loader);
  if (HasFatalFailure()) return;
  if (*c.fault != '\0') C(1).Do(c.fault);
  port()->Send(c.write);
  EXPECT_EQ(TakeThrough(c.messages.back()), c.messages) << run_.Log();
  // The request left unanswered is named, with the bound.
  if (*c.fault != '\0') {
    EXPECT_EQ(e2e::CountOf(run_.Log(),
                           "#Q584 SYSTEM# No report from controller 1 on resource type 0, board 'BX1' "
                           "for 2.0 s: cmResourceBlockOperation refused"),
              1u)
        << run_.Log();
  }
  // No lag is left: the next request is answered by its own report.
  C(1).Do("fault clear");
  port()->Send("7A01");
  EXPECT_EQ(TakeThrough("7A01000000000042583100"), Lines{"7A01000000000042583100"}) << run_.Log();
  port()->Send("1A");
  EXPECT_EQ(TakeThrough("1A"), Lines{"1A"}) << run_.Log();
}

INSTANTIATE_TEST_SUITE_P(Requests, UnansweredRequestCase, ::testing::ValuesIn(kUnansweredCases),
                         [](const ::testing::TestParamInfo<TUnansweredCase>& info) { return info.param.name; });

// A request made while a restart reads the controllers, after the last
// controller was asked for its version: the version answer ends the read
// before the report comes. The refusal of the command after the request
// comes after that report, not ahead of it with the restart's messages.
TEST_F(ReportBoundScenario, AtTheEndOfARestartsReadRefusalsWaitForTheReportsBeforeThem) {
  // The report comes 5 s late: within the bound as the program has it.
  Start(false, false);
  if (HasFatalFailure()) return;
  // The read's version answer is the test's to give.
  C(1).Do("fault ignore version");
  port()->Send("5E");
  ASSERT_TRUE(run_.WaitLog("End ACP read [Controller 1].", 2)) << run_.Log();
  // From now on the controller's packets go out 5 s late, in the order it
  // makes them: the version answer first, then the report of the request.
  C(1).Do("delay 5000");
  C(1).Do("version_response");
  port()->Send("7A00\n7B\n1A");
  EXPECT_EQ(TakeThrough("1A"), Lines{"1A"}) << run_.Log();
  const Lines messages = {"1B0503010000010001", "1300000000", "000500", kSettleAnswer, "1F7B0001"};
  EXPECT_EQ(TakeThrough(messages.back()), messages) << run_.Log();
  C(1).Do("delay 0");
  C(1).Do("fault clear");
  port()->Send("1A");
  EXPECT_EQ(TakeThrough("1A"), Lines{"1A"}) << run_.Log();
}

using Clock = std::chrono::steady_clock;

// One command of the sequence and the answers it may get, as the control
// program hears them. A request the controller answers gets its report; one
// it leaves unanswered its refusal (reason 7); one that cannot be asked its
// refusal (reason 6); a code the plug-in does not handle its refusal
// (reason 1). 7A alone asks the three types of the board: its reports, in
// type order, and one refusal when any of them did not come.
struct TSequenceCommand {
  std::string hex;
  enum Kind { kRefused, kRequest, kAllTypes, kState } kind;
  // kRefused: the refusal; kRequest: the reports it may have (a block of a
  // resource, that resource's report whatever the state it gives), then the
  // refusal when none comes.
  Lines answers;
  Clock::time_point sent;
};

std::string Hex2(int value) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", value & 0xFF);
  return text;
}
std::string TextHex(const std::string& text) {
  return ctlsim::ToHex(reinterpret_cast<const uint8_t*>(text.data()), text.size());
}
// A report as the port hears it: type, flag, none used, the resource's name.
std::string Report(int type, int flag, const std::string& name) {
  return "7A" + Hex2(type) + Hex2(flag) + "00000000" + TextHex(name) + "00";
}

TSequenceCommand Draw(std::mt19937& random) {
  auto pick = [&](int n) { return static_cast<int>(random() % static_cast<uint32_t>(n)); };
  switch (pick(12)) {
    case 0: {
      static const char* const kUnknown[][2] = {
          {"7B", "1F7B0001"}, {"7C0500", "1F7C0501"}, {"7D", "1F7D0001"}, {"7E", "1F7E0001"}};
      const auto& c = kUnknown[pick(4)];
      return {c[0], TSequenceCommand::kRefused, {c[1]}, {}};
    }
    case 1: {
      static const char* const kNoSuchType[][2] = {{"7A03", "1F7A0306"},
                                                   {"7A04", "1F7A0406"},
                                                   {"7AFF01", "1F7AFF06"},
                                                   {"7A0300", "1F7A0306"},
                                                   {"7A05015831", "1F7A0506"}};
      const auto& c = kNoSuchType[pick(5)];
      return {c[0], TSequenceCommand::kRefused, {c[1]}, {}};
    }
    case 2:
    case 3:
    case 4: {
      const int type = pick(3);
      return {"7A" + Hex2(type), TSequenceCommand::kRequest, {Report(type, 0, "BX1"), "1F7A" + Hex2(type) + "07"}, {}};
    }
    case 5:
    case 6:
    case 7: {
      // Blocks name resources of their own, so that every status report of
      // the board is that of a resource no block touched.
      const int type = pick(3), mode = pick(2);
      const std::string name = pick(2) == 0 ? "X1" : "X2";
      return {"7A" + Hex2(type) + Hex2(mode) + TextHex(name),
              TSequenceCommand::kRequest,
              {Report(type, 0, name), Report(type, 1, name), "1F7A" + Hex2(type) + "07"},
              {}};
    }
    case 8:
    case 9:
      return {"7A", TSequenceCommand::kAllTypes, {"1F7A0007"}, {}};
    default:
      return {pick(2) == 0 ? "5E" : "5F", TSequenceCommand::kState, {}, {}};
  }
}

// The messages that are no command's answer here: the state's version
// messages and the prompt count (no node is configured).
bool IsStateMessage(const std::string& m) {
  return m.rfind("1B05", 0) == 0 || m.rfind("1C05", 0) == 0 || m.rfind("13", 0) == 0;
}

// The answers heard so far, matched to the commands in their order. Each
// command takes the answers it may have, in order; anything else is a fault.
struct TSequenceCheck {
  size_t answered = 0;             // commands answered whole
  std::string fault;               // the first message out of place
  std::vector<size_t> lastAnswer;  // per command answered: the index of its last answer
};

TSequenceCheck Check(const std::vector<TSequenceCommand>& commands, const Lines& heard) {
  TSequenceCheck check;
  Lines answers;
  std::vector<size_t> at;  // the index in heard of each answer
  for (size_t i = 0; i < heard.size(); ++i)
    if (!IsStateMessage(heard[i])) {
      answers.push_back(heard[i]);
      at.push_back(i);
    }
  size_t next = 0;
  for (const TSequenceCommand& c : commands) {
    if (c.kind == TSequenceCommand::kState) {
      check.lastAnswer.push_back(0);
      ++check.answered;
      continue;
    }
    if (next >= answers.size()) return check;
    if (c.kind == TSequenceCommand::kAllTypes) {
      int type = 0, reports = 0;
      for (; next < answers.size(); ++next) {
        for (; type <= 2 && answers[next] != Report(type, 0, "BX1"); ++type) {
        }
        if (type > 2) break;
        ++type;
        ++reports;
      }
      if (reports < 3) {
        // What did not come ends with the refusal; it may be still to come.
        if (next >= answers.size()) return check;
        if (answers[next] != c.answers[0]) {
          check.fault = answers[next];
          return check;
        }
        ++next;
      }
    } else if (std::find(c.answers.begin(), c.answers.end(), answers[next]) != c.answers.end()) {
      ++next;
    } else {
      check.fault = answers[next];
      return check;
    }
    check.lastAnswer.push_back(at[next - 1]);
    ++check.answered;
  }
  if (next < answers.size()) check.fault = answers[next];
  return check;
}

// The bound as these runs shorten it, and how late the controller answers.
constexpr int kSequenceBoundMs = 4000;
constexpr int kControllerDelayMs = 300;
// Generous, for a busy machine: what an answer may take beyond them.
constexpr int kSlackMs = 5000;

class CommandSequenceScenario : public ResourceRequestScenario, public ::testing::WithParamInterface<uint32_t> {};

// A seeded sequence of cmResourceBlockOperation, codes the plug-in does not
// handle, restarts (5E) and entries into the loader (5F), sent in bursts
// while a controller answers 0.3 s late and, from time to time, leaves the
// status or block requests unanswered: every command is answered exactly
// once, in its order, within the bound, whatever state the plug-in is in
// and however the ends of the restarts' reads fall among the requests.
TEST_P(CommandSequenceScenario, EveryCommandIsAnsweredOnceInOrderWithinTheBound) {
  const uint32_t seed = GetParam();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  run_.launcher = {"/usr/bin/env", "MUVA_TEST_REPORT_BOUND_MS=" + std::to_string(kSequenceBoundMs)};
  AddController();
  StartQ584("");
  EnterMainProgram(1, 0, "1300000000", {});
  main_ = false;
  if (HasFatalFailure()) return;
  C(1).Do("delay " + std::to_string(kControllerDelayMs));
  const size_t start = port()->All().size();

  std::vector<TSequenceCommand> commands;
  std::vector<Clock::time_point> heardAt;  // when each message was first seen
  Lines heard;
  auto look = [&] {
    const Lines all = port()->All();
    heard.assign(all.begin() + static_cast<std::ptrdiff_t>(start), all.end());
    heardAt.resize(heard.size(), Clock::now());
    return Check(commands, heard);
  };
  constexpr int kBursts = 40;
  for (int burst = 0; burst < kBursts; ++burst) {
    if (random() % 4 == 0) {
      static const char* const kFaults[] = {"fault ignore resource-status", "fault ignore resource-block",
                                            "fault clear"};
      C(1).Do(kFaults[random() % 3]);
    }
    std::string write;
    const int size = 1 + static_cast<int>(random() % 6);
    for (int i = 0; i < size; ++i) {
      commands.push_back(Draw(random));
      write += commands.back().hex + (i + 1 < size ? "\n" : "");
    }
    for (size_t i = commands.size() - static_cast<size_t>(size); i < commands.size(); ++i)
      commands[i].sent = Clock::now();
    port()->Send(write);
    // Then at once, or once the next answer has come, or every answer.
    const uint32_t wait = random() % 3;
    if (wait == 1) {
      const size_t before = heard.size();
      ASSERT_TRUE(WaitUntil([&] { return look().answered == commands.size() || heard.size() > before; }, kWaitMs));
    } else if (wait == 2) {
      ASSERT_TRUE(WaitUntil(
          [&] {
            const TSequenceCheck check = look();
            return check.answered == commands.size() || !check.fault.empty();
          },
          kWaitMs));
    }
    const TSequenceCheck check = look();
    ASSERT_TRUE(check.fault.empty()) << "out of place: " << check.fault << "\n" << Join(heard) << run_.Log();
  }
  TSequenceCheck check;
  EXPECT_TRUE(WaitUntil(
      [&] {
        check = look();
        return check.answered == commands.size() || !check.fault.empty();
      },
      kWaitMs));
  std::ostringstream sent;
  for (const TSequenceCommand& c : commands) sent << c.hex << "\n";
  ASSERT_TRUE(check.fault.empty()) << "out of place: " << check.fault << "\nsent:\n"
                                   << sent.str() << "heard:\n"
                                   << Join(heard) << run_.Log();
  ASSERT_EQ(check.answered, commands.size()) << "sent:\n" << sent.str() << "heard:\n" << Join(heard) << run_.Log();
  // A report for every request the controller answered, and a refusal of
  // reason 7 only where it left one unanswered.
  const std::string notes = C(1).Sim().Output();
  const size_t dropped = e2e::CountOf(notes, "fault: leaving resource-status unanswered") +
                         e2e::CountOf(notes, "fault: leaving resource-block unanswered");
  size_t requests = 0, reports = 0, notAnswered = 0;
  for (const TSequenceCommand& c : commands)
    requests += c.kind == TSequenceCommand::kRequest ? 1 : c.kind == TSequenceCommand::kAllTypes ? 3 : 0;
  for (const std::string& m : heard) {
    reports += m.rfind("7A", 0) == 0;
    notAnswered += m.rfind("1F7A", 0) == 0 && m.ends_with("07");
  }
  EXPECT_EQ(reports + dropped, requests);
  EXPECT_LE(notAnswered, dropped);
  EXPECT_EQ(notAnswered > 0, dropped > 0) << dropped << " left unanswered";
  // Each within the bound and the controller's lateness of its sending.
  for (size_t i = 0; i < commands.size(); ++i) {
    if (commands[i].kind == TSequenceCommand::kState) continue;
    const auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(heardAt[check.lastAnswer[i]] - commands[i].sent);
    EXPECT_LE(took.count(), kSequenceBoundMs + kControllerDelayMs + kSlackMs) << i << ": " << commands[i].hex;
  }
  // And nothing more: msReady is the next message.
  C(1).Do("delay 0");
  port()->Send("1A");
  EXPECT_TRUE(WaitUntil([&] { return port()->All().size() > start + heard.size(); }, kWaitMs));
  const Lines all = port()->All();
  EXPECT_EQ(Lines(all.begin() + static_cast<std::ptrdiff_t>(start + heard.size()), all.end()), Lines{"1A"})
      << run_.Log();
}

INSTANTIATE_TEST_SUITE_P(Seeds, CommandSequenceScenario, ::testing::Values(55u, 20260211u),
                         [](const ::testing::TestParamInfo<uint32_t>& info) {
                           return "Seed" + std::to_string(info.param);
                         });

}  // namespace
}  // namespace scenario
