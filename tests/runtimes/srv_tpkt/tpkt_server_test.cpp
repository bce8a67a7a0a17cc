// The TPKT server binding and library over loopback, with plain TCP clients.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <atomic>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>

#include "app/Icommontransport.h"
#include "app/Ulog.h"
#include "app/Uservertransport.h"
#include "tests/runtimes/srv_tpkt/LogFiles.h"
#include "tests/common/NetTestUtil.h"
#include "tools/ctlsimcore/ReadPace.h"

#ifdef __SANITIZE_ADDRESS__
// The sanitizer's allocator statistics (its header is not installed with g++).
extern "C" size_t __sanitizer_get_current_allocated_bytes();
#else
#include <malloc.h>
#endif

using namespace nettest;

namespace {

struct Event {
  char kind;  // 'S' sent, 'R' received, 'N' new client, 'G' gone
  int32_t client;
  std::vector<uint8_t> data;
  std::string ip;
  uint32_t port;
  std::thread::id thread = std::this_thread::get_id();
};

// Records every handler call of one server.
struct Recorder {
  std::mutex m;
  std::vector<Event> events;

  void Add(Event e) {
    std::lock_guard<std::mutex> lk(m);
    events.push_back(std::move(e));
  }
  std::vector<Event> Of(char kind) {
    std::lock_guard<std::mutex> lk(m);
    std::vector<Event> out;
    for (auto& e : events)
      if (e.kind == kind) out.push_back(e);
    return out;
  }
  size_t Count(char kind) {
    std::lock_guard<std::mutex> lk(m);
    size_t n = 0;
    for (auto& e : events) n += e.kind == kind;
    return n;
  }
  size_t Total() {
    std::lock_guard<std::mutex> lk(m);
    return events.size();
  }

  intOnDataTransferProc Data(char kind) {
    return [this, kind](tTPKTServerWrapper*, int32_t id, void* p, int32_t n) {
      auto* b = static_cast<uint8_t*>(p);
      Add({kind, id, std::vector<uint8_t>(b, b + n), {}, 0});
    };
  }
  intOnNewClientProc Client(char kind) {
    return [this, kind](tTPKTServerWrapper*, int32_t id, const char* ip, uint32_t port) {
      Add({kind, id, {}, ip, port});
    };
  }
};

class TpktServer : public ::testing::Test {
 protected:
  void SetUp() override { SetRuntimeLibraryFolder(MUVA_BIN_DIR); }
  void TearDown() override {
    for (int fd : clients_) close(fd);
  }

  // Starts on a free port, trying again should another test take it first.
  bool Start(tTPKTServerWrapper& s, const std::string& params, Recorder& r, bool withSent = true) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreePort();
      if (s.StartServer(params, port_, withSent ? r.Data('S') : nullptr, r.Data('R'), r.Client('N'), r.Client('G')))
        return true;
    }
    return false;
  }
  // A client, once the server has it; a receive buffer as ConnectTo's.
  int Connect(Recorder& r, size_t expectedClients, int receiveBuffer = 0) {
    int fd = ConnectTo(port_, receiveBuffer);
    clients_.push_back(fd);
    EXPECT_TRUE(WaitFor([&] { return r.Count('N') == expectedClients; }));
    return fd;
  }

  uint16_t port_ = 0;
  std::vector<int> clients_;
};

TEST_F(TpktServer, ExactPayloadsBothWaysAndTheClientsAddress) {
  Recorder r;
  tTPKTServerWrapper s;
  ASSERT_TRUE(Start(s, "127.0.0.1", r));
  EXPECT_TRUE(s.Active());
  int c = Connect(r, 1);
  Event n = r.Of('N')[0];
  EXPECT_EQ(n.ip, "127.0.0.1");
  EXPECT_EQ(n.port, LocalPort(c));

  std::vector<uint8_t> in = {0x11, 0x00, 0x03, 0xFF, 0x03, 0x00};  // bytes that look like a header inside
  std::vector<uint8_t> two = Tpkt(in), second = Tpkt(Bytes("z"));
  two.insert(two.end(), second.begin(), second.end());
  ASSERT_TRUE(SendAll(c, {two.begin(), two.begin() + 3}));
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  ASSERT_TRUE(SendAll(c, {two.begin() + 3, two.end()}));
  ASSERT_TRUE(WaitFor([&] { return r.Count('R') == 2; }));
  EXPECT_EQ(r.Of('R')[0].data, in);
  EXPECT_EQ(r.Of('R')[1].data, Bytes("z"));
  EXPECT_EQ(r.Of('R')[0].client, n.client);

  std::vector<uint8_t> out(SRV_MAX_PAYLOAD, 0x5A);
  ASSERT_TRUE(s.SendToClient(n.client, out.data(), static_cast<int32_t>(out.size())));
  EXPECT_EQ(ReadExact(c, out.size() + 4), Tpkt(out));
  // "Data sent" comes from the I/O thread with the payload.
  ASSERT_TRUE(WaitFor([&] { return r.Count('S') == 1; }));
  EXPECT_EQ(r.Of('S')[0].data, out);
  EXPECT_NE(r.Of('S')[0].thread, std::this_thread::get_id());  // never inside the sender

  std::vector<uint8_t> tooBig(SRV_MAX_PAYLOAD + 1);
  EXPECT_FALSE(s.SendToClient(n.client, tooBig.data(), static_cast<int32_t>(tooBig.size())));
  EXPECT_FALSE(s.SendToClient(n.client, out.data(), -1));
  EXPECT_FALSE(s.SendToClient(n.client + 100, out.data(), 1));
}

TEST_F(TpktServer, SendToAllReachesEveryClient) {
  Recorder r;
  tTPKTServerWrapper s;
  ASSERT_TRUE(Start(s, "127.0.0.1", r, false));
  int a = Connect(r, 1), b = Connect(r, 2);
  ASSERT_TRUE(s.SendToAll("port message", 12));
  EXPECT_EQ(ReadExact(a, 16), Tpkt(Bytes("port message")));
  EXPECT_EQ(ReadExact(b, 16), Tpkt(Bytes("port message")));
  // SendTo finds a client by its address.
  ASSERT_TRUE(s.SendTo("127.0.0.1", LocalPort(b), "only b", 6));
  EXPECT_EQ(ReadExact(b, 10), Tpkt(Bytes("only b")));
  EXPECT_FALSE(s.SendTo("127.0.0.1", 1, "none", 4));
  EXPECT_EQ(r.Count('S'), 0u);  // no data-sent handler given
}

TEST_F(TpktServer, ClientGoneOnceWhetherTheClientOrTheServerCloses) {
  Recorder r;
  tTPKTServerWrapper s;
  ASSERT_TRUE(Start(s, "127.0.0.1", r));
  int a = Connect(r, 1);
  int b = Connect(r, 2);
  int32_t idA = r.Of('N')[0].client, idB = r.Of('N')[1].client;

  ASSERT_TRUE(s.SendToClient(idA, "last", 4));
  ASSERT_TRUE(s.DisconnectClient(idA));
  EXPECT_EQ(ReadExact(a, 8), Tpkt(Bytes("last")));  // queued data goes out before the close
  EXPECT_TRUE(SeesEof(a));
  EXPECT_FALSE(s.SendToClient(idA, "x", 1));

  close(b);
  clients_.pop_back();
  ASSERT_TRUE(WaitFor([&] { return r.Count('G') == 2; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto gone = r.Of('G');
  ASSERT_EQ(gone.size(), 2u);
  EXPECT_EQ(gone[0].client, idA);
  EXPECT_EQ(gone[1].client, idB);
}

TEST_F(TpktServer, BadHeaderDropsThatClientOnly) {
  Recorder r;
  tTPKTServerWrapper s;
  ASSERT_TRUE(Start(s, "127.0.0.1", r));
  int bad = Connect(r, 1), good = Connect(r, 2);
  ASSERT_TRUE(SendAll(bad, {0x03, 0x00, 0x00, 0x02}));  // length below the header's own 4
  EXPECT_TRUE(SeesEof(bad));
  ASSERT_TRUE(WaitFor([&] { return r.Count('G') == 1; }));
  ASSERT_TRUE(SendAll(good, Tpkt(Bytes("fine"))));
  ASSERT_TRUE(WaitFor([&] { return r.Count('R') == 1; }));
  EXPECT_EQ(r.Of('R')[0].data, Bytes("fine"));
}

TEST_F(TpktServer, RawModePassesBytesUnchanged) {
  Recorder r;
  tTPKTServerWrapper s;
  ASSERT_TRUE(Start(s, "127.0.0.1,NOTPKT=YES", r));
  int c = Connect(r, 1);
  int32_t id = r.Of('N')[0].client;
  std::vector<uint8_t> bytes = {0x03, 0x00, 0x00, 0x01, 0xFF, 0x00};  // no framing is read into them
  ASSERT_TRUE(SendAll(c, bytes));
  ASSERT_TRUE(WaitFor([&] {
    size_t n = 0;
    for (auto& e : r.Of('R')) n += e.data.size();
    return n == bytes.size();
  }));
  std::vector<uint8_t> got;
  for (auto& e : r.Of('R')) got.insert(got.end(), e.data.begin(), e.data.end());
  EXPECT_EQ(got, bytes);
  std::vector<uint8_t> block(1024, 0x7E);
  ASSERT_TRUE(s.SendToClient(id, block.data(), 1024));
  EXPECT_EQ(ReadExact(c, 1024), block);
  ASSERT_TRUE(WaitFor([&] { return r.Count('S') == 1; }));
  EXPECT_EQ(r.Of('S')[0].data, block);
}

TEST_F(TpktServer, NoHandlerRunsAfterStop) {
  Recorder r;
  tTPKTServerWrapper s;
  ASSERT_TRUE(Start(s, "127.0.0.1", r));
  int c = Connect(r, 1);
  Flood flood(c, "data");
  ASSERT_TRUE(WaitFor([&] { return r.Count('R') > 10; }));
  EXPECT_TRUE(s.StopServer());
  size_t after = r.Total();
  EXPECT_FALSE(s.Active());
  EXPECT_FALSE(s.SendToAll("x", 1));
  EXPECT_FALSE(s.StopServer());
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(r.Total(), after);
  EXPECT_EQ(r.Count('G'), 0u);
  flood.Stop();
}

TEST_F(TpktServer, HandlersOfTwoServersNeverOverlap) {
  std::atomic<int> inside{0};
  std::atomic<bool> overlapped{false};
  std::atomic<int> calls{0};
  tTPKTServerWrapper s1, s2;
  auto h = [&](tTPKTServerWrapper*, int32_t, void*, int32_t) {
    if (inside.fetch_add(1) != 0) overlapped = true;
    std::this_thread::sleep_for(std::chrono::microseconds(200));
    inside.fetch_sub(1);
    ++calls;
  };
  uint16_t p1 = 0, p2 = 0;
  for (int i = 0; i < 5 && !s1.Active(); ++i) s1.StartServer("127.0.0.1", p1 = FreePort(), nullptr, h, nullptr, nullptr);
  for (int i = 0; i < 5 && !s2.Active(); ++i) s2.StartServer("127.0.0.1", p2 = FreePort(), nullptr, h, nullptr, nullptr);
  ASSERT_TRUE(s1.Active() && s2.Active());
  std::vector<std::thread> senders;
  for (uint16_t port : {p1, p1, p2, p2})
    senders.emplace_back([port] {
      int fd = ConnectTo(port);
      for (int i = 0; i < 100; ++i) SendAll(fd, Tpkt(Bytes("m")));
      shutdown(fd, SHUT_WR);
      SeesEof(fd);
      close(fd);
    });
  ASSERT_TRUE(WaitFor([&] { return calls.load() == 400; }, 30000));
  for (auto& t : senders) t.join();
  EXPECT_FALSE(overlapped.load());
}

TEST_F(TpktServer, StopFromInsideHandlersDoesNotDeadlock) {
  // A handler of one server stops another server whose I/O thread is busy
  // delivering (and so waits for the registry lock that this handler holds),
  // then the handler stops its own server.
  Recorder r;
  tTPKTServerWrapper busy, stopper;
  ASSERT_TRUE(Start(busy, "127.0.0.1", r));
  int c = Connect(r, 1);
  Flood flood(c, "busy");
  ASSERT_TRUE(WaitFor([&] { return r.Count('R') > 10; }));

  std::atomic<bool> done{false};
  uint16_t port = 0;
  for (int i = 0; i < 5 && !stopper.Active(); ++i)
    stopper.StartServer("127.0.0.1", port = FreePort(), nullptr, nullptr,
                        [&](tTPKTServerWrapper* self, int32_t, const char*, uint32_t) {
                          busy.StopServer();
                          self->StopServer();
                          done = true;
                        },
                        nullptr);
  ASSERT_TRUE(stopper.Active());
  int d = ConnectTo(port);
  EXPECT_TRUE(WaitFor([&] { return done.load(); }));
  EXPECT_FALSE(busy.Active());
  EXPECT_FALSE(stopper.Active());
  flood.Stop();
  close(d);
}

TEST_F(TpktServer, StartFailuresAndRestart) {
  Recorder r;
  tTPKTServerWrapper s;
  ASSERT_TRUE(Start(s, "127.0.0.1", r));
  uint16_t first = port_;
  int32_t firstId = s.ServerId();
  // The port is taken by the running server.
  tTPKTServerWrapper other;
  EXPECT_FALSE(other.StartServer("127.0.0.1", first, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(other.Active());
  EXPECT_FALSE(other.SendToAll("x", 1));
  EXPECT_FALSE(other.StartServer("not an address at all", 0, nullptr, nullptr, nullptr, nullptr));
  // An allowed network it cannot read would admit more than was named.
  for (const char* params : {"127.0.0.1,ALLOW=", "127.0.0.1,ALLOW=10.1.2.0/33", "127.0.0.1,ALLOW=control.example",
                             "127.0.0.1,ALLOW=127.0.0.1,ALLOW=10.1.2"}) {
    EXPECT_FALSE(other.StartServer(params, 0, nullptr, nullptr, nullptr, nullptr)) << params;
    EXPECT_EQ(other.StartFailure(), std::strerror(EINVAL)) << params;
  }
  // Starting a running wrapper stops the old server first.
  ASSERT_TRUE(Start(s, "127.0.0.1", r));
  EXPECT_NE(s.ServerId(), firstId);
  EXPECT_LT(ConnectTo(first), 0);

  TempDir empty;
  SetRuntimeLibraryFolder(empty.Path());
  tTPKTServerWrapper none;
  EXPECT_FALSE(none.StartServer("127.0.0.1", FreePort(), nullptr, nullptr, nullptr, nullptr));
}

// Heap bytes in use as the allocator counts them: what the send queues take,
// whether in one buffer or in a block for each frame.
long HeapInUse() {
#ifdef __SANITIZE_ADDRESS__
  return static_cast<long>(__sanitizer_get_current_allocated_bytes());
#else
  const struct mallinfo2 m = mallinfo2();
  return static_cast<long>(m.uordblks + m.hblkhd);
#endif
}

// Reads the TPKT frames of numbered payloads (the number in the first 8
// octets) from fd on a thread of its own, checking that each number follows
// the one before; at most `rate` octets a second when it is not 0.
class NumberedReader {
 public:
  explicit NumberedReader(int fd, size_t payload = 8, uint32_t rate = 0)
      : fd_(fd), frame_(4 + payload), pace_(rate), thread_([this] { Run(); }) {}
  ~NumberedReader() {
    shutdown(fd_, SHUT_RDWR);
    thread_.join();
  }
  uint64_t Count() const { return count_; }
  bool InOrder() const { return inOrder_; }

 private:
  void Run() {
    std::vector<uint8_t> in;
    std::vector<uint8_t> chunk(65536);
    bool first = true;
    uint64_t next = 0;
    for (;;) {
      const ssize_t got = recv(fd_, chunk.data(), pace_.Next(chunk.size()), 0);
      if (got <= 0) return;
      pace_.Took(static_cast<size_t>(got));
      in.insert(in.end(), chunk.begin(), chunk.begin() + got);
      size_t at = 0;
      for (; in.size() - at >= frame_; at += frame_) {
        uint64_t number;
        std::memcpy(&number, in.data() + at + 4, 8);
        const size_t length = static_cast<size_t>(in[at + 2]) << 8 | in[at + 3];
        if (in[at] != 3 || length != frame_ || (!first && number != next)) inOrder_ = false;
        first = false;
        next = number + 1;
        ++count_;
      }
      in.erase(in.begin(), in.begin() + static_cast<std::ptrdiff_t>(at));
    }
  }
  int fd_;
  size_t frame_;
  ctlsim::ReadPace pace_;
  std::atomic<uint64_t> count_{0};
  std::atomic<bool> inOrder_{true};
  std::thread thread_;
};

// The module log of the process, in a scratch folder while it lives.
class ScratchModuleLog {
 public:
  ScratchModuleLog() { InitializeModuleLogFor(folder_.Path() + "/prog.exe"); }
  ~ScratchModuleLog() { DeleteModuleLog(); }
  const std::string& Folder() const { return folder_.Path(); }

 private:
  TempDir folder_;
};

// Port messages are small frames. A client that stops reading costs at most
// the bound, in real memory, and is then disconnected with a log line; the
// client that reads, and one that comes later, lose nothing.
TEST_F(TpktServer, AClientThatStopsReadingIsDroppedAtItsBoundAndTheOthersLoseNothing) {
  ScratchModuleLog log;
  Recorder r;
  tTPKTServerWrapper s;
  ASSERT_TRUE(Start(s, "127.0.0.1", r, false));
  const int stalled = Connect(r, 1, 4096);
  const int32_t stalledId = r.Of('N')[0].client;
  auto reader = std::make_unique<NumberedReader>(Connect(r, 2));

  const long before = HeapInUse();
  // Room for what the reader's queue, the test and the events take besides.
  const long bound = SRV_MAX_QUEUED + 2 * 1024 * 1024;
  uint64_t sent = 0;
  while (sent < 4'000'000 && r.Count('G') == 0) {
    for (int i = 0; i < 10'000; ++i, ++sent) ASSERT_TRUE(s.SendToAll(&sent, 8));
    // The reader keeps up, so only the stalled client's queue grows.
    ASSERT_TRUE(WaitFor([&] { return reader->Count() == sent; })) << reader->Count() << " of " << sent;
    ASSERT_LE(HeapInUse() - before, bound) << "after " << sent << " frames";
  }
  ASSERT_TRUE(WaitFor([&] { return r.Count('G') == 1; })) << sent << " frames sent";
  EXPECT_EQ(r.Of('G')[0].client, stalledId);
  EXPECT_TRUE(SeesEof(stalled));
  EXPECT_EQ(LogCount(log.Folder(), "client " + std::to_string(stalledId) + " (127.0.0.1:" +
                                           std::to_string(LocalPort(stalled)) +
                                           ") disconnected: it takes no data and its send queue is full"),
            1u);
  EXPECT_LE(HeapInUse() - before, 1024 * 1024);  // its memory is given back

  auto late = std::make_unique<NumberedReader>(Connect(r, 3));
  const uint64_t first = sent;
  for (int i = 0; i < 1000; ++i, ++sent) ASSERT_TRUE(s.SendToAll(&sent, 8));
  EXPECT_TRUE(WaitFor([&] { return reader->Count() == sent && late->Count() == sent - first; }));
  EXPECT_TRUE(reader->InOrder());
  EXPECT_TRUE(late->InOrder());
}

// What the send-load handler reported: the clients whose load is up now,
// and each client's reports in order.
struct LoadReports {
  std::mutex m;
  std::vector<int32_t> up;
  std::map<int32_t, std::vector<bool>> of;

  intOnSendLoadProc Handler() {
    return [this](tTPKTServerWrapper*, int32_t client, bool isUp) {
      std::lock_guard<std::mutex> g(m);
      of[client].push_back(isUp);
      if (isUp)
        up.push_back(client);
      else
        up.erase(std::remove(up.begin(), up.end(), client), up.end());
    };
  }
  bool AnyUp() {
    std::lock_guard<std::mutex> g(m);
    return !up.empty();
  }
  std::vector<bool> Of(int32_t client) {
    std::lock_guard<std::mutex> g(m);
    return of[client];
  }
};

// Large numbered frames, so that the full bound of a send queue is soon
// reached; a reader of them at 4 MB a second is slow beside an owner that
// only copies.
constexpr size_t kLargePayload = 32 * 1024;
constexpr uint32_t kSteadyRate = 4 * 1000 * 1000;

std::vector<uint8_t> LargeFrame(uint64_t number) {
  std::vector<uint8_t> payload(kLargePayload, static_cast<uint8_t>(number));
  std::memcpy(payload.data(), &number, sizeof number);
  return payload;
}

std::string CutLine(int32_t client, int fd, const std::string& why) {
  return "client " + std::to_string(client) + " (127.0.0.1:" + std::to_string(LocalPort(fd)) +
         ") disconnected: " + why + " and its send queue is full";
}

// An owner that sends only while no client's send load is up, as the
// program's router holds the port commands: a reader slower than the owner
// paces it and loses nothing, however far beyond the full bound the owner
// sends; a client that takes nothing holds it back no longer than the stall
// time, and is cut at the full bound with its line.
TEST_F(TpktServer, AnOwnerHeldByTheSendLoadGoesAtTheSlowestReadersPaceAndOnlyAClientThatTakesNothingIsCut) {
  ScratchModuleLog log;
  Recorder r;  // outlives the server, whose routines write to it up to its stop
  tTPKTServerWrapper s;
  LoadReports load;
  constexpr uint32_t kMark = 1024 * 1024;
  s.SetSendLoad(kMark, load.Handler());
  ASSERT_TRUE(Start(s, "127.0.0.1", r, false));
  const int stalled = Connect(r, 1, 4096);
  const int32_t stalledId = r.Of('N')[0].client;
  const int steadyFd = Connect(r, 2, 4096);
  const int32_t steadyId = r.Of('N')[1].client;
  NumberedReader steady(steadyFd, kLargePayload, kSteadyRate);

  // Twice the full bound.
  constexpr uint64_t kFrames = SRV_MAX_QUEUED / kLargePayload * 2;
  for (uint64_t n = 0; n < kFrames; ++n) {
    ASSERT_TRUE(WaitFor([&] { return !load.AnyUp(); })) << "held at frame " << n;
    const std::vector<uint8_t> payload = LargeFrame(n);
    ASSERT_TRUE(s.SendToAll(payload.data(), static_cast<int32_t>(payload.size())));
  }
  auto steadyGone = [&] {
    for (const Event& e : r.Of('G'))
      if (e.client == steadyId) return true;
    return false;
  };
  ASSERT_TRUE(WaitFor([&] { return steady.Count() == kFrames || steadyGone(); }));
  EXPECT_EQ(steady.Count(), kFrames);
  EXPECT_TRUE(steady.InOrder());
  ASSERT_TRUE(WaitFor([&] { return r.Count('G') >= 1; }));
  EXPECT_EQ(r.Count('G'), 1u);
  EXPECT_EQ(r.Of('G')[0].client, stalledId);
  EXPECT_EQ(LogCount(log.Folder(), CutLine(stalledId, stalled, "it takes no data")), 1u);
  EXPECT_EQ(LogCount(log.Folder(), "disconnected:"), 1u);
  // The client that took nothing was let go after the stall time, before it was cut.
  EXPECT_EQ(load.Of(stalledId), (std::vector<bool>{true, false}));
  // The steady reader held the owner back and let it go again, in turn.
  const std::vector<bool> steadyReports = load.Of(steadyId);
  ASSERT_FALSE(steadyReports.empty());
  for (size_t i = 0; i < steadyReports.size(); ++i) EXPECT_EQ(steadyReports[i], i % 2 == 0) << i;
}

// An owner that does not hold back meets a reader that takes its messages,
// only slower than they come, at the full bound: the line says so.
TEST_F(TpktServer, AReaderSlowerThanItsMessagesIsCutAtTheFullBoundWithALineThatSaysSo) {
  ScratchModuleLog log;
  Recorder r;  // outlives the server, whose routines write to it up to its stop
  tTPKTServerWrapper s;
  ASSERT_TRUE(Start(s, "127.0.0.1", r, false));
  const int fd = Connect(r, 1, 4096);
  const int32_t id = r.Of('N')[0].client;
  NumberedReader slow(fd, kLargePayload, kSteadyRate);
  // Two frames for each one it reads.
  uint64_t sent = 0;
  ASSERT_TRUE(WaitFor([&] {
    for (; sent < 2 * slow.Count() + 64 && r.Count('G') == 0; ++sent) {
      const std::vector<uint8_t> payload = LargeFrame(sent);
      s.SendToAll(payload.data(), static_cast<int32_t>(payload.size()));
    }
    return r.Count('G') == 1;
  })) << slow.Count() << " read of " << sent;
  EXPECT_GT(slow.Count(), 0u);
  EXPECT_EQ(LogCount(log.Folder(), CutLine(id, fd, "it reads slower than its messages come")), 1u);
  EXPECT_EQ(LogCount(log.Folder(), "disconnected:"), 1u);
}

// A bound on what one client may have waiting for the server's owner, by
// count or by octets: 16 four-octet payloads either way.
struct TReceiveBoundCase {
  const char* what;
  TSrvBounds bounds;
  friend void PrintTo(const TReceiveBoundCase& c, std::ostream* out) { *out << c.what; }
};

class TpktServerReceiveBound : public TpktServer, public ::testing::WithParamInterface<TReceiveBoundCase> {};

// The server reads no more from a client whose payloads wait for its owner
// at the bound, until half of them are handed back; it delivers every one in
// order and serves the other clients meanwhile.
TEST_P(TpktServerReceiveBound, AClientAtItsBoundIsReadOnlyAsItsPayloadsAreHandedBackAndLosesNone) {
  constexpr uint32_t kBound = 16, kPayloads = 2000;
  Recorder r;
  std::mutex m;
  std::vector<uint32_t> numbers;  // the flooder's, in the order delivered
  uint32_t waiting = 0, most = 0;
  int32_t flooderId = 0;
  tTPKTServerWrapper s;
  s.SetBounds(GetParam().bounds);
  for (int attempt = 0; attempt < 5 && !s.Active(); ++attempt)
    s.StartServer("127.0.0.1", port_ = FreePort(), nullptr,
                  [&](tTPKTServerWrapper*, int32_t id, void* data, int32_t size) {
                    std::lock_guard<std::mutex> g(m);
                    if (id != flooderId || size != 4) {
                      r.Add({'R', id, {}, {}, 0});
                      return;
                    }
                    uint32_t number;
                    std::memcpy(&number, data, 4);
                    numbers.push_back(number);
                    most = std::max(most, ++waiting);
                  },
                  r.Client('N'), r.Client('G'));
  ASSERT_TRUE(s.Active());
  const int flooder = Connect(r, 1);
  {
    std::lock_guard<std::mutex> g(m);
    flooderId = r.Of('N')[0].client;
  }
  std::vector<uint8_t> frames;
  for (uint32_t i = 0; i < kPayloads; ++i) {
    std::vector<uint8_t> payload(4);
    std::memcpy(payload.data(), &i, 4);
    const std::vector<uint8_t> frame = Tpkt(payload);
    frames.insert(frames.end(), frame.begin(), frame.end());
  }
  ASSERT_TRUE(SendAll(flooder, frames));
  auto waitingNow = [&] {
    std::lock_guard<std::mutex> g(m);
    return waiting;
  };
  ASSERT_TRUE(WaitFor([&] { return waitingNow() == kBound; }));

  // Held at its bound, the flooder does not keep the other client waiting.
  const int other = Connect(r, 2);
  const int32_t otherId = r.Of('N')[1].client;
  ASSERT_TRUE(SendAll(other, Tpkt(Bytes("other"))));
  ASSERT_TRUE(WaitFor([&] { return r.Count('R') == 1; }));
  EXPECT_EQ(r.Of('R')[0].client, otherId);

  // The owner hands back what it has, as it gets it, until all is in.
  ASSERT_TRUE(WaitFor(
      [&] {
        for (uint32_t n = waitingNow(); n > 0; --n) {
          {
            std::lock_guard<std::mutex> g(m);
            --waiting;
          }
          EXPECT_TRUE(s.DataHandled(flooderId, 4));
        }
        std::lock_guard<std::mutex> g(m);
        return numbers.size() == kPayloads;
      },
      kEventWaitMs));
  std::lock_guard<std::mutex> g(m);
  EXPECT_LE(most, kBound);
  bool inOrder = true;
  for (uint32_t i = 0; i < numbers.size(); ++i) inOrder = inOrder && numbers[i] == i;
  EXPECT_TRUE(inOrder);
}

INSTANTIATE_TEST_SUITE_P(Bounds, TpktServerReceiveBound,
                         ::testing::Values(TReceiveBoundCase{"Payloads", {0, 0, 16, 0}},
                                           TReceiveBoundCase{"Octets", {0, 0, 0, 64}}),
                         [](const ::testing::TestParamInfo<TReceiveBoundCase>& info) { return info.param.what; });

// Newcomers beyond the client bound are closed, with one line while the
// server stays at its bound; once a client goes, the next is taken in.
TEST_F(TpktServer, NewcomersBeyondTheClientBoundAreClosedWithOneLineUntilAClientGoes) {
  ScratchModuleLog log;
  Recorder r;
  tTPKTServerWrapper s;
  s.SetBounds({3, 0, 0, 0});
  ASSERT_TRUE(Start(s, "127.0.0.1", r, false));
  const int first = Connect(r, 1);
  Connect(r, 2);
  Connect(r, 3);
  const std::string line = "3 clients are connected, the most it takes: 127.0.0.1:";
  for (int i = 0; i < 2; ++i) {
    const int newcomer = ConnectTo(port_);
    clients_.push_back(newcomer);
    EXPECT_TRUE(SeesEof(newcomer));
  }
  EXPECT_TRUE(WaitFor([&] { return LogCount(log.Folder(), line) == 1; }));

  // The server's events come in order: once the client gone is reported,
  // so would be a second line.
  close(first);
  clients_.erase(clients_.begin());
  ASSERT_TRUE(WaitFor([&] { return r.Count('G') == 1; }));
  EXPECT_EQ(LogCount(log.Folder(), line), 1u);
  Connect(r, 4);
  const int beyond = ConnectTo(port_);
  clients_.push_back(beyond);
  EXPECT_TRUE(SeesEof(beyond));
  EXPECT_TRUE(WaitFor([&] { return LogCount(log.Folder(), line) == 2; }));
  EXPECT_EQ(r.Count('N'), 4u);
}

// A server given allowed networks takes clients from them only, framed or
// raw: any other newcomer is closed before its owner hears of it, with a
// line naming it, and takes none of the places the bound keeps.
TEST_F(TpktServer, OnlyClientsOfTheAllowedNetworksAreTakenAndTheOthersCostNoPlace) {
  for (const char* params : {"127.0.0.1,ALLOW=127.0.0.2,ALLOW=10.0.0.0/8", "127.0.0.1,NOTPKT=YES, allow = 127.0.0.2"}) {
    SCOPED_TRACE(params);
    ScratchModuleLog log;
    Recorder r;
    tTPKTServerWrapper s;
    s.SetBounds({1, 0, 0, 0});
    ASSERT_TRUE(Start(s, params, r));
    const int outsider = ConnectFrom("127.0.0.1", 0, port_);
    ASSERT_GE(outsider, 0);
    clients_.push_back(outsider);
    std::vector<uint8_t> heard;
    EXPECT_TRUE(ReadToEnd(outsider, heard));
    EXPECT_TRUE(heard.empty());
    const std::string line = "TPKT server port " + std::to_string(port_) + ": client 127.0.0.1:" +
                             std::to_string(LocalPort(outsider)) + " refused: not an allowed client (1 refused so far)";
    EXPECT_TRUE(WaitFor([&] { return LogCount(log.Folder(), line) == 1; }));

    // The one place is still free for the allowed client.
    const int allowed = ConnectFrom("127.0.0.2", 0, port_);
    ASSERT_GE(allowed, 0);
    clients_.push_back(allowed);
    ASSERT_TRUE(WaitFor([&] { return r.Count('N') == 1; }));
    EXPECT_EQ(r.Of('N')[0].ip, "127.0.0.2");
    ASSERT_TRUE(s.SendToClient(r.Of('N')[0].client, "in", 2));
    EXPECT_FALSE(ReadExact(allowed, 2).empty());
    EXPECT_EQ(r.Count('G'), 0u);
    EXPECT_EQ(LogCount(log.Folder(), "the most it takes"), 0u);
  }
}

// Refusals are logged at most once a second; each line counts every
// refusal so far, those it did not log among them.
TEST_F(TpktServer, RefusedClientsAreLoggedAtMostOnceASecondWithTheCountSoFar) {
  ScratchModuleLog log;
  Recorder r;
  tTPKTServerWrapper s;
  ASSERT_TRUE(Start(s, "127.0.0.1,ALLOW=127.0.0.2", r));
  const std::string refused = " refused so far)";
  const auto start = std::chrono::steady_clock::now();
  int tried = 0;
  ASSERT_TRUE(WaitFor(
      [&] {
        const int fd = ConnectFrom("127.0.0.1", 0, port_);
        ++tried;
        EXPECT_TRUE(fd >= 0 && SeesEof(fd));
        if (fd >= 0) close(fd);
        return LogCount(log.Folder(), refused) >= 2;
      },
      kEventWaitMs));
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, std::chrono::seconds(1));
  EXPECT_EQ(LogCount(log.Folder(), "(1 refused so far)"), 1u);
  // The second line counts the refusals of the second it waited.
  int second = 0;
  for (int n = 2; n <= tried && second == 0; ++n)
    if (LogCount(log.Folder(), "(" + std::to_string(n) + refused) == 1) second = n;
  EXPECT_GT(second, 2) << tried << " tried";
  EXPECT_EQ(r.Count('N'), 0u);
}

// A client the server gives up for what its connection did, and the line
// that names it with why. The time a client may leave what it is sent
// untaken is shortened for the test through the library's seam.
struct TGivenUpCase {
  const char* what;
  bool (*behave)(int fd);  // what the client does once it is in; true when it closed fd
  const char* why;
  friend void PrintTo(const TGivenUpCase& c, std::ostream* out) { *out << c.what; }
};

constexpr int kTestPeerTimeOutMs = 5000;

class TpktServerShortTimeOut : public TpktServer {
 protected:
  void SetUp() override {
    TpktServer::SetUp();
    setenv("MUVA_TEST_PEER_TIMEOUT_MS", std::to_string(kTestPeerTimeOutMs).c_str(), 1);
  }
  void TearDown() override {
    unsetenv("MUVA_TEST_PEER_TIMEOUT_MS");
    TpktServer::TearDown();
  }
};

class TpktServerGivesUp : public TpktServerShortTimeOut, public ::testing::WithParamInterface<TGivenUpCase> {};

TEST_P(TpktServerGivesUp, AClientGivenUpIsNamedWithWhy) {
  ScratchModuleLog log;
  Recorder r;
  tTPKTServerWrapper s;
  ASSERT_TRUE(Start(s, "127.0.0.1", r, false));
  const int fd = Connect(r, 1, 4096);
  const int32_t id = r.Of('N')[0].client;
  const std::string line = "client " + std::to_string(id) + " (127.0.0.1:" + std::to_string(LocalPort(fd)) +
                           ") disconnected: " + GetParam().why;
  // More than its socket takes: some of it waits for the client.
  const std::vector<uint8_t> payload(SRV_MAX_PAYLOAD, 0x11);
  for (int i = 0; i < 8; ++i) ASSERT_TRUE(s.SendToClient(id, payload.data(), static_cast<int32_t>(payload.size())));
  if (GetParam().behave(fd)) clients_.erase(std::find(clients_.begin(), clients_.end(), fd));
  ASSERT_TRUE(WaitFor([&] { return r.Count('G') == 1; }, kTestPeerTimeOutMs + kEventWaitMs));
  EXPECT_TRUE(WaitFor([&] { return LogCount(log.Folder(), line) == 1; })) << line;
  EXPECT_EQ(LogCount(log.Folder(), "disconnected:"), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Ways, TpktServerGivesUp,
    ::testing::Values(
        // Alive, but reads nothing: the kernel would hold it as long as it
        // answers the window probes.
        TGivenUpCase{"TakesNothing", [](int) { return false; }, "it has taken nothing sent to it for 5 s"},
        // The peer resets its connection: the error the socket reports.
        TGivenUpCase{"ResetByItsPeer",
                     [](int fd) {
                       const linger abort{1, 0};
                       setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
                       close(fd);
                       return true;
                     },
                     "Connection reset by peer"}),
    [](const ::testing::TestParamInfo<TGivenUpCase>& info) { return info.param.what; });

// A client that reads slowly but steadily through a window smaller than the
// frames it is sent takes its data all the while: it is kept, for twice the
// time a client may leave what it is sent untaken, and loses nothing.
TEST_F(TpktServerShortTimeOut, AClientThatReadsSteadilyThroughASmallWindowIsKept) {
  constexpr uint32_t kRate = 8000;
  constexpr size_t kPayload = 4096;
  constexpr uint64_t kFrames = 2 * kTestPeerTimeOutMs * kRate / 1000 / kPayload;
  Recorder r;
  tTPKTServerWrapper s;
  ASSERT_TRUE(Start(s, "127.0.0.1", r, false));
  const int fd = Connect(r, 1, 4096);
  const int32_t id = r.Of('N')[0].client;
  NumberedReader reader(fd, kPayload, kRate);
  for (uint64_t n = 0; n < kFrames; ++n) {
    std::vector<uint8_t> payload(kPayload, static_cast<uint8_t>(n));
    std::memcpy(payload.data(), &n, sizeof n);
    ASSERT_TRUE(s.SendToClient(id, payload.data(), static_cast<int32_t>(payload.size())));
  }
  ASSERT_TRUE(WaitFor([&] { return reader.Count() == kFrames || r.Count('G') > 0; }));
  EXPECT_EQ(r.Count('G'), 0u);
  EXPECT_EQ(reader.Count(), kFrames);
  EXPECT_TRUE(reader.InOrder());
}

// A client whose host vanished (no FIN, no RST) is given up within a minute,
// framed or raw: its socket probes the idle connection, and data it leaves
// untaken ends it too (AClientGivenUpIsNamedWithWhy).
TEST_F(TpktServer, EveryClientIsWatchedForAPeerThatVanishes) {
  for (const char* params : {"127.0.0.1", "127.0.0.1,NOTPKT=YES"}) {
    SCOPED_TRACE(params);
    tTPKTServerWrapper s;
    Recorder r;
    ASSERT_TRUE(Start(s, params, r));
    const int own = OtherEnd(Connect(r, 1));
    ASSERT_GE(own, 0);
    const TPeerWatch watch = PeerWatchOf(own);
    const int seconds = watch.IdleGivenUpWithin();
    EXPECT_TRUE(seconds > 0 && seconds <= 60) << seconds;
    // No bound of the kernel's on what stays unacknowledged: it would cut a
    // slow reader. What the peer takes is watched by the library itself.
    EXPECT_EQ(watch.userTimeoutMs, 0u);
  }
}

TEST_F(TpktServer, FirstLocalIP) {
  std::string s;
  if (GetFirstLocalIP(s)) {
    in_addr a{};
    EXPECT_EQ(inet_pton(AF_INET, s.c_str(), &a), 1) << s;
    EXPECT_NE(s, "127.0.0.1");
  } else {
    EXPECT_EQ(s, "Error <No one net interface found>");
  }
  TempDir empty;
  SetRuntimeLibraryFolder(empty.Path());
  EXPECT_FALSE(GetFirstLocalIP(s));
  EXPECT_EQ(s, "Error <DLL \"srv_MUVA_TPKT_Transport.dll\" not found>");
}

}  // namespace
