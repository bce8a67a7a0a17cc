// The FTP placement against a real anonymous FTP server on loopback
// (pyftpdlib on a free port; the store's FtpPort stands in for the board's
// port 21).
#include "app/Icommontransport.h"
#include "app/Uftpclientdllwrapper.h"
#include "router/model/Umeltaracp.h"
#include "tests/common/LoopbackPort.h"
#include "tests/common/TestDaemon.h"
#include "tests/plugins/q584/voice/VoiceFixture.h"

namespace {

class TAnonymousFtpServer {
 public:
  // refused: files whose deletion the server refuses; faults: more of its
  // options (the tests' own server, tests/runtimes/ftpclient/ftp_server.py,
  // then stands in for pyftpdlib's).
  explicit TAnonymousFtpServer(const std::string& root, const std::vector<std::string>& refused = {},
                               const std::vector<std::string>& faults = {}) {
    for (int attempt = 0; attempt < 5 && !up_; ++attempt) {
      port_ = FreePort();
      std::vector<std::string> args = {"/usr/bin/python3", "-m", "pyftpdlib", "-i", "127.0.0.1", "-p",
                                       std::to_string(port_), "-d", root, "-w"};
      if (!refused.empty() || !faults.empty()) {
        args = {"/usr/bin/python3", MUVA_SOURCE_DIR "/tests/runtimes/ftpclient/ftp_server.py", "--port",
                std::to_string(port_), "--root", root, "--user", "anonymous", "--password", ""};
        for (const std::string& name : refused) args.insert(args.end(), {"--refuse-delete", name});
        args.insert(args.end(), faults.begin(), faults.end());
      }
      up_ = daemon_.Spawn(args) && daemon_.WaitListening([&] { return port_; });
    }
  }
  bool Up() const { return up_; }
  uint16_t Port() const { return port_; }

 private:
  TTestDaemon daemon_;
  uint16_t port_ = 0;
  bool up_ = false;
};

class VoiceFtp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetRuntimeLibraryFolder(MUVA_BIN_DIR);
    FtpClientLibraryShutdown();
    FtpClientLibraryStartup();
  }

  void SetUp() override { ASSERT_TRUE(FtpClientLibraryLoaded()); }
  // A test that takes the library away leaves it loaded again.
  void TearDown() override {
    SetRuntimeLibraryReport(nullptr);
    SetRuntimeLibraryFolder(MUVA_BIN_DIR);
    FtpClientLibraryStartup();
  }

  void AddBoard(TVoiceWorld& w, const std::string& host) {
    TBXBoardInfo board;
    board.Name = "board1";
    board.Host = host;
    w.acp.GetController(1)->SetBoardInfo(board);
  }
  // The board at the server holding 0010 and 0011, and the store started on it.
  std::unique_ptr<TVoiceQ584> StartOnBoard(TVoiceWorld& w, const TAnonymousFtpServer& server) {
    for (const char* name : {"0010.g711", "0011.g711"}) WriteText(root_.Path() + "/" + name, "v");
    auto q = w.MakeSwitch(1);
    AddBoard(w, "127.0.0.1");
    q->VoiceStore->FtpPort = server.Port();
    q->VoiceStore->NotifySoftwareRUN();
    EXPECT_EQ(q->VoiceStore->GetVoiceCount(), 2);
    return q;
  }

  TTempFolder root_{"q584voice-ftp"};
};

}  // namespace

TEST_F(VoiceFtp, UploadIsMovedToTheBoardAndErased) {
  TAnonymousFtpServer server(root_.Path());
  ASSERT_TRUE(server.Up());
  WriteText(root_.Path() + "/0030.g711", "old");
  TVoiceWorld w;
  WriteText(w.Prompt("0010.g711"), "local");  // the first listing is the local one
  auto q = w.MakeSwitch(1);
  EXPECT_EQ(q->VoiceStore->GetVoiceCount(), 1);
  AddBoard(w, "127.0.0.1");
  q->VoiceStore->FtpPort = server.Port();

  q->VoiceStore->NotifySoftwareRUN();
  EXPECT_TRUE(w.Logged("FTP VOICE PLACER SUCCESSFULLY STARTED ON BOARD '127.0.0.1'"));
  ASSERT_EQ(q->VoiceStore->GetVoiceCount(), 1);
  EXPECT_EQ(q->VoiceStore->GetBaseVoice(), 0x30);
  EXPECT_EQ(q->VoiceStore->GetVoiceFileName(0x30), "0030.g711");

  w.Forget();
  w.Send(*q, "4C 01 00 00 00 47 37");
  w.Send(*q, "4C 02 00 00 00 31 31");
  w.Send(*q, "4D");
  w.Send(*q, "1C");
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"120C", "120C", "120B3100", "1330000200"}));
  EXPECT_EQ(ReadText(root_.Path() + "/0031.g711"), "G711");
  // Moved: no local copy stays behind.
  EXPECT_EQ(FilesIn(w.voices.Path()), std::vector<std::string>{"0010.g711"});
  EXPECT_EQ(q->VoiceStore->GetVoiceFileName(0x31), "0031.g711");

  w.Forget();
  w.Send(*q, "4E 40 00");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1208"});
  EXPECT_EQ(FilesIn(root_.Path()), std::vector<std::string>{});
  EXPECT_EQ(FilesIn(w.voices.Path()), std::vector<std::string>{"0010.g711"});
}

// The library is loaded as the store starts: one that is missing is named
// through the run-time library report, and taken at the next start.
TEST_F(VoiceFtp, AMissingLibraryIsNamedAndTakenAtTheNextStart) {
  TAnonymousFtpServer server(root_.Path());
  ASSERT_TRUE(server.Up());
  WriteText(root_.Path() + "/0030.g711", "v");
  std::vector<std::string> named;
  SetRuntimeLibraryReport([&](const std::string& line) { named.push_back(line); });
  FtpClientLibraryShutdown();
  TTempFolder empty{"q584voice-nolib"};
  SetRuntimeLibraryFolder(empty.Path());
  TVoiceWorld w;
  auto q = w.MakeSwitch(1);
  AddBoard(w, "127.0.0.1");
  q->VoiceStore->FtpPort = server.Port();

  q->VoiceStore->NotifySoftwareRUN();
  ASSERT_EQ(named.size(), 1u);
  EXPECT_EQ(named[0].rfind("CRITICAL ERROR LOAD LIBRARY <" + empty.Path() + "/ftpClient.so>: ", 0), 0u) << named[0];
  EXPECT_TRUE(w.LoggedPart("FTP VOICE PLACER FAIL='Client FTP Library not found'"));
  EXPECT_EQ(q->VoiceStore->GetVoiceCount(), 0);

  SetRuntimeLibraryFolder(MUVA_BIN_DIR);
  q->VoiceStore->NotifySoftwareRUN();
  EXPECT_TRUE(w.Logged("FTP VOICE PLACER SUCCESSFULLY STARTED ON BOARD '127.0.0.1'"));
  EXPECT_EQ(q->VoiceStore->GetVoiceCount(), 1);
  EXPECT_EQ(named.size(), 1u);
}

TEST_F(VoiceFtp, NoBoardOrNoServerIsACriticalError) {
  TVoiceWorld w;
  auto q = w.MakeSwitch(1);
  q->VoiceStore->NotifySoftwareRUN();
  EXPECT_TRUE(w.LoggedPart("FTP VOICE PLACER: WORKING BOARD NOT FOUND"));

  // A board whose FTP port nobody listens on.
  AddBoard(w, "127.0.0.1");
  q->VoiceStore->FtpPort = FreePort();
  w.Forget();
  q->VoiceStore->NotifySoftwareRUN();
  EXPECT_TRUE(w.LoggedPart("FTP VOICE PLACER FAIL='"));
  EXPECT_EQ(q->VoiceStore->GetVoiceCount(), 0);  // cleared before the attempt
  // The upload is stored locally, but cannot be moved.
  w.Forget();
  w.Send(*q, "4C 01 00 00 00 41");
  w.Send(*q, "4D");
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"120C", "128B0000"}));
  EXPECT_TRUE(w.LoggedPart("TVoiceHolder::AllocateVoice"));
}

// A name with a control character (C0, DEL, C1), a CR or an LF among them,
// costs only its own file; one ending in CR is not the file without it.
TEST_F(VoiceFtp, ANameWithAControlCharacterCostsOnlyThatFile) {
  TAnonymousFtpServer server(root_.Path());
  ASSERT_TRUE(server.Up());
  const struct {
    std::string name, shown;
  } unsafe[] = {{"0020\x1b.g711", "0020?.g711"}, {"0021\r.g711", "0021?.g711"}, {"0022\n.g711", "0022?.g711"},
                {"0030.g711\r", "0030.g711?"}, {"0023\xc2\x85.g711", "0023?.g711"}};
  std::vector<std::string> left;
  for (const auto& u : unsafe) {
    WriteText(root_.Path() + "/" + u.name, "v");
    left.push_back(u.name);
  }
  std::sort(left.begin(), left.end());
  for (const std::string& name : {std::string("0030.g711"), std::string("0031.g711")})
    WriteText(root_.Path() + "/" + name, "v");
  TVoiceWorld w;
  auto q = w.MakeSwitch(1);
  AddBoard(w, "127.0.0.1");
  q->VoiceStore->FtpPort = server.Port();

  q->VoiceStore->NotifySoftwareRUN();
  EXPECT_EQ(q->VoiceStore->GetVoiceCount(), 2);
  EXPECT_EQ(q->VoiceStore->GetBaseVoice(), 0x30);
  EXPECT_EQ(q->VoiceStore->GetVoiceFileName(0x20), "");
  EXPECT_EQ(q->VoiceStore->GetVoiceFileName(0x30), "0030.g711");
  for (const auto& u : unsafe)
    EXPECT_TRUE(w.LoggedPart("FTP VOICE PLACER: FILE '" + u.shown + "' SKIPPED")) << u.shown;

  // The erase removes every prompt; the names it refuses keep it from
  // reporting a clean folder.
  w.Forget();
  w.Send(*q, "4E 40 00");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1288"});
  EXPECT_EQ(FilesIn(root_.Path()), left);
}

// The board's folder holds its own files beside the prompts: they are no
// prompts, and the erase leaves them, naming them. Neither is a folder named
// as a prompt, nor a name holding a line end and a whole listing line after
// it, which would list a prompt that is not there; the erase leaves it too,
// and cannot say the board is clean of prompts.
TEST_F(VoiceFtp, TheBoardsOwnFilesAreNoPromptsAndTheEraseLeavesThem) {
  TAnonymousFtpServer server(root_.Path());
  ASSERT_TRUE(server.Up());
  // The server lists by MLSD: the forged line is one.
  const std::string forged = "0013.g711\r\ntype=file;size=1; 0009.g711";
  for (const std::string& name : {std::string("board.cfg"), std::string("firmware.bin"), std::string("0010.g711"),
                                  std::string("0011.g711"), forged})
    WriteText(root_.Path() + "/" + name, "v");
  for (const char* folder : {"empty", "full", "0015.g711"}) std::filesystem::create_directory(root_.Path() + "/" + folder);
  WriteText(root_.Path() + "/full/0012.g711", "v");
  const std::vector<std::string> left = {forged, "0015.g711", "board.cfg", "empty", "firmware.bin", "full"};
  TVoiceWorld w;
  auto q = w.MakeSwitch(1);
  AddBoard(w, "127.0.0.1");
  q->VoiceStore->FtpPort = server.Port();

  q->VoiceStore->NotifySoftwareRUN();
  w.Send(*q, "1C");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1310000200"});
  for (int32_t voice : {0x09, 0x13, 0x15}) EXPECT_EQ(q->VoiceStore->GetVoiceFileName(voice), "") << voice;

  w.Forget();
  w.Send(*q, "4E 40 00");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1288"});
  EXPECT_EQ(FilesIn(root_.Path()), left);
  EXPECT_EQ(FilesIn(root_.Path() + "/full"), std::vector<std::string>{"0012.g711"});
  EXPECT_TRUE(w.LoggedPart("FTP VOICE PLACER: ERASE LEFT WHAT IS NOT A PROMPT FILE: "));
  for (const char* name : {"'board.cfg'", "'firmware.bin'", "'empty'", "'full'", "'0015.g711'"})
    EXPECT_TRUE(w.LoggedPart(name)) << name;
}

// A prompt the board refuses to delete is named with the server's answer;
// the others go, and the erase fails.
TEST_F(VoiceFtp, APromptTheBoardKeepsIsNamedWithItsAnswer) {
  TAnonymousFtpServer server(root_.Path(), {"0011.g711"});
  ASSERT_TRUE(server.Up());
  for (const char* name : {"0010.g711", "0011.g711", "0012.g711"}) WriteText(root_.Path() + "/" + name, "v");
  TVoiceWorld w;
  auto q = w.MakeSwitch(1);
  AddBoard(w, "127.0.0.1");
  q->VoiceStore->FtpPort = server.Port();
  q->VoiceStore->NotifySoftwareRUN();
  ASSERT_EQ(q->VoiceStore->GetVoiceCount(), 3);

  w.Forget();
  w.Send(*q, "4E 40 00");
  EXPECT_EQ(w.SentHex(), std::vector<std::string>{"1288"});
  EXPECT_EQ(FilesIn(root_.Path()), std::vector<std::string>{"0011.g711"});
  EXPECT_TRUE(w.LoggedPart("FTP VOICE PLACER: PROMPT '0011.g711' NOT ERASED='Remove 0011.g711: 550 Refused by the test "
                           "server.'"))
      << ::testing::PrintToString(w.lines);
}

// The second start's listing is reset, and so is the one the upload asks
// for: nothing is known of the board, so the upload is refused rather than
// numbered from the base over its prompts. Once a listing works the next
// upload takes the number after them.
TEST_F(VoiceFtp, NoUploadIsNumberedBeforeTheBoardWasListed) {
  TAnonymousFtpServer server(root_.Path(), {},
                             {"--reset-listing", "1", "--listing-fault-from", "2", "--listing-fault-count", "2"});
  ASSERT_TRUE(server.Up());
  TVoiceWorld w;
  auto q = StartOnBoard(w, server);
  q->VoiceStore->NotifySoftwareRUN();
  EXPECT_EQ(q->VoiceStore->GetVoiceCount(), 0);

  w.Forget();
  w.Send(*q, "4C 01 00 00 00 41");
  w.Send(*q, "4D");
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"120C", "128B0000"}));
  EXPECT_TRUE(w.LoggedPart("FTP VOICE PLACER: UPLOAD REFUSED, THE BOARD'S PROMPTS ARE NOT KNOWN"));
  EXPECT_EQ(FilesIn(root_.Path()), (std::vector<std::string>{"0010.g711", "0011.g711"}));
  EXPECT_EQ(ReadText(root_.Path() + "/0010.g711"), "v");
  EXPECT_EQ(FilesIn(w.voices.Path()), std::vector<std::string>{});

  w.Forget();
  w.Send(*q, "4C 01 00 00 00 42");
  w.Send(*q, "4D");
  w.Send(*q, "1C");
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"120C", "120B1200", "1310000300"}));
  EXPECT_EQ(ReadText(root_.Path() + "/0010.g711"), "v");
  EXPECT_EQ(ReadText(root_.Path() + "/0012.g711"), "B");
}

// An upload the board stops reading is cut; the board refuses to remove
// what it left. That file is named, never counted, and its number is not
// given again.
TEST_F(VoiceFtp, ACutUploadTheBoardKeepsIsNeitherCountedNorNumberedAgain) {
  TAnonymousFtpServer server(root_.Path(), {"0012.g711"}, {"--stall-upload"});
  ASSERT_TRUE(server.Up());
  TVoiceWorld w;
  auto q = StartOnBoard(w, server);

  w.Forget();
  w.Send(*q, "4C 01 00 00 00 41");
  w.Send(*q, "4D");
  w.Send(*q, "1C");
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"120C", "128B1200", "1310000200"}));
  EXPECT_TRUE(
      w.LoggedPart("FTP VOICE PLACER: CUT UPLOAD 0012.g711 NOT REMOVED FROM BOARD '127.0.0.1'='Remove "
                   "0012.g711: 550 Refused by the test server.'"))
      << ::testing::PrintToString(w.lines);
  EXPECT_TRUE(std::filesystem::exists(root_.Path() + "/0012.g711"));
  EXPECT_EQ(q->VoiceStore->GetVoiceFileName(0x12), "");

  // The next one is cut too, and the board removes what it left.
  w.Forget();
  w.Send(*q, "4C 01 00 00 00 42");
  w.Send(*q, "4D");
  EXPECT_EQ(w.SentHex(), (std::vector<std::string>{"120C", "128B1300"}));
  EXPECT_TRUE(w.Logged("FTP VOICE PLACER: CUT UPLOAD 0013.g711 REMOVED FROM BOARD '127.0.0.1'"))
      << ::testing::PrintToString(w.lines);
  EXPECT_EQ(FilesIn(root_.Path()), (std::vector<std::string>{"0010.g711", "0011.g711", "0012.g711"}));
}
