// The plug-in's own port server, on the real server library over loopback:
// the test plays the router thread, handing the server's posted events to
// the plug-in when it chooses.
#include <unistd.h>

#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "app/Icommontransport.h"
#include "tests/common/NetTestUtil.h"
#include "tests/common/Q584Fixture.h"

namespace {

using nettest::ConnectTo;
using nettest::Listener;
using nettest::ReadExact;
using nettest::SendAll;
using nettest::Tpkt;
using nettest::WaitFor;

// A posted server event, as the router would queue it.
struct TPosted {
  int32_t id;
  Bytes data;
};

class Q584PortServer : public ::testing::Test {
 protected:
  void SetUp() override { SetRuntimeLibraryFolder(MUVA_BIN_DIR); }
  void TearDown() override {
    for (int fd : clients_) close(fd);
    q.reset();
  }

  // The plug-in with its server on the port the settings give, after the
  // router's first turn.
  void Make(const std::string& port) {
    MakeWithoutClosure(port);
    InstallClosure();
    q->ProcessTimer(100);
  }
  // The plug-in as the router's termination manager makes it, before the
  // router gives it its post closure.
  void MakeWithoutClosure(const std::string& port) {
    WriteText(w.SettingsFile(), "[Common]\nPort=" + port + "\nVoiceServerIP=127.0.0.1\n");
    TQ584Options options = w.Options();
    options.StartServer = true;
    options.Send = nullptr;
    q = std::make_unique<TQ584SoftSwitch>(w.SettingsFile(), &w.terms, &w.contexts, &w.acp, options);
  }
  void InstallClosure() {
    q->PostToRouter = [this](int32_t id, const void* data, int32_t length) {
      const auto* bytes = static_cast<const uint8_t*>(data);
      std::lock_guard<std::mutex> g(lock_);
      posted_.push_back({id, Bytes(bytes, bytes + length)});
    };
  }
  // The plug-in on a free port in the loader state, which has a version
  // message; the port, 0 when none was free.
  uint16_t MakeInLoader() {
    const uint16_t port = FreePort();
    if (port == 0) return 0;
    Make(std::to_string(port));
    q->SetState(ppsLoader);
    return port;
  }
  // The next event the server posted, once it is there.
  TPosted NextPosted() {
    TPosted event{0, {}};
    EXPECT_TRUE(WaitFor([&] {
      std::lock_guard<std::mutex> g(lock_);
      if (posted_.empty()) return false;
      event = posted_.front();
      posted_.pop_front();
      return true;
    }));
    return event;
  }
  void Hand(const TPosted& event) {
    q->ProcessPostedData(event.id, event.data.data(), static_cast<int32_t>(event.data.size()));
  }
  int Connect(uint16_t port) {
    const int fd = ConnectTo(port);
    if (fd >= 0) clients_.push_back(fd);
    return fd;
  }
  // The next payload the client receives, as hex; empty when none comes.
  static std::string NextMessage(int fd) {
    const std::vector<uint8_t> header = ReadExact(fd, 4);
    if (header.size() != 4) return "";
    const size_t length = (static_cast<size_t>(header[2]) << 8 | header[3]) - 4;
    const std::vector<uint8_t> payload = ReadExact(fd, length);
    return payload.size() == length ? HexOf(payload) : "";
  }
  bool Logged(const std::string& text) const {
    for (const std::string& line : w.lines)
      if (line.find(text) != std::string::npos) return true;
    return false;
  }

  TQ584World w;
  std::unique_ptr<TQ584SoftSwitch> q;

 private:
  std::mutex lock_;
  std::deque<TPosted> posted_;
  std::vector<int> clients_;
};

// Messages go out while a new client's connection still waits in the
// router's queue: the client hears nothing before its version message.
TEST_F(Q584PortServer, TheFirstMessageAClientGetsIsItsVersionMessage) {
  const uint16_t port = MakeInLoader();
  ASSERT_GT(port, 0);
  const int first = Connect(port);
  ASSERT_GE(first, 0);
  const TPosted firstConnected = NextPosted();
  ASSERT_EQ(firstConnected.id, pecClientConnected);
  q->SendReady();  // a message of the plug-in's before the connection is handled
  Hand(firstConnected);
  EXPECT_EQ(NextMessage(first), "1C 05 00 00 00");

  const int second = Connect(port);
  ASSERT_GE(second, 0);
  const TPosted secondConnected = NextPosted();
  ASSERT_EQ(secondConnected.id, pecClientConnected);
  q->SendReady();
  Hand(secondConnected);
  q->SendReady();
  // The known client hears the message, then the version again as another
  // client connects; the new one hears its version first.
  EXPECT_EQ(NextMessage(first), "1A");
  EXPECT_EQ(NextMessage(first), "1C 05 00 00 00");
  EXPECT_EQ(NextMessage(first), "1A");
  EXPECT_EQ(NextMessage(second), "1C 05 00 00 00");
  EXPECT_EQ(NextMessage(second), "1A");

  // A client gone hears nothing more; the others still do.
  close(first);
  const TPosted gone = NextPosted();
  ASSERT_EQ(gone.id, pecClientDisconnected);
  Hand(gone);
  q->SendReady();
  EXPECT_EQ(NextMessage(second), "1A");
}

// A connection that came before the router took posts never reaches the
// plug-in: the client is taken in with its first command, and still hears
// its version message first.
TEST_F(Q584PortServer, AClientWhoseConnectionWasLostIsTakenInWithItsFirstCommand) {
  const uint16_t port = MakeInLoader();
  ASSERT_GT(port, 0);
  const int client = Connect(port);
  ASSERT_GE(client, 0);
  ASSERT_EQ(NextPosted().id, pecClientConnected);  // not handed on: lost
  ASSERT_TRUE(SendAll(client, Tpkt({0x1A})));       // cmGetReady
  const TPosted command = NextPosted();
  ASSERT_GE(command.id, 0);
  Hand(command);
  EXPECT_EQ(NextMessage(client), "1C 05 00 00 00");
  EXPECT_EQ(NextMessage(client), "1A");
}

// Descriptors this process has open.
int OpenDescriptors() {
  int n = 0;
  for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) n += entry.path().filename() != ".";
  return n;
}

// Every thread of this process but the caller sleeps: a server's I/O thread
// that has taken a client in has also handed its connection on.
bool OtherThreadsAsleep() {
  const std::string self = std::to_string(gettid());
  for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
    if (task.path().filename() == self) continue;
    std::ifstream in(task.path() / "stat");
    const std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    if (close == std::string::npos || close + 2 >= stat.size() || stat[close + 2] != 'S') return false;
  }
  return true;
}

// A client that connects before the router has given the plug-in its post
// closure is not lost: once every link is up it hears its version message.
TEST_F(Q584PortServer, AClientThatConnectsBeforeTheRouterTakesPostsHearsItsVersionMessage) {
  const uint16_t port = FreePort();
  ASSERT_GT(port, 0);
  MakeWithoutClosure(std::to_string(port));
  // The server either does not listen yet, or takes the client in while the
  // plug-in has nothing to post its connection through.
  const int before = OpenDescriptors();
  int client = Connect(port);
  const bool early = client >= 0;
  if (early) {
    ASSERT_TRUE(WaitFor([&] { return OpenDescriptors() >= before + 2 && OtherThreadsAsleep(); }));
  }
  InstallClosure();
  q->ProcessTimer(100);  // the router's first turn
  if (!early) {
    client = Connect(port);
    ASSERT_GE(client, 0);
    const TPosted connected = NextPosted();
    ASSERT_EQ(connected.id, pecClientConnected);
    Hand(connected);
  }
  q->ProcessControllerLink(1, true, true);  // every link up: the loader state
  EXPECT_EQ(NextMessage(client), "1C 05 00 00 00");
}

TEST_F(Q584PortServer, APortThatIsTakenIsLoggedWithTheReason) {
  Listener taken;  // listens on 127.0.0.1: the server's 0.0.0.0 cannot have it
  Make(std::to_string(taken.Port()));
  EXPECT_TRUE(Logged("Port server not started on port " + std::to_string(taken.Port()) + ": Address already in use"))
      << testing::PrintToString(w.lines);
}

TEST_F(Q584PortServer, PortZeroTakesAFreePortAndLogsIt) {
  Make("0");
  std::string line;
  const std::string start = "#Q584 SYSTEM# Port server listening on 0.0.0.0:";
  for (const std::string& l : w.lines)
    if (l.rfind(start, 0) == 0) line = l;
  ASSERT_FALSE(line.empty()) << testing::PrintToString(w.lines);
  const int port = std::stoi(line.substr(start.size()));
  EXPECT_EQ(line, start + std::to_string(port) + ", clients: any");
  ASSERT_GT(port, 0);
  const int client = Connect(static_cast<uint16_t>(port));
  ASSERT_GE(client, 0);
  EXPECT_EQ(NextPosted().id, pecClientConnected);
}

}  // namespace
