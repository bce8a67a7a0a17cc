// The plug-in's handling of posted events on the router thread: which
// connection becomes the control connection, when the session opens and what
// is dropped. Events are handed in as the router hands them over.
#include <cstring>

#include "tests/plugins/muva/MuvaFixture.h"

using namespace muvatest;

namespace {

class MuvaEvents : public MuvaFixture {
 protected:
  void SetUp() override {
    MuvaFixture::SetUp();
    StartPlugin();
  }
};

TEST_F(MuvaEvents, OnlyTheConfiguredPeerAndPortBecomeTheControlConnection) {
  struct Case {
    const char* address;
    int portDelta;  // added to the plug-in's port
    bool accepted;
  } cases[] = {
      {PeerAddress, 0, true},
      {PeerAddress, 1, false},     // right address, another port
      {"127.0.0.1", 0, false},     // another address
      {"127.0.0.2 ", 0, false},    // the text must match exactly
      {"127.0.0.22", 0, false},
      {"", 0, false},
  };
  int32_t client = 10;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " +" + std::to_string(c.portDelta));
    Connected(client, port_ + c.portDelta, c.address);
    EXPECT_EQ(plugin_->ControlClient(), c.accepted ? client : -1);
    Connected(client, port_ + c.portDelta, c.address, false);
    EXPECT_EQ(plugin_->ControlClient(), -1);
    ++client;
  }
  EXPECT_TRUE(Logged("connection 11 from 127.0.0.2:" + std::to_string(port_ + 1) + " refused: not the control peer"));
}

TEST_F(MuvaEvents, SessionOpensOnlyWithTypeTwoValueZeroAndEndsWithTheConnection) {
  Connected(3, port_, PeerAddress);
  ASSERT_EQ(plugin_->ControlClient(), 3);

  Data(3, ControlMessage(2, 1, 99));      // value 1 opens nothing
  Data(3, ControlMessage(1, 0, 99));      // nor does type 1
  Data(3, ControlMessage(2, 0, 99, 9));   // nor a 9-byte message
  EXPECT_FALSE(plugin_->SessionOpen());
  EXPECT_EQ(plugin_->Session(), -1);
  EXPECT_TRUE(Logged("message of 9 bytes from client 3 dropped: shorter than 10 bytes"));

  Data(3, ControlMessage(2, 0, 0x12345678, 14));
  EXPECT_TRUE(plugin_->SessionOpen());
  EXPECT_EQ(plugin_->Session(), 0x12345678);

  // With the session open: types 0 to 2 are taken, others and short ones dropped.
  for (const auto& m : {ControlMessage(0, 0, 1), ControlMessage(1, 5, 1), ControlMessage(2, 0, 7),
                        ControlMessage(9, 0, 1), ControlMessage(2, 0, 7, 9), std::vector<uint8_t>{}})
    Data(3, m);
  EXPECT_EQ(plugin_->Session(), 0x12345678);
  EXPECT_TRUE(Logged("dropped: unknown type 9"));
  EXPECT_TRUE(Logged("message of 0 bytes from client 3 dropped"));

  // Another client's disconnect leaves it alone; its own ends the session.
  Connected(4, 1234, "127.0.0.1", false);
  EXPECT_EQ(plugin_->Session(), 0x12345678);
  Connected(3, port_, PeerAddress, false);
  EXPECT_FALSE(plugin_->SessionOpen());
  EXPECT_EQ(plugin_->Session(), -1);
  EXPECT_EQ(plugin_->ControlClient(), -1);

  // The next connection of the peer has to open a session of its own.
  Connected(5, port_, PeerAddress);
  EXPECT_EQ(plugin_->ControlClient(), 5);
  EXPECT_FALSE(plugin_->SessionOpen());
  Data(5, ControlMessage(2, 0, 0xFFFFFFFF));
  EXPECT_TRUE(plugin_->SessionOpen());  // even with the number -1
  EXPECT_EQ(plugin_->Session(), -1);
  Data(5, ControlMessage(2, 0, 42));  // already open: no new number
  EXPECT_EQ(plugin_->Session(), -1);
}

TEST_F(MuvaEvents, ASecondConnectionIsRefusedWhileTheControlConnectionIsHeld) {
  Connected(1, port_, PeerAddress);
  Connected(2, port_, PeerAddress);  // the same peer again
  Connected(7, 5555, "10.0.0.7");
  EXPECT_EQ(plugin_->ControlClient(), 1);
  EXPECT_TRUE(Logged("connection 2 from 127.0.0.2:" + std::to_string(port_) +
                     " refused: the control connection is held by client 1"));
  // Their data neither opens a session nor disturbs the control connection.
  Data(2, ControlMessage(2, 0, 5));
  Data(7, ControlMessage(2, 0, 5));
  EXPECT_FALSE(plugin_->SessionOpen());
  EXPECT_TRUE(Logged("from client 7 dropped: not from the control connection"));
  Connected(2, port_, PeerAddress, false);
  EXPECT_EQ(plugin_->ControlClient(), 1);
}

TEST_F(MuvaEvents, MalformedPostedEventsAreDropped) {
  Connected(1, port_, PeerAddress);
  const std::string good = TMUVANewProtSoftSwitch::ConnectionRecord(1, port_, PeerAddress);
  // A record of 7 bytes is no connection event: the control client stays.
  plugin_->ProcessPostedData(-2, good.data(), 7);
  EXPECT_EQ(plugin_->ControlClient(), 1);
  plugin_->ProcessPostedData(-2, nullptr, 12);
  plugin_->ProcessPostedData(5, nullptr, 3);
  plugin_->ProcessPostedData(1, good.data(), -4);
  plugin_->ProcessPostedData(-3, good.data(), static_cast<int32_t>(good.size()));
  EXPECT_EQ(plugin_->ControlClient(), 1);
  EXPECT_TRUE(Logged("posted event -2 with 7 bytes dropped"));

  // An address without its NUL ends with the record; 8 bytes is an empty address.
  Connected(1, port_, PeerAddress, false);
  plugin_->ProcessPostedData(-1, good.data(), static_cast<int32_t>(good.size()) - 1);
  EXPECT_EQ(plugin_->ControlClient(), 1);
  plugin_->ProcessPostedData(-2, good.data(), 8);
  EXPECT_EQ(plugin_->ControlClient(), -1);
}

TEST_F(MuvaEvents, ConnectionRecordLayout) {
  const std::string r = TMUVANewProtSoftSwitch::ConnectionRecord(0x01020304, 0xA0B0C0D0u, "10.1.2.3");
  ASSERT_EQ(r.size(), 8u + 8u + 1u);  // the address length + 9
  int32_t client;
  uint32_t port;
  std::memcpy(&client, r.data(), 4);
  std::memcpy(&port, r.data() + 4, 4);
  EXPECT_EQ(client, 0x01020304);
  EXPECT_EQ(port, 0xA0B0C0D0u);
  EXPECT_STREQ(r.c_str() + 8, "10.1.2.3");
}

TEST(MuvaSettings, WithoutAPortNoServerRuns) {
  SetRuntimeLibraryFolder(MUVA_BIN_DIR);
  TTempFolder folder("muva-settings");
  const std::string file = folder.Path() + "/none.conf";  // missing file: the defaults
  TMUVANewProtSoftSwitch plugin(file, nullptr, nullptr, nullptr);
  EXPECT_EQ(plugin.Port(), -1);
  EXPECT_EQ(plugin.ControlPeerAddress(), "");
  EXPECT_FALSE(plugin.ServerActive());
  // Even a record that names the port -1 finds no control peer.
  const std::string r = TMUVANewProtSoftSwitch::ConnectionRecord(0, 0xFFFFFFFFu, "");
  plugin.ProcessPostedData(-1, r.data(), static_cast<int32_t>(r.size()));
  EXPECT_EQ(plugin.ControlClient(), -1);
}

}  // namespace
