// The FTP client binding and library against a real FTP server on loopback
// (pyftpdlib, one server per listing form on a free port).
#include <gtest/gtest.h>

#include <ctime>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>

#include "app/Icommontransport.h"
#include "app/Uftpclientdllwrapper.h"
#include "tests/common/NetTestUtil.h"
#include "tests/common/TestDaemon.h"
#include "tests/common/WaitUntil.h"

using namespace nettest;

namespace {

const char* const kUser = "voice";
const char* const kPass = "s3cret-Pa55";

// tests/runtimes/ftpclient/ftp_server.py on a free port, serving one listing form.
class FtpServer {
 public:
  bool Start(const std::string& root, const std::vector<std::string>& options) {
    for (int attempt = 0; attempt < 5; ++attempt) {
      port_ = FreePort();
      std::vector<std::string> args = {"/usr/bin/python3", MUVA_SOURCE_DIR "/tests/runtimes/ftpclient/ftp_server.py",
                                       "--port", std::to_string(port_), "--root", root, "--user", kUser,
                                       "--password", kPass};
      args.insert(args.end(), options.begin(), options.end());
      if (!daemon_.Spawn(args)) return false;
      if (daemon_.WaitListening([&] { return port_; })) return true;
    }
    return false;
  }
  void Stop() { daemon_.Stop(); }
  uint16_t Port() const { return port_; }

 private:
  TTestDaemon daemon_;
  uint16_t port_ = 0;
};

// One server root per suite; a server per listing form, started at its first
// use. Each test works in a folder of its own under the root.
class Ftp : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    SetRuntimeLibraryFolder(MUVA_BIN_DIR);
    FtpClientLibraryShutdown();
    FtpClientLibraryStartup();
    root_ = new TempDir;
  }
  static void TearDownTestSuite() {
    for (auto& [options, server] : servers_) {
      server->Stop();
      delete server;
    }
    servers_.clear();
    delete root_;
    root_ = nullptr;
  }
  // Server options (ftp_server.py): by default MLSD is offered and LIST is
  // in the Unix form.
  virtual std::vector<std::string> Options() const { return {}; }

  void SetUp() override {
    ASSERT_TRUE(FtpClientLibraryLoaded());
    std::vector<std::string> options = Options();
    auto& server = servers_[options];
    if (!server) {
      server = new FtpServer;
      if (!server->Start(root_->Path(), options)) {
        delete server;
        server = nullptr;
      }
    }
    ASSERT_TRUE(server);
    server_ = server;
    folder_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& c : folder_)
      if (c == '/') c = '_';
    std::filesystem::create_directory(std::filesystem::path(root_->Path()) / folder_);
  }

  void Configure(tFTPClientDLLWrapper& w, const std::string& password = kPass) {
    w.SetHost("127.0.0.1");
    w.SetFTPPort(server_->Port());
    w.SetUser(kUser);
    w.SetPassword(password);
  }
  void Open(tFTPClientDLLWrapper& w) {
    Configure(w);
    w.SetConnected(true);
    ASSERT_TRUE(w.GetConnected()) << w.LastError();
    ASSERT_TRUE(w.ChangeDir(folder_)) << w.LastError();
  }
  std::string ServerPath(const std::string& name) const {
    return (std::filesystem::path(root_->Path()) / folder_ / name).string();
  }
  std::string Local(const std::string& name, const std::string& content) {
    std::filesystem::create_directories(std::filesystem::path(local_.Path()) / "with blank");
    std::string p = (std::filesystem::path(local_.Path()) / "with blank" / name).string();
    std::ofstream(p, std::ios::binary) << content;
    return p;
  }
  static std::set<std::string> Names(tFTPClientDLLWrapper& w) {
    auto& n = w.Content().Names();
    return std::set<std::string>(n.begin(), n.end());
  }
  std::set<std::string> OnServer() const {
    std::set<std::string> names;
    for (auto& e : std::filesystem::directory_iterator(std::filesystem::path(root_->Path()) / folder_))
      names.insert(e.path().filename().string());
    return names;
  }

  static TempDir* root_;
  static std::map<std::vector<std::string>, FtpServer*> servers_;
  FtpServer* server_ = nullptr;
  std::string folder_;
  TempDir local_;
};

TempDir* Ftp::root_ = nullptr;
std::map<std::vector<std::string>, FtpServer*> Ftp::servers_;

TEST_F(Ftp, WrongPasswordFailsWithAText) {
  tFTPClientDLLWrapper w;
  Configure(w, "wrong");
  w.SetConnected(true);
  EXPECT_FALSE(w.GetConnected());
  EXPECT_FALSE(w.LastError().empty());
  EXPECT_EQ(w.LastError().find("wrong"), std::string::npos);
  EXPECT_FALSE(w.List("", true));
  EXPECT_EQ(w.LastError(), "Client FTP connection are not installed");
}

TEST_F(Ftp, UploadTwoThenListThenRemove) {
  tFTPClientDLLWrapper w;
  Open(w);
  std::string a = Local("0001.g711", std::string(3000, 'a')), b = Local("0002.g711", "bb");
  // The system's paths may hold blanks: the comma text keeps them.
  ASSERT_TRUE(w.PostFiles(a + "," + b)) << w.LastError();
  EXPECT_TRUE(std::filesystem::exists(ServerPath("0001.g711")));  // remote name is the file-name part

  ASSERT_TRUE(w.List("", true)) << w.LastError();
  EXPECT_EQ(Names(w), (std::set<std::string>{"0001.g711", "0002.g711"}));
  ASSERT_EQ(w.Content().GetFileCount(), 2);
  for (int i = 0; i < 2; ++i) {
    TFTPFile* f = w.Content().GetFiles(i);
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->ObjectType, ftpoFile);
    EXPECT_EQ(f->Size, f->Name == "0001.g711" ? 3000u : 2u);
    EXPECT_GT(f->DateTime, 40000.0);
  }
  EXPECT_EQ(w.Content().GetFiles(-1), nullptr);
  EXPECT_EQ(w.Content().GetFiles(2), nullptr);

  ASSERT_TRUE(w.RemoveFiles({"0001.g711"})) << w.LastError();
  ASSERT_TRUE(w.List("", true));
  EXPECT_EQ(Names(w), (std::set<std::string>{"0002.g711"}));
}

TEST_F(Ftp, RemoveAllEmptiesTheFolder) {
  tFTPClientDLLWrapper w;
  Open(w);
  EXPECT_TRUE(w.RemoveAll());  // empty folder: nothing to send
  ASSERT_TRUE(w.PostFiles(std::vector<std::string>{Local("a.g711", "1"), Local("b.g711", "2")}));
  ASSERT_TRUE(w.RemoveAll()) << w.LastError();
  ASSERT_TRUE(w.List("", true));
  EXPECT_EQ(w.Content().GetFileCount(), 0);
  EXPECT_TRUE(std::filesystem::is_empty(std::filesystem::path(root_->Path()) / folder_));
}

TEST_F(Ftp, RemoveAllRefusesListedNamesThatWouldReachElsewhere) {
  // A name from the server goes back in a remove command: one with a path
  // delimiter in it is refused; the other objects are still removed.
  std::ofstream(ServerPath("..\\outside.g711")) << "x";
  std::ofstream(ServerPath("plain.g711")) << "y";
  tFTPClientDLLWrapper w;
  Open(w);
  EXPECT_FALSE(w.RemoveAll());
  EXPECT_NE(w.LastError().find("Refused"), std::string::npos) << w.LastError();
  EXPECT_TRUE(std::filesystem::exists(ServerPath("..\\outside.g711")));
  EXPECT_FALSE(std::filesystem::exists(ServerPath("plain.g711")));
}

TEST_F(Ftp, RemoveAllGoesPastWhatItCannotRemove) {
  // Listed in name order: the folder that is not empty lies between the files.
  std::filesystem::create_directories(ServerPath("m full"));
  std::ofstream(ServerPath("m full/inner.g711")) << "i";
  std::filesystem::create_directory(ServerPath("e empty"));
  std::ofstream(ServerPath("a.g711")) << "a";
  std::ofstream(ServerPath("z.g711")) << "z";
  tFTPClientDLLWrapper w;
  Open(w);
  EXPECT_FALSE(w.RemoveAll());
  EXPECT_NE(w.LastError().find("m full"), std::string::npos) << w.LastError();
  EXPECT_EQ(w.LastError().find("z.g711"), std::string::npos) << w.LastError();
  EXPECT_EQ(OnServer(), (std::set<std::string>{"m full"}));
  EXPECT_TRUE(std::filesystem::exists(ServerPath("m full/inner.g711")));
}

TEST_F(Ftp, RemoveFilesTriesEveryName) {
  std::ofstream(ServerPath("b.g711")) << "b";
  tFTPClientDLLWrapper w;
  Open(w);
  EXPECT_FALSE(w.RemoveFiles({"not-there.g711", "b.g711"}));
  EXPECT_NE(w.LastError().find("not-there.g711"), std::string::npos) << w.LastError();
  EXPECT_TRUE(OnServer().empty());
}

TEST_F(Ftp, UploadOfAFolderOrAMissingFileLeavesNothingOnTheServer) {
  std::string folder = local_.Path() + "/folder.g711";
  std::filesystem::create_directory(folder);
  tFTPClientDLLWrapper w;
  Open(w);
  EXPECT_FALSE(w.PostFiles(std::vector<std::string>{folder}));
  EXPECT_NE(w.LastError().find("folder.g711"), std::string::npos) << w.LastError();
  // Every local path is checked before the first transfer starts.
  EXPECT_FALSE(w.PostFiles(std::vector<std::string>{Local("0001.g711", "a"), folder}));
  EXPECT_FALSE(w.PostFiles(std::vector<std::string>{Local("0002.g711", "b"), local_.Path() + "/missing.g711"}));
  EXPECT_TRUE(OnServer().empty());
}

TEST_F(Ftp, FailuresLeaveTextsAndState) {
  tFTPClientDLLWrapper w;
  Open(w);
  ASSERT_TRUE(w.PostFiles(std::vector<std::string>{Local("kept.g711", "k")}));
  ASSERT_TRUE(w.List("", true));
  EXPECT_FALSE(w.ChangeDir("no-such-folder"));
  EXPECT_FALSE(w.LastError().empty());
  // A failed listing keeps the previous one.
  EXPECT_FALSE(w.List("no-such-folder", true));
  EXPECT_EQ(Names(w), (std::set<std::string>{"kept.g711"}));
  EXPECT_FALSE(w.PostFiles(std::vector<std::string>{local_.Path() + "/missing.g711"}));
  EXPECT_FALSE(w.LastError().empty());
  EXPECT_FALSE(w.RemoveFiles({"not-there.g711"}));
  // An empty comma text still makes the call, with no items.
  EXPECT_TRUE(w.PostFiles(std::string()));
}

TEST_F(Ftp, SettingsChangeOnlyWhileDisconnected) {
  tFTPClientDLLWrapper w;
  Open(w);
  w.SetHost("192.0.2.1");
  w.SetFTPPort(1);
  w.SetUser("other");
  EXPECT_EQ(w.Host(), "127.0.0.1");
  EXPECT_EQ(w.FTPPort(), server_->Port());
  EXPECT_EQ(w.User(), kUser);
  w.SetConnected(true);  // already connected: no second connection
  EXPECT_TRUE(w.GetConnected());
  w.SetConnected(false);
  EXPECT_FALSE(w.GetConnected());
  w.SetUser("other");
  EXPECT_EQ(w.User(), "other");
}

TEST_F(Ftp, SubfolderChangeAndBack) {
  std::filesystem::create_directory(std::filesystem::path(root_->Path()) / folder_ / "sub dir");
  tFTPClientDLLWrapper w;
  Open(w);
  ASSERT_TRUE(w.ChangeDir("sub dir")) << w.LastError();
  ASSERT_TRUE(w.PostFiles(std::vector<std::string>{Local("in-sub.g711", "s")}));
  EXPECT_TRUE(std::filesystem::exists(ServerPath("sub dir/in-sub.g711")));
  ASSERT_TRUE(w.ChangeDir(".."));
  ASSERT_TRUE(w.List("", true));
  ASSERT_EQ(w.Content().GetFileCount(), 1);
  EXPECT_EQ(w.Content().GetFiles(0)->Name, "sub dir");
  EXPECT_EQ(w.Content().GetFiles(0)->ObjectType, ftpoDirectory);
}

// Days since 1899-12-30 of the local date and time now.
double LocalDayCountNow() {
  std::time_t t = std::time(nullptr);
  std::tm tm{};
  localtime_r(&t, &tm);
  return static_cast<double>(t + tm.tm_gmtoff) / 86400.0 + 25569.0;
}

// The listing forms of a server: MLSD wherever FEAT offers it, else LIST in
// the Unix or the DOS form.
struct ServerForm {
  const char* name;
  std::vector<std::string> options;
};

void PrintTo(const ServerForm& f, std::ostream* os) { *os << f.name; }

class FtpForms : public Ftp, public ::testing::WithParamInterface<ServerForm> {
 protected:
  std::vector<std::string> Options() const override { return GetParam().options; }
};

TEST_P(FtpForms, ListsEveryObjectAndRemovesThemAll) {
  std::filesystem::create_directory(ServerPath("sub dir"));
  tFTPClientDLLWrapper w;
  Open(w);
  ASSERT_TRUE(w.PostFiles(
      std::vector<std::string>{Local("0001.g711", std::string(3000, 'a')), Local("0002.g711", "bb")}));
  ASSERT_TRUE(w.List("", true)) << w.LastError();
  EXPECT_EQ(Names(w), (std::set<std::string>{"0001.g711", "0002.g711", "sub dir"}));
  const double now = LocalDayCountNow();
  for (int i = 0; i < w.Content().GetFileCount(); ++i) {
    const TFTPFile* f = w.Content().GetFiles(i);
    // The server may list in its own time zone.
    EXPECT_NEAR(f->DateTime, now, 1.0) << f->Name;
    if (f->Name == "sub dir") {
      EXPECT_EQ(f->ObjectType, ftpoDirectory);
    } else {
      EXPECT_EQ(f->ObjectType, ftpoFile) << f->Name;
      EXPECT_EQ(f->Size, f->Name == "0001.g711" ? 3000u : 2u) << f->Name;
    }
  }
  // The empty folder goes with the files.
  ASSERT_TRUE(w.RemoveAll()) << w.LastError();
  EXPECT_TRUE(OnServer().empty());
}

// A name is listed as the server sent it, a CR or an LF in it included: it
// neither splits its line nor, ending in CR, reads as another name. One with
// a control character (C0, DEL or C1) costs only itself: it is never sent
// back in a command, and the rest of the folder is still removed.
TEST_P(FtpForms, NamesAreListedAsGivenAndAnUnsafeOneIsLeftAlone) {
  const struct {
    std::string name, shown;  // shown: as a text names it
  } unsafe[] = {
      {"0040\x01.g711", "0040?.g711"},      {"0043\r.g711", "0043?.g711"},
      {"0044\n.g711", "0044?.g711"},        {"0042.g711\r", "0042.g711?"},
      {"0045.g711\n", "0045.g711?"},        {"0046\xc2\x9b.g711", "0046?.g711"},
      {"0047\x7f.g711", "0047?.g711"},
  };
  std::set<std::string> listed = {" 0041.g711", "0042.g711", " lead dir"}, left;
  for (const auto& u : unsafe) {
    listed.insert(u.name);
    left.insert(u.name);
  }
  for (const std::string& name : listed)
    if (name != " lead dir") std::ofstream(ServerPath(name)) << "x";
  std::filesystem::create_directory(ServerPath(" lead dir"));
  tFTPClientDLLWrapper w;
  Open(w);
  ASSERT_TRUE(w.List("", true)) << w.LastError();
  EXPECT_EQ(Names(w), listed);
  EXPECT_EQ(w.Content().GetFileCount(), static_cast<int>(listed.size()));
  EXPECT_EQ(w.ListSkipped(), "");
  EXPECT_FALSE(w.RemoveAll());
  EXPECT_NE(w.LastError().find("Refused listed names that are unsafe to send back: "), std::string::npos)
      << w.LastError();
  for (const auto& u : unsafe) EXPECT_NE(w.LastError().find(u.shown), std::string::npos) << u.shown;
  EXPECT_EQ(OnServer(), left);
}

// A name holding a CR LF reads as lines of its own: its first part would be
// a prompt that is not there ("0012.g711\r\n"), or a second one of a name
// listed already ("0011.g711\r\nzz.g711"). Each such entry is left out and
// named whole; the prompts beside them stay listed, and the removal of
// everything leaves the odd files and names them.
TEST_P(FtpForms, AnEntryCutByALineEndInItsNameIsLeftOutAndNamed) {
  const std::set<std::string> odd = {"0012.g711\r\n", "0011.g711\r\nzz.g711"};
  for (const char* name : {"0010.g711", "0011.g711"}) std::ofstream(ServerPath(name)) << "v";
  for (const std::string& name : odd) std::ofstream(ServerPath(name)) << "x";
  tFTPClientDLLWrapper w;
  Open(w);
  ASSERT_TRUE(w.List("", true)) << w.LastError();
  EXPECT_EQ(Names(w), (std::set<std::string>{"0010.g711", "0011.g711"}));
  EXPECT_EQ(w.Content().GetFileCount(), 2);
  EXPECT_NE(w.ListSkipped().find("List: skipped 2 suspect entries "), std::string::npos) << w.ListSkipped();
  for (const char* shown : {"\"0012.g711??\"", "\"0011.g711??zz.g711\""})
    EXPECT_NE(w.ListSkipped().find(shown), std::string::npos) << w.ListSkipped();
  EXPECT_FALSE(w.RemoveAll());
  for (const char* shown : {"\"0012.g711??\"", "\"0011.g711??zz.g711\""})
    EXPECT_NE(w.LastError().find(shown), std::string::npos) << w.LastError();
  EXPECT_EQ(OnServer(), odd);
}

// A name holding a CR LF and then a whole listing line, in each form a
// server may use, names a file that is not there (0099.g711 and the like)
// or a second one of a name listed already. Read against the folder's
// names alone, neither is listed, and every real entry is, each of its own
// kind: a folder named as a file is a folder.
TEST_P(FtpForms, AForgedLineInANameListsNothingThatIsNotThere) {
  const std::string forgedLines[] = {
      "-rw-r--r--   1 ftp      ftp             1 Mar 15  2024 ", "type=file;size=1; ",
      "03-15-24  10:30AM                    1 "};
  std::set<std::string> odd;
  int n = 0;
  for (const std::string& line : forgedLines)
    for (const char* named : {"0099.g711", "0010.g711"}) odd.insert("00" + std::to_string(20 + n++) + ".g711\r\n" + line + named);
  for (const std::string& name : odd) std::ofstream(ServerPath(name)) << "x";
  for (const char* name : {"0010.g711", "0011.g711", "board.cfg"}) std::ofstream(ServerPath(name)) << "v";
  for (const char* name : {"0015.g711", "empty"}) std::filesystem::create_directory(ServerPath(name));
  tFTPClientDLLWrapper w;
  Open(w);
  ASSERT_TRUE(w.List("", true)) << w.LastError();
  EXPECT_EQ(Names(w), (std::set<std::string>{"0010.g711", "0011.g711", "0015.g711", "board.cfg", "empty"}));
  for (int i = 0; i < w.Content().GetFileCount(); ++i) {
    const TFTPFile* f = w.Content().GetFiles(i);
    EXPECT_EQ(f->ObjectType, f->Name == "0015.g711" || f->Name == "empty" ? ftpoDirectory : ftpoFile) << f->Name;
  }
  EXPECT_NE(w.ListSkipped().find("List: skipped 6 suspect entries "), std::string::npos) << w.ListSkipped();
}

INSTANTIATE_TEST_SUITE_P(, FtpForms,
                         ::testing::Values(ServerForm{"Mlsd", {}},
                                           // Read by MLSD, the LIST line of no known form is never seen.
                                           ServerForm{"MlsdBesideAnUnreadableList", {"--list", "junk"}},
                                           ServerForm{"Unix", {"--no-mlsd"}},
                                           ServerForm{"Dos", {"--no-mlsd", "--list", "dos"}}),
                         [](const auto& info) { return std::string(info.param.name); });

class FtpUnreadableList : public Ftp {
 protected:
  std::vector<std::string> Options() const override { return {"--no-mlsd", "--list", "junk"}; }
};

// The line stays unread, named; the rest of the listing stands, and the
// removal of everything says that something is left.
TEST_F(FtpUnreadableList, AnUnreadableLineCostsOnlyItsEntry) {
  std::ofstream(ServerPath("0001.g711")) << "x";
  std::ofstream(ServerPath("0002.g711")) << "y";
  tFTPClientDLLWrapper w;
  Open(w);
  ASSERT_TRUE(w.List("", true)) << w.LastError();
  EXPECT_EQ(Names(w), (std::set<std::string>{"0001.g711", "0002.g711"}));
  EXPECT_EQ(w.ListSkipped(), "List: skipped unreadable line \"this line is in no listing form\"");
  EXPECT_FALSE(w.RemoveAll());
  EXPECT_NE(w.LastError().find("this line is in no listing form"), std::string::npos) << w.LastError();
  EXPECT_TRUE(OnServer().empty());
}

// A server that stops in the middle of a transfer, its control connection
// alive: the call ends at the no-progress limit, named as a stall, and the
// next call, which the server serves, goes through.
struct StallCase {
  const char* name;
  std::vector<std::string> options;
  bool upload;  // else a listing stalls
  const char* text;
};

void PrintTo(const StallCase& c, std::ostream* os) { *os << c.name; }

class FtpStalls : public Ftp, public ::testing::WithParamInterface<StallCase> {
 protected:
  std::vector<std::string> Options() const override { return GetParam().options; }
};

TEST_P(FtpStalls, AStalledTransferEndsAtTheNoProgressLimit) {
  const StallCase& c = GetParam();
  for (const char* name : {"0001.g711", "0002.g711", "0003.g711", "0004.g711", "0005.g711", "0006.g711"})
    std::ofstream(ServerPath(name)) << "v";
  tFTPClientDLLWrapper w;
  Open(w);
  const std::string prompt = Local("0009.g711", std::string(3000, 'p'));
  const auto upload = [&] { return w.PostFiles(std::vector<std::string>{prompt}); };
  const auto list = [&] { return w.List("", true); };

  EXPECT_FALSE(c.upload ? upload() : list());
  EXPECT_EQ(w.LastResult(), FTP_STALLED) << w.LastError();
  EXPECT_EQ(w.LastError().rfind(c.text, 0), 0u) << w.LastError();
  EXPECT_TRUE(w.GetConnected());
  EXPECT_TRUE(c.upload ? list() : upload()) << w.LastError();
}

INSTANTIATE_TEST_SUITE_P(
    , FtpStalls,
    ::testing::Values(
        StallCase{
            "ListingAfterThreeNames", {"--stall-listing", "3"}, false, "List MLSD: stalled, nothing moved for 5 s"},
        StallCase{"UploadNeverRead", {"--stall-upload"}, true, "Upload 0009.g711: stalled, nothing moved for 5 s"}),
    [](const auto& info) { return std::string(info.param.name); });

// Octets that tell one place of a file from another.
std::string Pattern(size_t size) {
  std::string bytes(size, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>((i * 131 + i / 251) & 0xFF);
  return bytes;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// A server that reads an upload steadily and slowly, with a board's small
// receive buffer. The file is more than the socket buffers hold: libcurl
// hands all of it over at once, and the server takes it over many seconds.
class FtpSlowReader : public Ftp {
 protected:
  std::vector<std::string> Options() const override { return {"--read-rate", "20000"}; }
};

// What the server takes counts as moved, not what waits here for it: the
// upload goes through whole.
TEST_F(FtpSlowReader, AFileLargerThanTheBuffersIsTakenWithoutAStall) {
  const std::string content = Pattern(160 * 1024);
  tFTPClientDLLWrapper w;
  Open(w);
  EXPECT_TRUE(w.PostFiles(std::vector<std::string>{Local("0001.g711", content)})) << w.LastError();
  const std::string taken = ReadAll(ServerPath("0001.g711"));
  EXPECT_TRUE(taken == content) << "the server holds " << taken.size() << " of " << content.size() << " octets";
}

// The call limit bounds a call that moves: the upload ends as too long,
// named with the limit, and the next call goes through on a new session.
TEST_F(FtpSlowReader, AnUploadPastTheCallLimitEndsTooLong) {
  tFTPClientDLLWrapper w;
  w.SetCallLimit(2000);
  Open(w);
  EXPECT_FALSE(w.PostFiles(std::vector<std::string>{Local("0001.g711", Pattern(160 * 1024))}));
  EXPECT_EQ(w.LastResult(), FTP_TOO_LONG) << w.LastError();
  EXPECT_EQ(w.LastError(), "Upload 0001.g711: not done within 2 s");
  EXPECT_TRUE(w.RemoveFiles({"0001.g711"})) << w.LastError();
  EXPECT_TRUE(OnServer().empty());
}

// The first DELE is carried out and answered well after the no-progress
// limit: the call ends stalled, and the answer that comes later is read by
// no later call, each of which is answered as it should be.
class FtpLateAnswer : public Ftp {
 protected:
  std::vector<std::string> Options() const override { return {"--late-dele", "8"}; }
};

TEST_F(FtpLateAnswer, AnAnswerAfterAStallIsReadByNoLaterCall) {
  for (const char* name : {"0001.g711", "0002.g711"}) std::ofstream(ServerPath(name)) << "v";
  tFTPClientDLLWrapper w;
  Open(w);
  EXPECT_FALSE(w.RemoveFiles({"0001.g711"}));
  EXPECT_EQ(w.LastResult(), FTP_STALLED) << w.LastError();
  EXPECT_EQ(w.LastError(), "Remove 0001.g711: stalled, nothing moved for 5 s");
  ASSERT_TRUE(WaitUntil([&] { return !std::filesystem::exists(ServerPath("0001.g711")); }));

  ASSERT_TRUE(w.PostFiles(std::vector<std::string>{Local("0003.g711", "p")})) << w.LastError();
  ASSERT_TRUE(w.List("", true)) << w.LastError();
  EXPECT_EQ(Names(w), (std::set<std::string>{"0002.g711", "0003.g711"}));
  EXPECT_TRUE(w.RemoveFiles({"0002.g711"})) << w.LastError();
  ASSERT_TRUE(w.List("", true)) << w.LastError();
  EXPECT_EQ(Names(w), std::set<std::string>{"0003.g711"});
}

// An answer sent one octet each 0.4 s takes longer than the no-progress
// limit, and moves all the while.
class FtpTrickledAnswer : public Ftp {
 protected:
  std::vector<std::string> Options() const override { return {"--trickle-dele", "0.4"}; }
};

TEST_F(FtpTrickledAnswer, AnAnswerThatTricklesInIsNoStall) {
  std::ofstream(ServerPath("0001.g711")) << "v";
  tFTPClientDLLWrapper w;
  Open(w);
  EXPECT_TRUE(w.RemoveFiles({"0001.g711"})) << w.LastError();
  EXPECT_TRUE(OnServer().empty());
}

// The server answers 421 and closes a session idle for 2 s, as FTP
// servers do after their idle time: each call after such a close goes on,
// on a new session.
class FtpIdleClose : public Ftp {
 protected:
  std::vector<std::string> Options() const override {
    return {"--idle-close", "2", "--idle-mark", root_->Path() + "/idle-closed"};
  }
};

TEST_F(FtpIdleClose, EveryCallAfterTheServerEndedAnIdleSessionGoesThrough) {
  const std::filesystem::path mark = root_->Path() + "/idle-closed";
  tFTPClientDLLWrapper w;
  Open(w);
  const std::string prompt = Local("0001.g711", "p");
  const struct {
    const char* name;
    std::function<bool()> call;
  } calls[] = {{"upload", [&] { return w.PostFiles(std::vector<std::string>{prompt}); }},
               {"listing", [&] { return w.List("", true); }},
               {"removal", [&] { return w.RemoveFiles({"0001.g711"}); }}};
  for (const auto& c : calls) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove(mark);
    ASSERT_TRUE(WaitUntil([&] { return std::filesystem::exists(mark); }));
    EXPECT_TRUE(c.call()) << w.LastError();
  }
  EXPECT_EQ(Names(w), std::set<std::string>{"0001.g711"});
  EXPECT_TRUE(OnServer().empty());
}

// The server names a data port where nothing listens: the failure names
// that port, not the control connection's.
class FtpDeadDataPort : public Ftp {
 protected:
  static uint16_t DeadPort() {
    static const uint16_t port = FreePort();
    return port;
  }
  std::vector<std::string> Options() const override { return {"--pasv-port", std::to_string(DeadPort())}; }
};

TEST_F(FtpDeadDataPort, ARefusedDataConnectionNamesTheDataPort) {
  tFTPClientDLLWrapper w;
  Open(w);
  const std::string named = "cannot open the data connection to 127.0.0.1 port " + std::to_string(DeadPort());
  EXPECT_FALSE(w.List("", true));
  EXPECT_NE(w.LastError().find(named), std::string::npos) << w.LastError();
  EXPECT_FALSE(w.PostFiles(std::vector<std::string>{Local("0001.g711", "p")}));
  EXPECT_NE(w.LastError().find(named), std::string::npos) << w.LastError();
  EXPECT_EQ(w.LastError().find("port " + std::to_string(server_->Port())), std::string::npos) << w.LastError();
}

// A detailed listing that ends early as a whole one would: the entries it
// lacks are not taken, and every name either listing gave is held.
class FtpCutListing : public Ftp {
 protected:
  std::vector<std::string> Options() const override { return {"--cut-listing", "2"}; }
};

TEST_F(FtpCutListing, EveryNameTheServerListedIsHeld) {
  const std::set<std::string> all = {"0001.g711", "0002.g711", "0003.g711", "0004.g711"};
  for (const std::string& name : all) std::ofstream(ServerPath(name)) << "v";
  tFTPClientDLLWrapper w;
  Open(w);
  ASSERT_TRUE(w.List("", true)) << w.LastError();
  EXPECT_LT(w.Content().GetFileCount(), 4);
  const std::set<std::string> held(w.ListedNames().begin(), w.ListedNames().end());
  for (const std::string& name : all) EXPECT_TRUE(held.count(name)) << name;
}

class FtpRefusesNlst : public Ftp {
 protected:
  std::vector<std::string> Options() const override { return {"--refuse-nlst"}; }
};

// The detailed listing counts by itself, by the same rules for odd lines; a
// listing of names alone names the command refused.
TEST_F(FtpRefusesNlst, TheDetailedListingCountsAlone) {
  for (const char* name : {"0001.g711", "0002.g711", "0003.g711\r\nzz.g711"}) std::ofstream(ServerPath(name)) << "v";
  std::filesystem::create_directory(ServerPath("sub"));
  tFTPClientDLLWrapper w;
  Open(w);
  ASSERT_TRUE(w.List("", true)) << w.LastError();
  EXPECT_EQ(Names(w), (std::set<std::string>{"0001.g711", "0002.g711", "sub"}));
  EXPECT_EQ(w.ListSkipped(), "List: skipped suspect entry \"0003.g711??zz.g711\"");

  EXPECT_FALSE(w.List("", false));
  EXPECT_EQ(w.LastError(), "List: NLST refused: 502 NLST not implemented.");
}

TEST_F(Ftp, WithoutTheLibraryEveryOperationSaysSo) {
  FtpClientLibraryShutdown();
  tFTPClientDLLWrapper w;
  Configure(w);
  w.SetConnected(true);
  EXPECT_EQ(w.LastError(), "Client FTP Library not found");
  EXPECT_FALSE(w.ChangeDir("x"));
  EXPECT_FALSE(w.RemoveAll());
  EXPECT_EQ(w.LastError(), "Client FTP Library not found");
  FtpClientLibraryStartup();
  EXPECT_TRUE(FtpClientLibraryLoaded());
}

struct SplitCase {
  std::string text;
  std::vector<std::string> items;
};

TEST(FtpPaths, CommaTextKeepsBlanksInPaths) {
  const SplitCase cases[] = {
      {"", {}},
      {"/a b/c.g711", {"/a b/c.g711"}},
      {"/x/1.g711, /y z/2.g711", {"/x/1.g711", "/y z/2.g711"}},
      {"\"/q,1/a.g711\",/b", {"/q,1/a.g711", "/b"}},
      {"a,,b", {"a", "", "b"}},
  };
  for (const auto& c : cases) EXPECT_EQ(SplitPathList(c.text), c.items) << c.text;
}

TEST(FtpPaths, FileNamePartSplitsAtEveryDelimiter) {
  EXPECT_EQ(FtpFileNamePart("/opt/muva/Voices/0001.g711"), "0001.g711");
  EXPECT_EQ(FtpFileNamePart("C:\\Voices\\0001.g711"), "0001.g711");
  EXPECT_EQ(FtpFileNamePart("C:0001.g711"), "0001.g711");
  EXPECT_EQ(FtpFileNamePart("0001.g711"), "0001.g711");
}

TEST(FtpPaths, SendHolderLayout) {
  tSendHolder* h = tFTPClientDLLWrapper::GetSimpleSendHolder({"/a/b.g711", "c"});
  ASSERT_NE(h, nullptr);
  // Packed fields are copied out before comparing.
  EXPECT_EQ(uint32_t{h->count}, 2u);
  EXPECT_EQ(uint32_t{h->firstOffset}, sizeof(tSendHolderHeader));
  EXPECT_EQ(uint32_t{h->totalSize}, sizeof(tSendHolderHeader) + 2 * sizeof(tSendHolderItem));
  auto* items = reinterpret_cast<tSendHolderItem*>(reinterpret_cast<char*>(h) + h->firstOffset);
  EXPECT_STREQ(static_cast<const char*>(items[0].path), "/a/b.g711");
  EXPECT_STREQ(static_cast<const char*>(items[0].fileName), "b.g711");
  EXPECT_EQ(uint32_t{items[1].itemSize}, sizeof(tSendHolderItem));
  tFTPClientDLLWrapper::FreeSendHolder(h);
}

TEST(FtpContent, ItemWithoutDetailsIsAFileDatedNow) {
  struct {
    tContentHolder h;
    tContentData items[2];
  } block{};
  char dir[] = "/voices", n1[] = "one", n2[] = "two";
  tContentDetails det{};
  char owner[] = "root";
  det.owner = owner;
  det.type = ftpoDirectory;
  det.size = 42;
  block.h.directory = dir;
  block.h.firstOffset = sizeof(tContentHolder);
  block.h.count = 2;
  block.items[0] = {sizeof(tContentData), n1, nullptr};
  block.items[1] = {sizeof(tContentData), n2, &det};
  tContentContainer c;
  c.AssignData(&block.h);
  ASSERT_EQ(c.GetFileCount(), 2);
  EXPECT_EQ(c.Directory(), "/voices");
  EXPECT_EQ(c.GetFiles(0)->ObjectType, ftpoFile);
  EXPECT_EQ(c.GetFiles(0)->Size, 0u);
  EXPECT_GT(c.GetFiles(0)->DateTime, 40000.0);
  EXPECT_EQ(c.GetFiles(1)->ObjectType, ftpoDirectory);
  EXPECT_EQ(c.GetFiles(1)->Owner, "root");
  EXPECT_EQ(c.GetFiles(1)->Size, 42u);
}

}  // namespace
