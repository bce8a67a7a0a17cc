// The simulator itself, over a plain TCP client: TPKT framing, version answers
// carrying the command's seq, the script, the record.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>

#include "tests/common/ProgramRun.h"

namespace {
using Bytes = std::vector<uint8_t>;

Bytes Hex(const std::string& text) {
  Bytes out;
  for (size_t i = 0; i + 1 < text.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
  return out;
}

class Client {
 public:
  explicit Client(int port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    timeval limit{10, 0};
    setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  }
  ~Client() { close(fd_); }
  bool Connected() const { return connected_; }
  void Send(const Bytes& payload) {
    Bytes frame = {3, 0, static_cast<uint8_t>((payload.size() + 4) >> 8), static_cast<uint8_t>(payload.size() + 4)};
    frame.insert(frame.end(), payload.begin(), payload.end());
    ASSERT_EQ(send(fd_, frame.data(), frame.size(), MSG_NOSIGNAL), static_cast<ssize_t>(frame.size()));
  }
  // One TPKT payload, or empty on time-out or close.
  Bytes Receive() {
    uint8_t header[4];
    if (!ReadExact(header, 4) || header[0] != 3) return {};
    Bytes payload((static_cast<size_t>(header[2]) << 8 | header[3]) - 4);
    if (!ReadExact(payload.data(), payload.size())) return {};
    return payload;
  }

 private:
  bool ReadExact(uint8_t* p, size_t n) {
    while (n > 0) {
      const ssize_t got = recv(fd_, p, n, 0);
      if (got <= 0) return false;
      p += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }
  int fd_;
  bool connected_ = false;
};

// Protocol identifier {1 1 1 1 1 1 1 1}, then seq.
std::string Envelope(const std::string& seqHex) { return "0729010101010101" + seqHex; }
}  // namespace

TEST(Ctlsim, AnswersVersionWithTheSeqPlaysTheScriptAndRecords) {
  e2e::ProgramRun run;  // for its scratch folder and bin copy
  auto& sim = run.AddSimulator("version_command 5\nsleep 50\n");
  ASSERT_GT(sim.Port(), 0);
  Client client(sim.Port());
  ASSERT_TRUE(client.Connected());

  // The script's packet comes first.
  EXPECT_EQ(client.Receive(), Hex(Envelope("0105") + "80"));

  const Bytes versionCommand = Hex(Envelope("014D") + "80");  // seq 77
  client.Send(versionCommand);
  const Bytes answer = client.Receive();
  ASSERT_GE(answer.size(), 11u);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 10), Hex(Envelope("014D")));
  EXPECT_EQ(answer[10], 0x94);  // acp response version

  // Garbage is recorded like any packet and answered with nothing.
  client.Send({0x00, 0x11});
  const Bytes seq300 = Hex(Envelope("02012C") + "80");
  client.Send(seq300);
  const Bytes second = client.Receive();
  ASSERT_GE(second.size(), 11u);
  EXPECT_EQ(Bytes(second.begin(), second.begin() + 11), Hex(Envelope("02012C")));

  ASSERT_TRUE(e2e::WaitUntil([&] { return sim.Received().size() >= 3; }));
  const std::vector<std::string> expected = {Envelope("014D") + "80", "0011", Envelope("02012C") + "80"};
  EXPECT_EQ(sim.Received(), expected);
}

TEST(Ctlsim, DropClosesTheLinkAndTheScriptGoesOnWithTheNext) {
  e2e::ProgramRun run;
  auto& sim = run.AddSimulator("drop\ntrunk_signal 1\n");
  {
    Client first(sim.Port());
    ASSERT_TRUE(first.Connected());
    EXPECT_TRUE(first.Receive().empty());  // closed without a packet
  }
  Client second(sim.Port());
  ASSERT_TRUE(second.Connected());
  const Bytes trunk = second.Receive();
  ASSERT_GE(trunk.size(), 11u);
  EXPECT_EQ(Bytes(trunk.begin(), trunk.begin() + 11), Hex(Envelope("0101") + "A0"));
}

// A delay holds back everything sent from then on, and the order stays: what
// was made at once after the delay ended still comes after what was held.
TEST(Ctlsim, ADelayedPacketComesNoSoonerAndInItsOrder) {
  e2e::ProgramRun run;
  auto& sim = run.AddSimulator("delay 1500\nversion_command 1\ndelay 0\nversion_command 2\n");
  const auto start = std::chrono::steady_clock::now();
  Client client(sim.Port());
  ASSERT_TRUE(client.Connected());
  EXPECT_EQ(client.Receive(), Hex(Envelope("0101") + "80"));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
  EXPECT_EQ(client.Receive(), Hex(Envelope("0102") + "80"));

  // With the delay off again, commands are answered as before.
  client.Send(Hex(Envelope("0103") + "80"));
  const Bytes answer = client.Receive();
  ASSERT_GE(answer.size(), 11u);
  EXPECT_EQ(Bytes(answer.begin(), answer.begin() + 10), Hex(Envelope("0103")));
}
