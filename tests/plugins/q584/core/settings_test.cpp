// The plug-in's settings file: read once at construction, written with the
// values in use when it is missing.
#include "tests/common/Q584Fixture.h"

namespace {

TEST(Q584Settings, MissingFileIsWrittenWithTheValuesInUse) {
  TQ584World w;
  auto q = w.Make(w.SettingsFile());
  EXPECT_EQ(q->Port, 20000);
  EXPECT_EQ(q->VoiceHoldMode, vhmLocal);
  EXPECT_EQ(q->SettingsPath, w.SettingsFile());
  // Compared as a whole, which pins the key order, the bare line feeds and the closing newline.
  // Only the voice address is taken from the object, because this test fixes no value for it; the
  // empty ListenAddress and AllowedClients keys must still be written.
  EXPECT_EQ(ReadText(w.SettingsFile()), "[Common]\nPort=20000\nVoiceServerIP=" + q->VoiceServerIP +
                                            "\nVoiceHoldMode=0\nListenAddress=\nAllowedClients=\nFtpCallLimit=300\n");
  // Written as the defaults read: every address, any client.
  EXPECT_EQ(q->ServerParams, "");
  EXPECT_TRUE(q->AdmissionFault.empty());
  EXPECT_EQ(q->VersionMajor, 5);
  EXPECT_EQ(q->VersionMinor, 1);
  EXPECT_EQ(q->VersionBuild, 0);
}

TEST(Q584Settings, ExistingFileIsReadAndLeftAlone) {
  struct TCase {
    const char* name;
    std::string text;
    int32_t port;
    std::string voiceIp;
    int32_t holdMode;
  };
  const TCase cases[] = {
      {"all keys", "[Common]\r\nPort=12345\r\nVoiceServerIP=10.1.2.3\r\nVoiceHoldMode=2\r\n", 12345, "10.1.2.3", 2},
      {"hold mode out of range", "[Common]\r\nVoiceServerIP=10.1.2.3\r\nVoiceHoldMode=7\r\n", 20000, "10.1.2.3", 0},
      {"negative hold mode", "[common]\r\nvoiceserverip=10.0.0.9\r\nvoiceholdmode=-1\r\n", 20000, "10.0.0.9", 0},
      {"port that is no TCP port", "[Common]\r\nPort=70000\r\nVoiceServerIP=1.2.3.4\r\n", 20000, "1.2.3.4", 0},
      {"port that is no number", "[Common]\r\nPort=abc\r\nVoiceServerIP=1.2.3.4\r\nVoiceHoldMode=1\r\n", 20000,
       "1.2.3.4", 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.name);
    TQ584World w;
    WriteText(w.SettingsFile(), c.text);
    auto q = w.Make(w.SettingsFile());
    EXPECT_EQ(q->Port, c.port);
    EXPECT_EQ(q->VoiceServerIP, c.voiceIp);
    EXPECT_EQ(Underlying(q->VoiceHoldMode), c.holdMode);
    // Rows with a wrong or missing key must keep their text too, so reading may neither repair nor
    // complete a file that exists.
    EXPECT_EQ(ReadText(w.SettingsFile()), c.text);
  }
}

TEST(Q584Settings, PortOutOfRangeIsLogged) {
  TQ584World w;
  WriteText(w.SettingsFile(), "[Common]\r\nPort=-5\r\n");
  auto q = w.Make(w.SettingsFile());
  EXPECT_EQ(q->Port, 20000);
  bool logged = false;
  // One matching line anywhere in the log is enough; the rest of its wording is left free.
  for (const std::string& line : w.lines) logged = logged || line.find("Port=-5") != std::string::npos;
  EXPECT_TRUE(logged);
}

// Seconds, handed to the voice store in milliseconds; a value outside a
// second to a day is named and the default used.
TEST(Q584Settings, FtpCallLimitIsTakenWithinItsRange) {
  // Both ends are tested with their neighbours: 1 and 86400 are taken, 0 and 86401 give 300.
  const struct {
    const char* value;  // nullptr: no such key
    int32_t seconds;
    bool logged;
  } cases[] = {{nullptr, 300, false}, {"1", 1, false},      {"86400", 86400, false},
               {"0", 300, true},      {"86401", 300, true}, {"-30", 300, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value != nullptr ? c.value : "no key");
    TQ584World w;
    WriteText(w.SettingsFile(), std::string("[Common]\r\n") +
                                    (c.value != nullptr ? "FtpCallLimit=" + std::string(c.value) + "\r\n" : ""));
    auto q = w.Make(w.SettingsFile());
    EXPECT_EQ(q->FtpCallLimit, c.seconds);
    // The largest accepted value gives 86400 * 1000 = 86400000, which still fits in 32 bits.
    EXPECT_EQ(q->VoiceStore->FtpCallLimitMs, c.seconds * 1000);
    // Built for every row, also those that must not log it: with no key the value is left blank,
    // so an absent key reported as a bad empty value would fail the check below.
    const std::string line = "#Q584 SYSTEM# FtpCallLimit=" + std::string(c.value != nullptr ? c.value : "") + " in " +
                             w.SettingsFile() + " is outside 1..86400, 300 is used";
    EXPECT_EQ(w.Logged(line), c.logged) << ::testing::PrintToString(w.lines);
  }
}

TEST(Q584Settings, EmptyNameKeepsTheDefaultsAndWritesNothing) {
  TQ584World w;
  auto q = w.Make("");
  EXPECT_EQ(q->Port, 20000);
  EXPECT_TRUE(q->SettingsPath.empty());
  EXPECT_TRUE(q->VoiceServerIP.empty());
  EXPECT_FALSE(std::filesystem::exists(w.SettingsFile()));
}

TEST(Q584Settings, SettingsFileThatCannotBeWrittenIsLoggedNotFatal) {
  TQ584World w;
  // The parent of the file is a file: no user, not even root, can write it.
  WriteText(w.folder.Path() + "/plain", "x");
  const std::string path = w.folder.Path() + "/plain/Q584Params.conf";
  auto q = w.Make(path);
  EXPECT_EQ(q->Port, 20000);
  bool logged = false;
  for (const std::string& line : w.lines) logged = logged || line.find("not written") != std::string::npos;
  EXPECT_TRUE(logged);
}

TEST(Q584Settings, NodeTableIsLoadedAtConstruction) {
  TQ584World w;
  WriteText(w.NodeFile(), NodeRecord(0, 0x1072) + NodeRecord(511, 0xE075));
  auto q = w.Make("");
  // The two records are for nodes 0 and 511, so the count is of configured nodes, not the highest
  // number plus one.
  EXPECT_EQ(q->GetNodeCount(), 2);
  EXPECT_EQ(q->Nodes[511].NodeId, 511);
  // Allowed types are the served set only.
  EXPECT_TRUE(q->IsNodeTypeAllowed(0xE075));
  EXPECT_TRUE(q->IsNodeTypeAllowed(0));
  EXPECT_FALSE(q->IsNodeTypeAllowed(0x1234));
}

}  // namespace
