// The player termination: the stream's blocks, and the stream server on
// loopback with plain TCP clients.
#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <mutex>

#include "app/Icommontransport.h"
#include "platform/Strings.h"
#include "router/model/Umeltarplayer.h"
#include "router/Urouting.h"
#include "tests/common/NetTestUtil.h"

using namespace nettest;

namespace {

std::mutex logMutex;
std::vector<std::string> logLines;

void RecordLog(const std::string& text) {
  std::lock_guard<std::mutex> lk(logMutex);
  logLines.push_back(text);
}

// Bytes of file number seed: no two files alike, so order and repeats show.
std::vector<uint8_t> Pattern(int seed, size_t size) {
  std::vector<uint8_t> b(size);
  for (size_t i = 0; i < size; ++i) b[i] = static_cast<uint8_t>((seed * 37 + i * 7 + i / 251) & 0xFF);
  return b;
}

class PlayerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir_.Path().empty());
    SetRuntimeLibraryFolder(MUVA_BIN_DIR);
    TermRequestSender = [this](TCustomMeltarTermination* term, TTermRequestCode code, bool& sent) {
      auto* p = static_cast<TPlayerMeltarTermination*>(term);
      // What the command builder sees while the command is built.
      requests.push_back({code, p->FileNames(), p->Host.Port, p->ServerActive()});
      sent = sendResult;
    };
    LogProc = RecordLog;
  }
  void TearDown() override {
    TermRequestSender = nullptr;
    LogProc = nullptr;
    for (int fd : clients_) close(fd);
    std::lock_guard<std::mutex> lk(logMutex);
    logLines.clear();
  }

  // Writes the files of the given sizes; returns their comma text and the
  // stream of one pass.
  std::string MakeFiles(const std::vector<size_t>& sizes, std::vector<uint8_t>* pass = nullptr) {
    std::vector<std::string> names;
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::string name = dir_.Path() + "/voice " + std::to_string(fileCount_++) + ".g711";
      std::vector<uint8_t> b = Pattern(static_cast<int>(i) + 1, sizes[i]);
      std::ofstream(name, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                  static_cast<std::streamsize>(b.size()));
      names.push_back(name);
      if (pass) pass->insert(pass->end(), b.begin(), b.end());
    }
    return ListToCommaText(names);
  }

  std::unique_ptr<TPlayerMeltarTermination> LocalPlayer(const std::string& files, uint8_t repeat) {
    auto p = std::make_unique<TPlayerMeltarTermination>(600, 1, false, refOutgoing);
    p->Host.Address = "127.0.0.1";
    p->RepeatLimit = repeat;
    p->SetFileList(files);
    return p;
  }

  // Creates the player on a free port, trying again should another test take
  // the port first.
  bool Start(TPlayerMeltarTermination& p) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      p.Host.Port = FreePort();
      bool sent = false;
      p.RequestCreate(sent);
      if (sent && p.ServerActive()) return true;
    }
    return false;
  }

  int Connect(const TPlayerMeltarTermination& p) {
    int fd = ConnectTo(static_cast<uint16_t>(p.Host.Port));
    if (fd >= 0) clients_.push_back(fd);
    return fd;
  }

  struct Request {
    TTermRequestCode code;
    std::vector<std::string> files;
    int32_t port;
    bool serverActive;
  };
  std::vector<Request> requests;
  bool sendResult = true;
  TTempFolder dir_{"player"};
  std::vector<int> clients_;
  int fileCount_ = 0;
};

TEST_F(PlayerTest, NewPlayerIsKindThreeWithNothingToPlay) {
  TPlayerMeltarTermination p(7, 2, false, refOutgoing);
  EXPECT_EQ(p.Kind, termKindPlayer);
  EXPECT_EQ(p.RepeatLimit, 1);
  EXPECT_EQ(p.CurrentClient, -1);
  EXPECT_EQ(p.CurrentFileIndex, -1);
  EXPECT_FALSE(p.IsRemote());
  EXPECT_FALSE(p.IsPlaying());
  char buf[TPlayerMeltarTermination::ChunkSize];
  int32_t size = sizeof buf;
  EXPECT_FALSE(p.ReadNextChunk(buf, size));
}

// Blocks never span two files, empty files give nothing, the repeat count
// ends the stream.
TEST_F(PlayerTest, ChunksFollowTheFilesAndThePasses) {
  struct Case {
    std::vector<size_t> sizes;
    uint8_t repeat;
    std::vector<int32_t> chunks;
  };
  const Case cases[] = {
      {{1500, 0}, 2, {1024, 476, 1024, 476}},
      {{0, 1024, 1}, 1, {1024, 1}},
      {{3}, 3, {3, 3, 3}},
      {{2048, 5}, 1, {1024, 1024, 5}},
      {{0, 0}, 0, {}},  // nothing to send, even endlessly: the stream ends
      {{0}, 1, {}},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> pass;
    auto p = LocalPlayer(MakeFiles(c.sizes, &pass), c.repeat);
    ASSERT_EQ(p->FileList().size(), c.sizes.size());
    std::vector<uint8_t> expected;
    for (int i = 0; i < std::max<int>(c.repeat, 1); ++i) expected.insert(expected.end(), pass.begin(), pass.end());
    std::vector<int32_t> chunks;
    std::vector<uint8_t> got;
    uint8_t buf[TPlayerMeltarTermination::ChunkSize];
    int32_t size = sizeof buf;
    while (chunks.size() < 20 && p->ReadNextChunk(buf, size)) {
      chunks.push_back(size);
      got.insert(got.end(), buf, buf + size);
      size = sizeof buf;
    }
    EXPECT_EQ(chunks, c.chunks) << "files " << c.sizes.size() << ", repeat " << int(c.repeat);
    EXPECT_EQ(got, expected);
    // Once at the end, the end stays.
    size = sizeof buf;
    EXPECT_FALSE(p->ReadNextChunk(buf, size));
  }
}

// The first client gets the files in order as often as the repeat count
// says and is then disconnected.
TEST_F(PlayerTest, StreamsTheFilesInOrderThenDisconnects) {
  for (uint8_t repeat : {1, 2, 3}) {
    std::vector<uint8_t> pass;
    auto p = LocalPlayer(MakeFiles({3000, 0, 700, 1024, 1}, &pass), repeat);
    requests.clear();
    ASSERT_TRUE(Start(*p));
    // The create command named the port before the server listened on it.
    ASSERT_FALSE(requests.empty());
    EXPECT_EQ(requests.back().code, trcCreate);
    EXPECT_EQ(requests.back().port, p->Host.Port);
    EXPECT_EQ(requests.back().files.size(), 5u);
    EXPECT_FALSE(requests.back().serverActive);

    int fd = Connect(*p);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> got;
    ASSERT_TRUE(ReadToEnd(fd, got)) << "repeat " << int(repeat);
    std::vector<uint8_t> expected;
    for (int i = 0; i < repeat; ++i) expected.insert(expected.end(), pass.begin(), pass.end());
    EXPECT_EQ(got.size(), expected.size());
    EXPECT_TRUE(got == expected) << "repeat " << int(repeat);
    EXPECT_TRUE(p->IsPlaying());  // the client stays the player's one client

    bool sent = false;
    p->RequestRelease(sent);
    EXPECT_TRUE(sent);
    EXPECT_EQ(p->ReleaseSent, 1);
    EXPECT_FALSE(p->ServerActive());
    EXPECT_TRUE(p->FileList().empty());
  }
}

// Repeat count 0 streams until the player is released or deleted, or the
// client leaves; afterwards no handler of the player runs.
TEST_F(PlayerTest, EndlessStreamStopsCleanly) {
  enum End { Release, Destroy, ClientLeaves };
  for (End end : {Release, Destroy, ClientLeaves}) {
    std::vector<uint8_t> pass;
    auto p = LocalPlayer(MakeFiles({1500, 600}, &pass), 0);
    ASSERT_TRUE(Start(*p));
    int fd = Connect(*p);
    ASSERT_GE(fd, 0);
    std::vector<uint8_t> got = ReadExact(fd, pass.size() * 4 + 300);
    ASSERT_EQ(got.size(), pass.size() * 4 + 300);
    for (size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i], pass[i % pass.size()]) << "byte " << i;
    }
    uint16_t port = static_cast<uint16_t>(p->Host.Port);
    if (end == ClientLeaves) shutdown(fd, SHUT_RDWR);
    if (end == Destroy) {
      p.reset();
    } else {
      bool sent = false;
      p->RequestRelease(sent);
      EXPECT_FALSE(p->ServerActive());
      p.reset();
    }
    if (end != ClientLeaves) {
      EXPECT_TRUE(SeesEof(fd));
    }
    // The listener goes with the server's thread, which may end just after
    // the stop: soon nobody listens, and a late client reaches no handler.
    EXPECT_TRUE(WaitFor([&] {
      int late = ConnectTo(port);
      if (late < 0) return true;
      close(late);
      return false;
    }));
  }
}

// A second client is closed at once; the first keeps its stream. A new file
// list while playing changes nothing.
TEST_F(PlayerTest, SecondClientIsClosedAtOnce) {
  std::vector<uint8_t> pass;
  auto p = LocalPlayer(MakeFiles({5000, 3000}, &pass), 1);
  ASSERT_TRUE(Start(*p));
  int first = Connect(*p);
  ASSERT_GE(first, 0);
  std::vector<uint8_t> got = ReadExact(first, 100);
  ASSERT_EQ(got.size(), 100u);
  ASSERT_TRUE(WaitFor([&] { return p->IsPlaying(); }));

  for (int i = 0; i < 3; ++i) {
    int second = Connect(*p);
    ASSERT_GE(second, 0);
    std::vector<uint8_t> none;
    EXPECT_TRUE(ReadToEnd(second, none));
    EXPECT_TRUE(none.empty());
  }

  std::vector<std::string> before = p->FileNames();
  p->SetFileList(MakeFiles({10}));
  EXPECT_EQ(p->FileNames(), before);

  ASSERT_TRUE(ReadToEnd(first, got));
  EXPECT_TRUE(got == pass);
}

// A file that does not open empties the list: the create command still goes
// out, but reports not sent, and no server starts.
TEST_F(PlayerTest, UnopenableFileEmptiesTheList) {
  std::string good = MakeFiles({10, 20});
  const std::string bad[] = {dir_.Path() + "/missing.g711", dir_.Path()};  // a folder is no audio file
  for (const std::string& name : bad) {
    {
      std::lock_guard<std::mutex> lk(logMutex);
      logLines.clear();
    }
    requests.clear();
    auto p = LocalPlayer(good + ",\"" + name + "\"", 1);
    EXPECT_TRUE(p->FileList().empty());
    EXPECT_EQ(p->CurrentFileIndex, -1);
    {
      std::lock_guard<std::mutex> lk(logMutex);
      ASSERT_EQ(logLines.size(), 1u);
      EXPECT_NE(logLines[0].find("'" + name + "'"), std::string::npos) << logLines[0];
    }
    p->Host.Port = FreePort();
    bool sent = true;
    p->RequestCreate(sent);
    EXPECT_FALSE(sent);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].code, trcCreate);
    EXPECT_FALSE(p->ServerActive());
    EXPECT_LT(ConnectTo(static_cast<uint16_t>(p->Host.Port)), 0);
  }
  // A good list, then a bad one: the index of the old list is kept, yet
  // nothing is read past the empty list.
  auto p = LocalPlayer(good, 1);
  EXPECT_EQ(p->CurrentFileIndex, 0);
  p->SetFileList(bad[0]);
  EXPECT_EQ(p->CurrentFileIndex, 0);
  uint8_t buf[TPlayerMeltarTermination::ChunkSize];
  int32_t size = sizeof buf;
  EXPECT_FALSE(p->ReadNextChunk(buf, size));
}

// Remote mode: names only, nothing opened, nothing started, no lock.
TEST_F(PlayerTest, RemoteModeSendsNamesAndStartsNothing) {
  for (bool result : {true, false}) {
    sendResult = result;
    requests.clear();
    TPlayerMeltarTermination p(9, 1, true, refOutgoing);
    EXPECT_TRUE(p.IsRemote());
    p.SetFileList("0201.g711 \"voice two.g711\",missing.g711");
    EXPECT_EQ(p.FileNames(), (std::vector<std::string>{"0201.g711", "voice two.g711", "missing.g711"}));
    for (const auto& f : p.FileList()) {
      EXPECT_EQ(f.Handle, -1);
    }
    EXPECT_EQ(p.CurrentFileIndex, 0);
    bool sent = !result;
    p.RequestCreate(sent);
    EXPECT_EQ(sent, result);
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].files.size(), 3u);
    EXPECT_FALSE(p.ServerActive());
    EXPECT_FALSE(p.IsPlaying());
    p.RequestRelease(sent);
    EXPECT_EQ(p.FileList().size(), 3u);  // nothing was opened, nothing to close
  }
}

// Without a request sender nothing goes out, so nothing starts.
TEST_F(PlayerTest, NoSenderStartsNoServer) {
  TermRequestSender = nullptr;
  auto p = LocalPlayer(MakeFiles({10}), 1);
  p->Host.Port = FreePort();
  bool sent = true;
  p->RequestCreate(sent);
  EXPECT_FALSE(sent);
  EXPECT_FALSE(p->ServerActive());
  EXPECT_EQ(p->FileList().size(), 1u);
}

}  // namespace
