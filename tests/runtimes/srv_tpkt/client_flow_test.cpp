// The flow of one client of the TPKT server: its receive bound and hold, its
// send load, its stall and its give-up, at times the test names. What the
// peer takes is read from a Unix socket pair, whose sender counts what waits
// until the peer reads it.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "runtimes/srv_tpkt/ClientFlow.h"

using srvtpkt::ClientFlow;
using Clock = ClientFlow::Clock;
using std::chrono::milliseconds;

namespace {

constexpr milliseconds kGiveUp{60000};

TSrvBounds Bounds(int32_t payloads, int32_t octets) {
  TSrvBounds bounds{};
  bounds.maxUnhandled = payloads;
  bounds.maxUnhandledBytes = octets;
  return bounds;
}

// The client's socket (fd) and its peer's (peer).
struct SocketPair {
  SocketPair() {
    int fds[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK, 0, fds) == 0) {
      fd = fds[0];
      peer = fds[1];
    }
  }
  ~SocketPair() {
    if (fd >= 0) close(fd);
    if (peer >= 0) close(peer);
  }
  // Writes n octets to the client's socket and tells the flow, at now.
  void Send(ClientFlow& flow, size_t n, Clock::time_point now) {
    const std::vector<char> bytes(n, 'x');
    ASSERT_EQ(write(fd, bytes.data(), n), static_cast<ssize_t>(n));
    flow.Wrote(n, now);
  }
  // The peer takes all that waits.
  void Take() {
    char buf[4096];
    while (read(peer, buf, sizeof buf) > 0) {
    }
  }
  int fd = -1, peer = -1;
};

// A client stuck at t0 with 100 octets its peer has not taken.
class StuckClient : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_GE(s.fd, 0);
    s.Send(flow, 100, t0);
    flow.Blocked(t0);
  }
  SocketPair s;
  ClientFlow flow{TSrvBounds{}};
  const Clock::time_point t0 = Clock::now();
};

}  // namespace

TEST(ClientFlow, HeldAtEitherBoundUntilHalfIsHandedBack) {
  struct Case {
    const char* name;
    TSrvBounds bounds;
    std::vector<size_t> delivered;  // payload sizes up to the bound
    std::vector<int32_t> notYet;    // handed back, still not caught up
    int32_t catchesUp;              // handed back last: caught up
  };
  const Case cases[] = {
      {"count", Bounds(4, 0), {10, 10, 10, 10}, {10}, 10},
      {"octets", Bounds(0, 1000), {600, 400}, {499}, 1},
      {"both, the octets first", Bounds(10, 1000), {1000}, {}, 500},
      {"both, the count first", Bounds(2, 1000), {1, 1}, {}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ClientFlow flow(c.bounds);
    for (size_t i = 0; i < c.delivered.size(); ++i) {
      EXPECT_FALSE(flow.AtBound());
      flow.Delivered(c.delivered[i]);
    }
    EXPECT_TRUE(flow.AtBound());
    EXPECT_FALSE(flow.Release());  // not held yet
    EXPECT_TRUE(flow.HoldAtBound());
    EXPECT_FALSE(flow.HoldAtBound());  // once
    EXPECT_TRUE(flow.Held());
    for (int32_t size : c.notYet) EXPECT_FALSE(flow.Handled(size));
    EXPECT_FALSE(flow.Release());
    EXPECT_TRUE(flow.Handled(c.catchesUp));
    EXPECT_TRUE(flow.Release());
    EXPECT_FALSE(flow.Held());
  }
}

TEST(ClientFlow, WithoutBoundsNeverHeldAndHandingBackStopsAtNothing) {
  ClientFlow flow(Bounds(0, 0));
  for (int i = 0; i < 1000; ++i) flow.Delivered(1 << 20);
  EXPECT_FALSE(flow.AtBound());
  EXPECT_FALSE(flow.HoldAtBound());

  // More handed back than was given, or a size below 0: nothing goes below
  // none, so the next payloads still count to the bound.
  ClientFlow bounded(Bounds(2, 100));
  EXPECT_FALSE(bounded.Handled(500));
  EXPECT_FALSE(bounded.Handled(-5));
  bounded.Delivered(60);
  EXPECT_FALSE(bounded.AtBound());
  bounded.Delivered(40);
  EXPECT_TRUE(bounded.AtBound());
}

TEST(ClientFlow, SendLoadUpOverTheMarkDownBelowHalfOfIt) {
  ClientFlow flow(TSrvBounds{});
  const Clock::time_point now = Clock::now();
  const struct {
    size_t unsent;
    std::optional<bool> change;
  } steps[] = {{1000, std::nullopt}, {1001, true},        {2000, std::nullopt}, {501, std::nullopt},
               {500, false},         {999, std::nullopt}, {1001, true}};
  for (const auto& step : steps) EXPECT_EQ(flow.LoadChange(-1, step.unsent, 1000, now), step.change) << step.unsent;
  EXPECT_TRUE(flow.ForgetLoad());
  EXPECT_FALSE(flow.ForgetLoad());
  // Forgotten: up is told again.
  EXPECT_EQ(flow.LoadChange(-1, 1001, 1000, now), std::optional<bool>(true));
}

TEST_F(StuckClient, AStalledClientHoldsNobodyBack) {
  EXPECT_EQ(flow.LoadChange(s.fd, 5000, 1000, t0), std::optional<bool>(true));
  // Due when the stall would take the load down, before the give-up.
  EXPECT_EQ(flow.NextDue(kGiveUp), t0 + ClientFlow::kSendStall);
  EXPECT_FALSE(flow.Stalled(t0 + ClientFlow::kSendStall - milliseconds(1)));
  EXPECT_TRUE(flow.Stalled(t0 + ClientFlow::kSendStall));
  EXPECT_EQ(flow.LoadChange(s.fd, 5000, 1000, t0 + ClientFlow::kSendStall), std::optional<bool>(false));
  EXPECT_TRUE(flow.TookNothing(t0 + ClientFlow::kSendStall));
}

TEST_F(StuckClient, WhatThePeerTakesStartsTheStallAgain) {
  EXPECT_TRUE(flow.TookNothing(t0));
  const Clock::time_point t1 = t0 + milliseconds(3000);
  flow.SeeTaken(s.fd, t1);  // nothing taken yet
  EXPECT_TRUE(flow.TookNothing(t1));
  s.Take();
  flow.SeeTaken(s.fd, t1);
  EXPECT_FALSE(flow.TookNothing(t1));  // a slow reader, not one that takes nothing
  // The stall's clock runs from what it took last.
  EXPECT_FALSE(flow.Stalled(t0 + ClientFlow::kSendStall));
  EXPECT_TRUE(flow.Stalled(t1 + ClientFlow::kSendStall));
  // Stuck again later: the clock starts then, whatever came before.
  flow.Drained();
  EXPECT_FALSE(flow.Stalled(t1 + ClientFlow::kSendStall));
  const Clock::time_point t2 = t1 + milliseconds(10000);
  s.Send(flow, 10, t2);
  flow.Blocked(t2);
  EXPECT_TRUE(flow.TookNothing(t2));
  EXPECT_FALSE(flow.Stalled(t2 + ClientFlow::kSendStall - milliseconds(1)));
}

TEST(ClientFlow, GivenUpOnlyAfterTakingNothingForTheGiveUpTime) {
  SocketPair s;
  ASSERT_GE(s.fd, 0);
  ClientFlow flow(TSrvBounds{});
  const Clock::time_point t0 = Clock::now();
  EXPECT_EQ(flow.NextDue(kGiveUp), std::nullopt);  // nothing sent: nothing due
  EXPECT_FALSE(flow.TakesNothing(s.fd, t0 + 10 * kGiveUp, kGiveUp));
  s.Send(flow, 100, t0);
  EXPECT_EQ(flow.NextDue(kGiveUp), t0 + kGiveUp);
  EXPECT_FALSE(flow.TakesNothing(s.fd, t0 + kGiveUp - milliseconds(1), kGiveUp));
  EXPECT_TRUE(flow.TakesNothing(s.fd, t0 + kGiveUp, kGiveUp));
  // What it took at the last look keeps it.
  s.Take();
  EXPECT_FALSE(flow.TakesNothing(s.fd, t0 + kGiveUp, kGiveUp));
  EXPECT_EQ(flow.NextDue(kGiveUp), std::nullopt);
}
