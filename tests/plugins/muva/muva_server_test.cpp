// The plug-in's server over loopback with real TPKT clients: the control peer
// 127.0.0.2 connects from the plug-in's port; everybody else is closed.
#include <algorithm>
#include <thread>

#include "tests/plugins/muva/MuvaFixture.h"

using namespace muvatest;
using namespace nettest;

namespace {

class MuvaServer : public MuvaFixture {
 protected:
  void TearDown() override {
    for (int fd : fds_) close(fd);
    MuvaFixture::TearDown();
  }
  int Client(const char* address, uint16_t port) {
    int fd = ConnectFrom(address, port, port_);
    if (fd >= 0) fds_.push_back(fd);
    return fd;
  }
  // Refused clients are closed by the server.
  void ExpectRefused(int fd) {
    ASSERT_GE(fd, 0);
    bool closed = false;
    std::thread reader([&] { closed = SeesEof(fd); });
    EXPECT_TRUE(PumpUntil([&] { return Logged("refused"); }));
    reader.join();
    EXPECT_TRUE(closed);
  }
  std::vector<int> fds_;
};

TEST_F(MuvaServer, ControlPeerOpensASessionAndOthersAreClosed) {
  StartPlugin();

  // The right port from the wrong address.
  ExpectRefused(Client("127.0.0.3", port_));
  EXPECT_EQ(plugin_->ControlClient(), -1);
  {
    std::lock_guard<std::mutex> lk(logMutex);
    logLines.clear();
  }

  const int control = Client(PeerAddress, port_);
  ASSERT_GE(control, 0);
  ASSERT_TRUE(PumpUntil([&] { return plugin_->ControlClient() >= 0; }));

  // Short and garbage payloads first: logged and dropped.
  ASSERT_TRUE(SendAll(control, Tpkt(ControlMessage(2, 0, 5, 9))));
  ASSERT_TRUE(SendAll(control, Tpkt({0xFF})));
  ASSERT_TRUE(SendAll(control, Tpkt(ControlMessage(200, 0xFFFF, 0xFFFFFFFF, 300))));
  ASSERT_TRUE(PumpUntil([&] { return Logged("dropped: unknown type 200"); }));
  EXPECT_TRUE(Logged("message of 9 bytes from client " + std::to_string(plugin_->ControlClient()) + " dropped"));
  EXPECT_FALSE(plugin_->SessionOpen());

  ASSERT_TRUE(SendAll(control, Tpkt(ControlMessage(2, 0, 4711))));
  ASSERT_TRUE(PumpUntil([&] { return plugin_->SessionOpen(); }));
  EXPECT_EQ(plugin_->Session(), 4711);

  // The same peer from another port, and another peer, while the session runs.
  {
    std::lock_guard<std::mutex> lk(logMutex);
    logLines.clear();
  }
  ExpectRefused(Client(PeerAddress, 0));
  {
    std::lock_guard<std::mutex> lk(logMutex);
    logLines.clear();
  }
  ExpectRefused(Client("127.0.0.1", 0));
  EXPECT_EQ(plugin_->Session(), 4711);

  // The control connection is still served.
  ASSERT_TRUE(SendAll(control, Tpkt(ControlMessage(7, 0, 0))));
  ASSERT_TRUE(PumpUntil([&] { return Logged("dropped: unknown type 7"); }));

  // Its end ends the session.
  close(control);
  fds_.erase(std::find(fds_.begin(), fds_.end(), control));
  ASSERT_TRUE(PumpUntil([&] { return plugin_->ControlClient() == -1; }));
  EXPECT_FALSE(plugin_->SessionOpen());
  EXPECT_EQ(plugin_->Session(), -1);
}

}  // namespace
