// The controller link over loopback against a plain TCP peer.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "app/Icommontransport.h"
#include "app/Uclienttransport.h"
#include "tests/common/NetTestUtil.h"
#include "tests/common/VanishingHost.h"

using namespace nettest;

namespace {

// What the link's events delivered, shared with the library's threads.
struct Recorder {
  std::mutex m;
  std::vector<std::vector<uint8_t>> blocks;
  std::atomic<int> connected{0}, disconnected{0};
  std::atomic<bool> connectedSeenInDisconnect{false};
  std::atomic<uint32_t> reasonInDisconnect{0};
  std::string infoInDisconnect;  // written before disconnected is counted up

  size_t Count() {
    std::lock_guard<std::mutex> lk(m);
    return blocks.size();
  }
  std::vector<std::vector<uint8_t>> Blocks() {
    std::lock_guard<std::mutex> lk(m);
    return blocks;
  }
};

std::unique_ptr<TQEN_MUVAClient> MakeLink(uint16_t port, const std::shared_ptr<Recorder>& rec,
                                          const std::string& host = "127.0.0.1") {
  auto link = std::make_unique<TQEN_MUVAClient>();
  link->ConnectionParams = "0.0.0.0:0," + host + ":" + std::to_string(port);
  link->SetOnConnected([rec](TQEN_MUVAClient*) { ++rec->connected; });
  link->SetOnDisconnected([rec](TQEN_MUVAClient* c) {
    rec->connectedSeenInDisconnect = c->GetConnected();
    rec->reasonInDisconnect = c->GetLastConnectionErr();
    rec->infoInDisconnect = c->GetConnectionInfo();
    ++rec->disconnected;
  });
  link->SetOnDataReceive([rec](TQEN_MUVAClient*, void*& data, uint32_t size) {
    std::lock_guard<std::mutex> lk(rec->m);
    auto* p = static_cast<uint8_t*>(data);
    rec->blocks.emplace_back(p, p + size);
  });
  return link;
}

class ClientLink : public ::testing::Test {
 protected:
  void SetUp() override { SetRuntimeLibraryFolder(MUVA_BIN_DIR); }
  void TearDown() override {
    if (peer_ >= 0) close(peer_);
  }
  // Connects the link and accepts it at the peer; set is done to the link
  // before it connects.
  void Up() { Up(listener_); }
  void Up(Listener& listener, const std::function<void(TQEN_MUVAClient&)>& set = nullptr) {
    link_ = MakeLink(listener.Port(), rec_, listener.Address());
    if (set) set(*link_);
    link_->SetConnected(true);
    ASSERT_EQ(link_->GetLastError(), 0);
    peer_ = listener.Accept();
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(WaitFor([&] { return link_->GetConnected() && rec_->connected.load() == 1; }));
  }

  // After a drop: the link comes back to the listener on its own and sends.
  void ExpectReconnected(Listener& listener) {
    if (peer_ >= 0) close(peer_);
    peer_ = listener.Accept();
    ASSERT_GE(peer_, 0);
    ASSERT_TRUE(WaitFor([&] { return rec_->connected.load() == 2 && link_->GetConnected(); }));
    link_->SendStr("again");
    EXPECT_EQ(ReadExact(peer_, 9), Tpkt(Bytes("again")));
  }

  Listener listener_;
  std::shared_ptr<Recorder> rec_ = std::make_shared<Recorder>();
  std::unique_ptr<TQEN_MUVAClient> link_;
  int peer_ = -1;
};

TEST_F(ClientLink, FramesArriveWholeHoweverTcpCutsThem) {
  Up();
  std::vector<uint8_t> a = Bytes("first packet"), b = Bytes("second"), c = Bytes("third one");
  std::vector<uint8_t> fa = Tpkt(a);
  // One frame across three segments, cut inside the header and the body.
  ASSERT_TRUE(SendAll(peer_, {fa.begin(), fa.begin() + 2}));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(SendAll(peer_, {fa.begin() + 2, fa.begin() + 7}));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(SendAll(peer_, {fa.begin() + 7, fa.end()}));
  // Two frames in one segment.
  std::vector<uint8_t> two = Tpkt(b), fc = Tpkt(c);
  two.insert(two.end(), fc.begin(), fc.end());
  ASSERT_TRUE(SendAll(peer_, two));
  ASSERT_TRUE(WaitFor([&] { return rec_->Count() >= 3; }));
  EXPECT_EQ(rec_->Blocks(), (std::vector<std::vector<uint8_t>>{a, b, c}));
}

TEST_F(ClientLink, LargestFrameBothWays) {
  Up();
  std::vector<uint8_t> big(CLT_MAX_PAYLOAD);
  for (size_t i = 0; i < big.size(); ++i) big[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(SendAll(peer_, Tpkt(big)));
  ASSERT_TRUE(WaitFor([&] { return rec_->Count() == 1; }));
  EXPECT_EQ(rec_->Blocks()[0], big);

  link_->SendPtr(big.data(), static_cast<int32_t>(big.size()));
  EXPECT_EQ(ReadExact(peer_, big.size() + 4), Tpkt(big));
}

TEST_F(ClientLink, SendFramesEachBlockAndRefusesOversizedOnes) {
  Up();
  link_->SendStr("hello");
  link_->SendPtr("", 0);
  EXPECT_EQ(ReadExact(peer_, 9), Tpkt(Bytes("hello")));
  EXPECT_EQ(ReadExact(peer_, 4), Tpkt({}));
  // A block that no 16-bit TPKT length can carry, or a negative size, never
  // reaches the wire.
  std::vector<uint8_t> tooBig(CLT_MAX_PAYLOAD + 1, 0xAA);
  link_->SendPtr(tooBig.data(), static_cast<int32_t>(tooBig.size()));
  link_->SendPtr(tooBig.data(), -1);
  link_->SendStr("x");
  EXPECT_EQ(ReadExact(peer_, 5), Tpkt(Bytes("x")));
}

TEST_F(ClientLink, PeerCloseGivesDisconnectThenReconnects) {
  Up();
  EXPECT_EQ(rec_->connected.load(), 1);
  close(peer_);
  peer_ = -1;
  ASSERT_TRUE(WaitFor([&] { return rec_->disconnected.load() == 1; }));
  // The handler still read the link as up, with the reason set.
  EXPECT_TRUE(rec_->connectedSeenInDisconnect.load());
  EXPECT_EQ(rec_->reasonInDisconnect.load(), static_cast<uint32_t>(CLT_REASON_PEER_CLOSED));
  EXPECT_NE(rec_->infoInDisconnect.find(" -> 127.0.0.1:"), std::string::npos) << rec_->infoInDisconnect;
  ASSERT_TRUE(WaitFor([&] { return !link_->GetConnected(); }));
  ExpectReconnected(listener_);
}

TEST_F(ClientLink, NotTpktFromPeerDropsTheLink) {
  Up();
  ASSERT_TRUE(SendAll(peer_, {0x47, 0x45, 0x54, 0x20, 0x2F}));
  ASSERT_TRUE(WaitFor([&] { return rec_->disconnected.load() == 1; }));
  EXPECT_EQ(rec_->reasonInDisconnect.load(), static_cast<uint32_t>(CLT_REASON_BAD_FRAME));
  EXPECT_TRUE(SeesEof(peer_));
  EXPECT_EQ(rec_->Count(), 0u);
}

TEST_F(ClientLink, ConnectionInfoAndServerName) {
  EXPECT_EQ(MakeLink(1, rec_)->GetConnectionInfo(), "");  // library not loaded yet
  Up();
  std::string info = link_->GetConnectionInfo();
  EXPECT_NE(info.find("127.0.0.1:" + std::to_string(listener_.Port())), std::string::npos) << info;
  EXPECT_EQ(info.size(), std::strlen(info.c_str()));  // no NUL kept in the text
  EXPECT_EQ(link_->GetConnectedServerWS(), "127.0.0.1");
}

TEST_F(ClientLink, ServerNameOfHostNameIsResolved) {
  rec_ = std::make_shared<Recorder>();
  link_ = MakeLink(listener_.Port(), rec_);
  link_->ConnectionParams = "0.0.0.0:0,localhost:" + std::to_string(listener_.Port());
  EXPECT_EQ(link_->GetConnectedServerWS(), link_->ConnectionParams);  // not connected: the whole text
  link_->SetConnected(true);
  peer_ = listener_.Accept();
  ASSERT_GE(peer_, 0);
  ASSERT_TRUE(WaitFor([&] { return link_->GetConnected(); }));
  EXPECT_EQ(link_->GetConnectedServerWS(), "localhost");
}

TEST_F(ClientLink, DisconnectRequestEndsTheLinkAndConnectRestartsIt) {
  Up();
  link_->SetConnected(false);
  EXPECT_EQ(link_->GetLastError(), 0);
  ASSERT_TRUE(WaitFor([&] { return rec_->disconnected.load() == 1 && !link_->GetConnected(); }));
  EXPECT_EQ(rec_->reasonInDisconnect.load(), static_cast<uint32_t>(CLT_REASON_LOCAL_REQUEST));
  EXPECT_TRUE(SeesEof(peer_));
  close(peer_);
  int32_t id = link_->TerminationId();
  link_->SetConnected(true);
  EXPECT_EQ(link_->TerminationId(), id);  // the termination is reused
  peer_ = listener_.Accept();
  ASSERT_GE(peer_, 0);
  ASSERT_TRUE(WaitFor([&] { return rec_->connected.load() == 2; }));
}

TEST_F(ClientLink, MissingLibraryRaisesDisconnectWithCode5) {
  TempDir empty;
  SetRuntimeLibraryFolder(empty.Path());
  auto link = MakeLink(listener_.Port(), rec_);
  for (int attempt = 1; attempt <= 2; ++attempt) {
    link->SetConnected(true);
    EXPECT_EQ(link->GetLastError(), trNoLibrary);
    EXPECT_FALSE(link->GetConnected());
    EXPECT_EQ(rec_->disconnected.load(), attempt);
    EXPECT_EQ(rec_->reasonInDisconnect.load(), static_cast<uint32_t>(trNoLibrary));
  }
  EXPECT_EQ(link->GetConnectionInfo(), "");
}

// The failed connects a link reports, shared with its thread.
struct Failures {
  std::mutex m;
  std::vector<std::pair<uint32_t, std::string>> seen;
  void Watch(TQEN_MUVAClient& link) {
    link.SetOnConnectFailed([this](TQEN_MUVAClient*, uint32_t reason, const std::string& text) {
      std::lock_guard<std::mutex> lk(m);
      seen.emplace_back(reason, text);
    });
  }
  size_t Count() {
    std::lock_guard<std::mutex> lk(m);
    return seen.size();
  }
  std::pair<uint32_t, std::string> At(size_t i) {
    std::lock_guard<std::mutex> lk(m);
    return seen.at(i);
  }
};

TEST_F(ClientLink, FailedConnectIsReportedWithItsReason) {
  TPortHold refusing;
  ASSERT_TRUE(refusing.Take(0));
  const std::string port = std::to_string(refusing.Port());
  const struct {
    std::string params;
    uint32_t reason;
    std::string text;
  } cases[] = {
      {"0.0.0.0:0,127.0.0.1:" + port, CLT_REASON_REFUSED, "connection refused by 127.0.0.1:" + port},
      {"0.0.0.0:0,nosuchhost.invalid:" + port, CLT_REASON_NO_HOST, "host nosuchhost.invalid not found"},
      {"nosuchlocal.invalid:0,127.0.0.1:" + port, CLT_REASON_NO_HOST, "host nosuchlocal.invalid not found"},
      // An address of no interface here (TEST-NET-1).
      {"192.0.2.1:0,127.0.0.1:" + port, CLT_REASON_CONNECT_FAILED,
       "bind to 192.0.2.1:0: Cannot assign requested address"},
  };
  for (const auto& c : cases) {
    Failures failures;
    TQEN_MUVAClient link;
    link.ConnectionParams = c.params;
    failures.Watch(link);
    link.SetConnected(true);
    ASSERT_TRUE(WaitFor([&] { return failures.Count() >= 1; })) << c.params;
    EXPECT_EQ(failures.At(0), std::make_pair(c.reason, c.text)) << c.params;
    EXPECT_FALSE(link.GetConnected());
  }
}

TEST_F(ClientLink, FailedConnectIsReportedAgainAfterTheLinkWasUp) {
  TPortHold controller;
  ASSERT_TRUE(controller.Take(0));
  Failures failures;
  link_ = MakeLink(controller.Port(), rec_);
  failures.Watch(*link_);
  link_->SetConnected(true);
  ASSERT_TRUE(WaitFor([&] { return failures.Count() == 1; }));
  peer_ = controller.ListenAndAccept();
  ASSERT_GE(peer_, 0);
  ASSERT_TRUE(WaitFor([&] { return rec_->connected.load() == 1; }));
  EXPECT_EQ(failures.Count(), 1u);
  ASSERT_TRUE(controller.Take(controller.Port()));
  close(peer_);
  peer_ = -1;
  ASSERT_TRUE(WaitFor([&] { return rec_->disconnected.load() == 1; }));
  ASSERT_TRUE(WaitFor([&] { return failures.Count() == 2; }));
  EXPECT_EQ(failures.At(1), failures.At(0));
  EXPECT_EQ(failures.At(1).first, static_cast<uint32_t>(CLT_REASON_REFUSED));
}

// A controller whose host vanished (no FIN, no RST) is given up within a
// minute: the link's socket probes the idle connection, and the polls it
// leaves untaken end it too (below).
TEST_F(ClientLink, LinkIsWatchedForAPeerThatVanishes) {
  Up();
  const int own = OtherEnd(peer_);
  ASSERT_GE(own, 0);
  const TPeerWatch watch = PeerWatchOf(own);
  const int seconds = watch.IdleGivenUpWithin();
  EXPECT_TRUE(seconds > 0 && seconds <= 60) << seconds;
  // No bound of the kernel's on what stays unacknowledged: it would cut a
  // slow reader. What the peer takes is watched by the library itself.
  EXPECT_EQ(watch.userTimeoutMs, 0u);
}

// A controller whose host vanished without a word (no FIN, no RST) takes the
// link down within two minutes, though what is sent to it waits in the
// socket, where no send time-out of the link's own sees it.
TEST_F(ClientLink, ControllerWhoseHostVanishedTakesTheLinkDown) {
  TVanishingHost host;
  if (!host.Ready()) GTEST_SKIP() << host.Why();
  std::unique_ptr<Listener> controller;
  ASSERT_TRUE(host.InHost([&] { controller = std::make_unique<Listener>(0, TVanishingHost::kHostAddress); }));
  Up(*controller);
  ASSERT_TRUE(host.Vanish());
  link_->SendStr("poll");
  EXPECT_TRUE(WaitFor([&] { return rec_->disconnected.load() == 1; }));
  EXPECT_EQ(rec_->reasonInDisconnect.load(), static_cast<uint32_t>(CLT_REASON_SOCKET_ERROR));
}

// A controller that takes nothing of what its socket holds, though nothing
// waits in the link, is given up once the time a peer may leave what it is
// sent untaken has passed (shortened for the test through the library's
// seam), as one whose host vanished.
TEST_F(ClientLink, ControllerThatTakesNothingTheSocketHoldsIsGivenUp) {
  setenv("MUVA_TEST_PEER_TIMEOUT_MS", "5000", 1);
  Listener stuck(4096);
  Up(stuck);
  unsetenv("MUVA_TEST_PEER_TIMEOUT_MS");
  // More than the peer's buffer takes, less than the link's socket holds.
  std::vector<uint8_t> block(50000, 0x22);
  ASSERT_EQ(link_->SendPtr(block.data(), static_cast<int32_t>(block.size())), CLT_OK);
  ASSERT_TRUE(WaitFor([&] { return rec_->disconnected.load() == 1; }));
  EXPECT_EQ(rec_->reasonInDisconnect.load(), static_cast<uint32_t>(CLT_REASON_SOCKET_ERROR));
}

TEST_F(ClientLink, DeletingALiveLinkJoinsItsThread) {
  Up();
  // The peer keeps sending while the link is deleted; no handler may run on
  // the freed component afterwards.
  Flood flood(peer_, "tick");
  ASSERT_TRUE(WaitFor([&] { return rec_->Count() > 10; }));
  link_.reset();
  size_t after = rec_->Count();
  int disc = rec_->disconnected.load();
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(rec_->Count(), after);
  EXPECT_EQ(rec_->disconnected.load(), disc);
  EXPECT_EQ(disc, 0);  // the destructor clears the link events first
  flood.Stop();
}

TEST_F(ClientLink, ExceptionFromAHandlerStaysOutOfTheLibrary) {
  link_ = MakeLink(listener_.Port(), rec_);
  link_->SetOnDataReceive([](TQEN_MUVAClient*, void*&, uint32_t) { throw std::runtime_error("handler fault"); });
  link_->SetConnected(true);
  peer_ = listener_.Accept();
  ASSERT_GE(peer_, 0);
  ASSERT_TRUE(WaitFor([&] { return link_->GetConnected(); }));
  ASSERT_TRUE(SendAll(peer_, Tpkt(Bytes("a"))));
  ASSERT_TRUE(SendAll(peer_, Tpkt(Bytes("b"))));
  link_->SendStr("still up");
  EXPECT_EQ(ReadExact(peer_, 12), Tpkt(Bytes("still up")));
  EXPECT_EQ(rec_->disconnected.load(), 0);
}

TEST_F(ClientLink, WithoutDataHandlerBlocksWaitInTheRing) {
  link_ = MakeLink(listener_.Port(), rec_);
  link_->SetOnDataReceive(nullptr);
  link_->SetConnected(true);
  peer_ = listener_.Accept();
  ASSERT_GE(peer_, 0);
  char buf[64];
  int32_t size = sizeof buf;
  EXPECT_EQ(link_->GetDataFromReceive(buf, size, 10), trTimeout);
  ASSERT_TRUE(SendAll(peer_, Tpkt(Bytes("ring block"))));
  size = 3;
  ASSERT_EQ(link_->GetDataFromReceive(buf, size, 10000), trBufferTooSmall);
  EXPECT_EQ(size, 10);
  size = sizeof buf;
  ASSERT_EQ(link_->GetDataFromReceive(buf, size, 10000), trOK);  // still counted after the 4
  EXPECT_EQ(std::string(buf, static_cast<size_t>(size)), "ring block");
  EXPECT_EQ(link_->GetDataFromSend(buf, size, 0), trNotAvailable);
}

// A peer that stops reading: the link takes blocks without waiting for it,
// up to its bound, and gives the link up when the peer stays stuck.
class StalledPeer : public ClientLink {
 protected:
  static constexpr size_t kBlock = 50000;

  // Sends block number n (its number in its first bytes) and keeps the
  // frame in stream_ when the link took it.
  int32_t SendBlock(uint32_t n) {
    std::vector<uint8_t> block(kBlock, static_cast<uint8_t>(n));
    std::memcpy(block.data(), &n, sizeof n);
    const int32_t r = link_->SendPtr(block.data(), static_cast<int32_t>(block.size()));
    if (r == CLT_OK) {
      const std::vector<uint8_t> frame = Tpkt(block);
      stream_.insert(stream_.end(), frame.begin(), frame.end());
    }
    return r;
  }
  // Blocks of CLT_SEND_QUEUE_LIMIT bytes in all: more than the socket holds,
  // within what the link may queue beyond it.
  void SendUpToTheBound() {
    for (uint32_t n = 0; stream_.size() + kBlock + 4 <= CLT_SEND_QUEUE_LIMIT; ++n) ASSERT_EQ(SendBlock(n), CLT_OK);
  }
  // What the peer reads until the stream ends.
  std::vector<uint8_t> ReadToEnd() {
    std::vector<uint8_t> got;
    uint8_t buf[65536];
    for (;;) {
      pollfd p{peer_, POLLIN, 0};
      if (poll(&p, 1, kEventWaitMs) <= 0) break;
      ssize_t n = recv(peer_, buf, sizeof buf, 0);
      if (n <= 0) break;
      got.insert(got.end(), buf, buf + n);
    }
    return got;
  }

  Listener stuck_{4096};
  std::vector<uint8_t> stream_;  // every frame the link took, in order
};

TEST_F(StalledPeer, BlocksQueuedWhileThePeerPausesArriveWholeWhenItReadsAgain) {
  Up(stuck_);
  SendUpToTheBound();
  EXPECT_EQ(ReadExact(peer_, stream_.size()), stream_);
  link_->SendStr("after");
  EXPECT_EQ(ReadExact(peer_, 9), Tpkt(Bytes("after")));
  EXPECT_EQ(rec_->disconnected.load(), 0);
}

TEST_F(StalledPeer, BlockBeyondTheBoundIsRefusedAndTheLinkDroppedThenRestored) {
  Up(stuck_);
  int32_t refused = CLT_OK;
  for (uint32_t n = 0; refused == CLT_OK && stream_.size() < 64u * 1024 * 1024; ++n) refused = SendBlock(n);
  EXPECT_EQ(refused, CLT_SEND_FAILED);
  ASSERT_TRUE(WaitFor([&] { return rec_->disconnected.load() == 1; }));
  EXPECT_EQ(rec_->reasonInDisconnect.load(), static_cast<uint32_t>(CLT_REASON_SEND_STALLED));
  EXPECT_NE(link_->SendPtr("x", 1), CLT_OK);  // nothing is taken for a link that is down

  // The socket still delivers what it held; what waited in the link beyond
  // it is gone with the link: up to the bound, and no frame fits after it.
  const std::vector<uint8_t> got = ReadToEnd();
  ASSERT_LE(got.size(), stream_.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), stream_.begin()));
  const size_t dropped = stream_.size() - got.size();
  EXPECT_LE(dropped, static_cast<size_t>(CLT_SEND_QUEUE_LIMIT));
  EXPECT_GT(dropped, CLT_SEND_QUEUE_LIMIT - (kBlock + 4));

  // Reconnected as after any drop, and sending again.
  ExpectReconnected(stuck_);
}

TEST_F(StalledPeer, QueueThatThePeerNeverTakesDropsTheLinkAfterTheSendTimeOut) {
  Up(stuck_);
  SendUpToTheBound();
  ASSERT_TRUE(WaitFor([&] { return rec_->disconnected.load() == 1; }));
  EXPECT_EQ(rec_->reasonInDisconnect.load(), static_cast<uint32_t>(CLT_REASON_SEND_STALLED));
}

// The send load: reported once what waits in the link rises above the
// limit, within the send that took it there, then once it falls to half of
// it or the session ends; one report at a time, up and down in turn.
TEST_F(StalledPeer, SendLoadIsReportedAboveTheLimitAndBackAtHalfOfItOrAtTheEndOfTheSession) {
  constexpr uint32_t kLimit = 100000;
  std::mutex m;
  std::vector<bool> reports;
  std::atomic<int> calls{0}, most{0};
  auto seen = [&] {
    std::lock_guard<std::mutex> g(m);
    return reports;
  };
  Up(stuck_, [&](TQEN_MUVAClient& link) {
    link.SetOnSendLoadInfo(kLimit, [&](TQEN_MUVAClient*, uint32_t limit, bool isUp) {
      most = std::max(most.load(), ++calls);
      EXPECT_EQ(limit, kLimit);
      {
        std::lock_guard<std::mutex> g(m);
        reports.push_back(isUp);
      }
      --calls;
    });
  });
  // Up within the send that took it above the limit: long before the bound.
  for (uint32_t n = 0; seen().empty(); ++n) {
    ASSERT_LT(stream_.size(), static_cast<size_t>(CLT_SEND_QUEUE_LIMIT)) << "no report";
    ASSERT_EQ(SendBlock(n), CLT_OK);
  }
  EXPECT_EQ(seen(), (std::vector<bool>{true}));
  // The peer takes it all: down once.
  EXPECT_EQ(ReadExact(peer_, stream_.size()), stream_);
  ASSERT_TRUE(WaitFor([&] { return seen().size() == 2; }));
  EXPECT_EQ(seen(), (std::vector<bool>{true, false}));

  // Up again, and down when the session ends with it all waiting.
  stream_.clear();
  for (uint32_t n = 0; seen().size() == 2; ++n) {
    ASSERT_LT(stream_.size(), static_cast<size_t>(CLT_SEND_QUEUE_LIMIT)) << "no report";
    ASSERT_EQ(SendBlock(n), CLT_OK);
  }
  close(peer_);
  peer_ = -1;
  ASSERT_TRUE(WaitFor([&] { return rec_->disconnected.load() == 1; }));
  EXPECT_EQ(seen(), (std::vector<bool>{true, false, true, false}));
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
