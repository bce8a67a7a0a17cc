// The TPKT server binding's contract with its library, against scripted
// libraries.
#include <gtest/gtest.h>

#include "app/Icommontransport.h"
#include "app/Uservertransport.h"
#include "tests/common/fakes/fake_open.h"
#include "tests/common/fakes/fake_state.h"

namespace {

FakeServerState* State(const std::string& folder) {
  return OpenFakeState<FakeServerState>(folder, "srv_MUVA_TPKT_Transport.so", "FakeServer");
}

class ServerContract : public ::testing::Test {
 protected:
  void Use(const std::string& folder) {
    SetRuntimeLibraryFolder(std::string(MUVA_FAKE_DIR) + "/" + folder);
    fake_ = State(folder);
    ASSERT_NE(fake_, nullptr);
  }
  void TearDown() override { SetRuntimeLibraryFolder(MUVA_BIN_DIR); }
  FakeServerState* fake_ = nullptr;
};

TEST_F(ServerContract, OnlyRoutinesWithHandlersReachTheLibrary) {
  Use("server_full");
  tTPKTServerWrapper s;
  int received = 0;
  ASSERT_TRUE(s.StartServer("0.0.0.0", 1, nullptr,
                            [&](tTPKTServerWrapper* w, int32_t, void*, int32_t n) {
                              EXPECT_EQ(w, &s);
                              received += n;
                            },
                            [&](tTPKTServerWrapper*, int32_t, const char*, uint32_t) {}, nullptr));
  EXPECT_EQ(fake_->onSent, nullptr);
  EXPECT_EQ(fake_->onGone, nullptr);
  ASSERT_NE(fake_->onReceived, nullptr);
  ASSERT_NE(fake_->onNewClient, nullptr);
  fake_->onReceived(s.ServerId(), 1, "abc", 3);
  EXPECT_EQ(received, 3);
  // An event for an id that no running server has calls nothing.
  fake_->onReceived(s.ServerId() + 100, 1, "abc", 3);
  EXPECT_EQ(received, 3);
  EXPECT_TRUE(s.SendTo("10.0.0.1", 5, "x", 1));
  int32_t id = s.ServerId();
  EXPECT_TRUE(s.StopServer());
  EXPECT_EQ(fake_->stops, 1);
  fake_->onReceived(id, 1, "abc", 3);  // late call for the stopped server
  EXPECT_EQ(received, 3);
}

TEST_F(ServerContract, RestartStopsTheOldServerFirst) {
  Use("server_full");
  tTPKTServerWrapper s;
  ASSERT_TRUE(s.StartServer("", 1, nullptr, nullptr, nullptr, nullptr));
  int32_t first = s.ServerId();
  ASSERT_TRUE(s.StartServer("", 2, nullptr, nullptr, nullptr, nullptr));
  EXPECT_EQ(fake_->stops, 1);
  EXPECT_EQ(fake_->starts, 2);
  EXPECT_NE(s.ServerId(), first);
  EXPECT_EQ(TPKTServerWrapperHolder.GetServer(first), nullptr);
  EXPECT_EQ(TPKTServerWrapperHolder.GetServer(s.ServerId()), &s);
}

TEST_F(ServerContract, HandlerExceptionStaysOnOurSide) {
  Use("server_full");
  tTPKTServerWrapper s;
  ASSERT_TRUE(s.StartServer("", 1, nullptr,
                            [](tTPKTServerWrapper*, int32_t, void*, int32_t) { throw std::runtime_error("x"); },
                            nullptr, nullptr));
  fake_->onReceived(s.ServerId(), 1, "a", 1);
  // The registry lock was left: another thread can take it.
  std::thread t([] { EXPECT_EQ(TPKTServerWrapperHolder.GetServer(-5), nullptr); });
  t.join();
}

TEST_F(ServerContract, OldLibraryLacksSendToAndInterfaces) {
  Use("server_old");
  tTPKTServerWrapper s;
  ASSERT_TRUE(s.StartServer("", 1, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(s.SendTo("10.0.0.1", 5, "x", 1));
  EXPECT_TRUE(s.SendToAll("x", 1));
  std::string ip;
  EXPECT_FALSE(GetFirstLocalIP(ip));
  EXPECT_EQ(ip, "Error <Too old DLL \"srv_MUVA_TPKT_Transport.dll\" was found>");
}

TEST_F(ServerContract, FirstLocalIPFromTheAnswer) {
  Use("server_full");
  std::string ip;
  fake_->interfaces = "10.1.2.3,192.168.7.7";
  EXPECT_TRUE(GetFirstLocalIP(ip));
  EXPECT_EQ(ip, "10.1.2.3");
  fake_->interfaces = "";
  EXPECT_FALSE(GetFirstLocalIP(ip));
  EXPECT_EQ(ip, "Error <No one net interface found>");
  fake_->interfacesResult = 13;
  EXPECT_FALSE(GetFirstLocalIP(ip));
  EXPECT_EQ(ip, "Error <GetListAccessibleInterfaces> code=13");
}

}  // namespace
