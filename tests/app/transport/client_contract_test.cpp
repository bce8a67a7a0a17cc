// The controller link's contract with its library, against scripted
// libraries that record each call.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/Icommontransport.h"
#include "app/Uclienttransport.h"
#include "tests/common/fakes/fake_open.h"
#include "tests/common/fakes/fake_state.h"

namespace {

FakeClientState* State(const std::string& folder) {
  return OpenFakeState<FakeClientState>(folder, "cl_muva_transport.so", "FakeClient");
}

class ClientContract : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRuntimeLibraryFolder(std::string(MUVA_FAKE_DIR) + "/client_full");
    fake_ = State("client_full");
    ASSERT_NE(fake_, nullptr);
  }
  void TearDown() override { SetRuntimeLibraryFolder(MUVA_BIN_DIR); }
  FakeClientState* fake_ = nullptr;
};

TEST_F(ClientContract, ConnectingTwiceBeforeUpReusesTheTermination) {
  TQEN_MUVAClient link;
  link.SetConnected(true);
  link.SetConnected(true);
  EXPECT_EQ(fake_->creates, 1);
  EXPECT_EQ(fake_->connects, 2);
  EXPECT_EQ(link.TerminationId(), 7);
  // Still connecting: a disconnect request changes nothing but the codes.
  link.SetLastError(99);
  link.SetConnected(false);
  EXPECT_EQ(fake_->disconnects, 0);
  EXPECT_EQ(link.GetLastError(), 0);
}

TEST_F(ClientContract, LinkEventsFollowTheLibrarysCalls) {
  TQEN_MUVAClient link;
  int up = 0, down = 0;
  bool upInDown = false;
  uint32_t reasonInDown = 0;
  link.SetOnConnected([&](TQEN_MUVAClient*) { ++up; });
  link.SetOnDisconnected([&](TQEN_MUVAClient* c) {
    ++down;
    upInDown = c->GetConnected();
    reasonInDown = c->GetLastConnectionErr();
  });
  link.SetConnected(true);
  EXPECT_FALSE(link.GetConnected());
  fake_->onConnected(7, fake_->user);
  EXPECT_TRUE(link.GetConnected());
  EXPECT_EQ(up, 1);
  link.SetConnected(true);  // already up: nothing asked
  EXPECT_EQ(fake_->connects, 1);
  link.SetConnected(false);
  EXPECT_EQ(fake_->disconnects, 1);
  EXPECT_TRUE(link.GetConnected());  // until the library reports the drop
  fake_->onDisconnected(7, fake_->user);
  EXPECT_EQ(down, 1);
  EXPECT_TRUE(upInDown);
  EXPECT_EQ(reasonInDown, 77u);
  EXPECT_FALSE(link.GetConnected());
}

TEST_F(ClientContract, SendLoadHandlerIsHandedOverAtConnect) {
  TQEN_MUVAClient link;
  uint32_t seenLimit = 0;
  bool seenUp = false;
  link.SetOnSendLoadInfo(500, [&](TQEN_MUVAClient*, uint32_t limit, bool isUp) {
    seenLimit = limit;
    seenUp = isUp;
  });
  link.SetConnected(true);
  EXPECT_EQ(fake_->loadLimit, 500u);
  ASSERT_NE(fake_->onLoad, nullptr);
  fake_->onLoad(7, 500, 1, fake_->user);
  EXPECT_EQ(seenLimit, 500u);
  EXPECT_TRUE(seenUp);
}

TEST_F(ClientContract, FailedConnectsReachTheirHandlerWithReasonAndText) {
  TQEN_MUVAClient link;
  std::vector<std::pair<uint32_t, std::string>> failures;
  link.SetOnConnectFailed(
      [&](TQEN_MUVAClient*, uint32_t reason, const std::string& text) { failures.emplace_back(reason, text); });
  link.SetConnected(true);
  ASSERT_NE(fake_->onConnectFailed, nullptr);
  fake_->onConnectFailed(7, 6, "connection refused by 127.0.0.1:9", fake_->user);
  fake_->onConnectFailed(7, 9, nullptr, fake_->user);
  EXPECT_EQ(failures, (std::vector<std::pair<uint32_t, std::string>>{{6, "connection refused by 127.0.0.1:9"},
                                                                        {9, ""}}));
  EXPECT_FALSE(link.GetConnected());
}

TEST_F(ClientContract, ConnectionInfoRetryKeepsNoTerminator) {
  TQEN_MUVAClient link;
  link.SetConnected(true);
  std::string longInfo(99, 'i');
  fake_->info = longInfo.c_str();
  EXPECT_EQ(link.GetConnectionInfo(), longInfo);  // from the second call, without its NUL
  fake_->info = "short";
  EXPECT_EQ(link.GetConnectionInfo(), "short");
  // A size reported beyond the buffer is not trusted.
  fake_->reportedSize = 1000000;
  EXPECT_EQ(link.GetConnectionInfo(), "short");
  fake_->reportedSize = -5;
  EXPECT_EQ(link.GetConnectionInfo(), "");
}

TEST_F(ClientContract, DestructionStopsLoadReportsAndDestroysTheTermination) {
  {
    TQEN_MUVAClient link;
    link.SetConnected(true);
    fake_->onConnected(7, fake_->user);
  }
  EXPECT_EQ(fake_->disconnects, 1);
  EXPECT_EQ(fake_->destroys, 1);
  EXPECT_EQ(fake_->loadLimit, 0u);
  EXPECT_EQ(fake_->onLoad, nullptr);
}

TEST_F(ClientContract, DataWithoutHandlerGoesToTheRingWithHandlerAsACopy) {
  TQEN_MUVAClient link;
  link.SetConnected(true);
  fake_->onReceive(7, "ring", 4, fake_->user);
  std::string got;
  link.SetOnDataReceive([&](TQEN_MUVAClient*, void*& d, uint32_t n) { got.assign(static_cast<char*>(d), n); });
  fake_->onReceive(7, "copy", 4, fake_->user);
  EXPECT_EQ(got, "copy");
  char buf[8];
  int32_t size = sizeof buf;
  ASSERT_EQ(link.GetDataFromReceive(buf, size, 0), trOK);
  EXPECT_EQ(std::string(buf, 4), "ring");
  std::string sent;
  link.SetOnDataSend([&](TQEN_MUVAClient*, void*& d, uint32_t n) { sent.assign(static_cast<char*>(d), n); });
  fake_->onSent(7, "out", 3, fake_->user);
  EXPECT_EQ(sent, "out");
}

// A library without its required entry points counts as a missing one: each
// connect tries it again and raises the disconnect of a missing library.
TEST(ClientContractPartial, IncompleteLibraryCountsAsMissing) {
  SetRuntimeLibraryFolder(std::string(MUVA_FAKE_DIR) + "/client_partial");
  FakeClientState* fake = State("client_partial");
  ASSERT_NE(fake, nullptr);
  {
    TQEN_MUVAClient link;
    int down = 0;
    uint32_t reason = 0;
    link.SetOnDisconnected([&](TQEN_MUVAClient* c) {
      ++down;
      reason = c->GetLastConnectionErr();
    });
    link.SetConnected(true);
    EXPECT_EQ(link.GetLastError(), trNoLibrary);
    EXPECT_EQ(down, 1);
    EXPECT_EQ(reason, static_cast<uint32_t>(trNoLibrary));
    EXPECT_FALSE(link.LibraryLoaded());
    EXPECT_EQ(fake->creates, 0);
    EXPECT_EQ(link.GetConnectionInfo(), "");
    link.SetConnected(true);  // tried again
    EXPECT_EQ(link.GetLastError(), trNoLibrary);
    EXPECT_EQ(down, 2);
  }
  SetRuntimeLibraryFolder(MUVA_BIN_DIR);
}

}  // namespace
