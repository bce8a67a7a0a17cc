// portclient run as a program against a small TPKT server of the test's own.
#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "TestServer.h"
#include "ToolRun.h"
#include "platform/Strings.h"

namespace {

using pctest::Bytes;
using pctest::Frame;
using pctest::Peer;
using pctest::RunPortClient;
using pctest::TestServer;

std::string Hex(const Bytes& b) { return BytesToHex(b.data(), b.size()); }

// Octet i is i * 7 + 1 modulo 256, so the payload begins 1, 8, 15. As 7 is odd the values repeat
// only after 256 octets, and a payload shifted by fewer octets than that does not compare equal.
Bytes Pattern(size_t n) {
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>(i * 7 + 1);
  return b;
}

Bytes Join(std::initializer_list<Bytes> parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

// The octets from position from up to, but not including, position to. Nothing checks the range,
// so from <= to <= b.size() must hold.
Bytes Slice(const Bytes& b, size_t from, size_t to) {
  return Bytes(b.begin() + static_cast<std::ptrdiff_t>(from), b.begin() + static_cast<std::ptrdiff_t>(to));
}

std::vector<std::string> Args(int port, std::vector<std::string> more) {
  std::vector<std::string> a{"--port", std::to_string(port)};
  a.insert(a.end(), more.begin(), more.end());
  return a;
}

TEST(PortClient, SendsEachHexLineAsOnePayloadAndSkipsLinesThatAreNotHex) {
  // With the 4 octets of the header 65531 makes 65535, the largest length its two octets can tell;
  // one octet more would need 65536, which Frame would write as 0.
  const Bytes big = Pattern(65531);        // the most a TPKT frame carries
  const Bytes tooBig = Pattern(65532);
  std::vector<Bytes> received;
  TestServer server([&](Peer& peer) {
    for (Bytes p; peer.Receive(p);) {
      received.push_back(p);
      peer.Send(Frame(p));
    }
  });
  const std::string input = "0102\n"
                            "  0a 0B\t0c \r\n"
                            "\n"
                            "zz\n"
                            "ABC\n" +
                            Hex(big) + "\n" + Hex(tooBig) + "\n" + "00";  // the last line has no line break
  auto r = RunPortClient(Args(server.Port(), {"--expect", "4", "--wait", "120000"}), input);
  // The server's thread fills received, so it may be read only after Join has waited for that
  // thread to end.
  ASSERT_TRUE(server.Join());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(received, (std::vector<Bytes>{{0x01, 0x02}, {0x0A, 0x0B, 0x0C}, big, {0x00}}));
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{"0102", "0A0B0C", Hex(big), "00"}));
  EXPECT_NE(r.err.find("line 4 is not hex"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 5 is not hex"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("line 7 holds 65532 octets"), std::string::npos) << r.err;
}

TEST(PortClient, CutsTheServerStreamIntoPayloadsHoweverItArrives) {
  const Bytes a{0x11, 0x22, 0x33}, b{}, c = Pattern(300), d{0x7F}, e{0xE0, 0xE1}, f = Pattern(1000);
  TestServer server([&](Peer& peer) {
    // One frame an octet at a time.
    for (uint8_t o : Frame(a)) {
      // The pause, with the TCP_NODELAY the server sets, lets the octets leave one by one instead
      // of being gathered into one segment.
      peer.Send({o});
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Three frames in one write, one of them empty, one longer than 255.
    peer.Send(Join({Frame(b), Frame(c), Frame(d)}));
    // A cut inside a header, then one write ending one frame and starting the next.
    const Bytes ef = Join({Frame(e), Frame(f)});
    // Frame(e) is 03 00 00 06 E0 E1, six octets. The first write ends after 03 00, the second ends
    // that frame and brings 03 00 03 of the next header, and the third begins with its last length
    // octet, EC (1004 is 0x03EC).
    peer.Send(Slice(ef, 0, 2));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    peer.Send(Slice(ef, 2, 9));
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    peer.Send(Slice(ef, 9, ef.size()));
    peer.WaitForClose();
  });
  auto r = RunPortClient(Args(server.Port(), {"--expect", "6", "--wait", "120000"}), "");
  ASSERT_TRUE(server.Join());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  // The empty payload shows as an empty line and counts towards the six.
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{"112233", "", Hex(c), "7F", "E0E1", Hex(f)}));
}

TEST(PortClient, ExitsOnceTheExpectedCountIsPrinted) {
  TestServer server([&](Peer& peer) {
    // All three frames go in one write, so the third may well be at hand when the second is
    // printed; it still must not be printed.
    peer.Send(Join({Frame({0x01}), Frame({0x02}), Frame({0x03})}));
    peer.WaitForClose();  // the server stays; the count alone must end the run
  });
  auto r = RunPortClient(Args(server.Port(), {"--expect", "2", "--wait", "600000"}), "");
  ASSERT_TRUE(server.Join());
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.Lines(), (std::vector<std::string>{"01", "02"}));
}

TEST(PortClient, WithoutACountTheRunEndsWhenTheServerClosesOrTheWaitIsOver) {
  {
    TestServer server([&](Peer& peer) {
      Bytes p;
      // The reply carries the first octet received, so AA42 shows that the input reached the
      // server. The behaviour then returns and the server closes the connection, which ends the
      // run long before the ten minutes of --wait.
      if (peer.Receive(p)) peer.Send(Frame({0xAA, p.empty() ? uint8_t{0} : p[0]}));
    });
    auto r = RunPortClient(Args(server.Port(), {"--wait", "600000"}), "42\n");
    ASSERT_TRUE(server.Join());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"AA42"}));
  }
  {
    TestServer server([&](Peer& peer) { peer.WaitForClose(); });
    // The server neither sends nor closes, so here the 100 ms alone end the run, and that counts
    // as success.
    auto r = RunPortClient(Args(server.Port(), {"--wait", "100"}), "");
    ASSERT_TRUE(server.Join());
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, "");
  }
}

TEST(PortClient, ABrokenStreamFromTheServerEndsTheRunWithStatus3) {
  struct Case {
    const char* name;
    // In the last case the header tells 8 octets, so 4 of payload, and 1 arrives before the close.
    Bytes tail;  // after one good frame
    const char* message;
  } cases[] = {
      {"wrong version", {0x04, 0x00, 0x00, 0x05, 0x01}, "bad TPKT header from the server: 04 00 00 05"},
      {"length below the header", {0x03, 0x00, 0x00, 0x03}, "bad TPKT header from the server: 03 00 00 03"},
      {"close inside a frame", {0x03, 0x00, 0x00, 0x08, 0x01}, "closed the connection inside a frame"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The good frame goes out in the same write as the broken part, so the test also shows that
    // what came before the break is printed.
    TestServer server([&](Peer& peer) { peer.Send(Join({Frame({0x5A}), c.tail})); });
    auto r = RunPortClient(Args(server.Port(), {"--wait", "600000"}), "");
    ASSERT_TRUE(server.Join());
    EXPECT_EQ(r.exitCode, 3);
    EXPECT_EQ(r.Lines(), (std::vector<std::string>{"5A"}));
    EXPECT_NE(r.err.find(c.message), std::string::npos) << r.err;
  }
}

TEST(PortClient, ARefusedConnectionExitsWith1) {
  // A bound socket that does not listen: the port stays ours and refuses.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(s, 0);
  // The port stays 0 for bind, which lets the system choose a free one; getsockname then tells
  // which.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  auto r = RunPortClient(Args(ntohs(a.sin_port), {"--wait", "0"}), "01\n");
  close(s);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_NE(r.err.find("cannot connect to 127.0.0.1:"), std::string::npos) << r.err;
}

TEST(PortClient, ABadCommandLineExitsWith2) {
  // The limits these lines pin down: a port is 1 to 65535, the wait is not negative, the count is
  // at least 1, the host is not empty, and options it does not know or bare words are refused.
  const std::vector<std::vector<std::string>> lines = {
      {},
      {"--port"},
      {"--port", "abc"},
      {"--port", "0"},
      {"--port", "65536"},
      {"--port", "1", "--wait", "-1"},
      {"--port", "1", "--expect", "0"},
      {"--port", "1", "--host", ""},
      {"--port", "1", "--verbose"},
      {"1"},
  };
  for (const auto& args : lines) {
    // The brackets keep an empty argument visible in the trace, as in [--port][1][--host][].
    std::string shown;
    for (const auto& a : args) shown += "[" + a + "]";
    SCOPED_TRACE(shown);
    auto r = RunPortClient(args, "");
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_NE(r.err.find("usage: portclient"), std::string::npos) << r.err;
  }
}

}  // namespace
