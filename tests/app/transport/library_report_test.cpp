// A run-time library that cannot be used is named, with why, through the
// report the router installs: once, however often the bindings try it, and
// again once it was loaded in between.
#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "app/Icommontransport.h"
#include "app/Uclienttransport.h"
#include "app/Uservertransport.h"
#include "tests/common/NetTestUtil.h"

namespace {

namespace fs = std::filesystem;

class LibraryReport : public ::testing::Test {
 protected:
  void SetUp() override {
    SetRuntimeLibraryReport([this](const std::string& line) {
      std::lock_guard<std::mutex> lk(m_);
      lines_.push_back(line);
    });
  }
  void TearDown() override {
    SetRuntimeLibraryReport(nullptr);
    SetRuntimeLibraryFolder(MUVA_BIN_DIR);
  }
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lk(m_);
    return lines_;
  }

  std::mutex m_;
  std::vector<std::string> lines_;
};

std::string Line(const std::string& folder, const std::string& file, const std::string& reason) {
  return "CRITICAL ERROR LOAD LIBRARY <" + folder + "/" + file + ">: " + reason;
}

const std::string kNoFile = "cannot open shared object file: No such file or directory";

TEST_F(LibraryReport, MissingClientLibraryIsNamedOnceAndAgainAfterItWasLoaded) {
  nettest::TempDir folder;
  SetRuntimeLibraryFolder(folder.Path());
  const std::string missing = Line(folder.Path(), "cl_muva_transport.so", kNoFile);
  for (int attempt = 0; attempt < 2; ++attempt) {
    TQEN_MUVAClient link;
    link.ConnectionParams = "127.0.0.1:1";
    link.SetConnected(true);
    EXPECT_EQ(link.GetLastError(), trNoLibrary);
  }
  EXPECT_EQ(Lines(), std::vector<std::string>{missing});

  // Put in place, loaded, taken away: named again. (The scripted library, as
  // the real one stays mapped once loaded.)
  fs::copy_file(fs::path(MUVA_FAKE_DIR) / "client_full" / "cl_muva_transport.so",
                fs::path(folder.Path()) / "cl_muva_transport.so");
  {
    TQEN_MUVAClient link;
    link.ConnectionParams = "127.0.0.1:1";
    link.SetConnected(true);
    EXPECT_NE(link.GetLastError(), trNoLibrary);
  }
  fs::remove(fs::path(folder.Path()) / "cl_muva_transport.so");
  TQEN_MUVAClient link;
  link.SetConnected(true);
  EXPECT_EQ(Lines(), (std::vector<std::string>{missing, missing}));
}

// A library file cut short (as a copy over the file in place leaves it for a
// moment) is refused before the loader maps it, which would end the process.
TEST_F(LibraryReport, ClientLibraryCutShortIsNamedAndNotLoaded) {
  nettest::TempDir folder;
  SetRuntimeLibraryFolder(folder.Path());
  fs::copy_file(fs::path(MUVA_BIN_DIR) / "cl_muva_transport.so", fs::path(folder.Path()) / "cl_muva_transport.so");
  fs::resize_file(fs::path(folder.Path()) / "cl_muva_transport.so", 1000);
  for (int attempt = 0; attempt < 2; ++attempt) {
    TQEN_MUVAClient link;
    link.ConnectionParams = "127.0.0.1:1";
    link.SetConnected(true);
    EXPECT_EQ(link.GetLastError(), trNoLibrary);
    EXPECT_FALSE(link.LibraryLoaded());
  }
  ASSERT_EQ(Lines().size(), 1u);
  EXPECT_EQ(Lines()[0].rfind(Line(folder.Path(), "cl_muva_transport.so", "file cut short: 1000 octets, "), 0), 0u)
      << Lines()[0];
}

TEST_F(LibraryReport, IncompleteClientLibraryNamesTheMissingEntryPoint) {
  const std::string folder = std::string(MUVA_FAKE_DIR) + "/client_partial";
  SetRuntimeLibraryFolder(folder);
  TQEN_MUVAClient link;
  link.SetConnected(true);
  link.SetConnected(true);
  EXPECT_EQ(link.GetLastError(), trNoLibrary);
  EXPECT_EQ(Lines(), std::vector<std::string>{Line(folder, "cl_muva_transport.so", "no entry point DestroyTermination")});
}

TEST_F(LibraryReport, MissingServerLibraryIsNamedOnceForStartsAndTheInterfaceQuery) {
  nettest::TempDir folder;
  SetRuntimeLibraryFolder(folder.Path());
  tTPKTServerWrapper server;
  EXPECT_FALSE(server.StartServer("127.0.0.1", 1, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(server.StartServer("127.0.0.1", 1, nullptr, nullptr, nullptr, nullptr));
  std::string address;
  EXPECT_FALSE(GetFirstLocalIP(address));
  EXPECT_EQ(Lines(), std::vector<std::string>{Line(folder.Path(), "srv_MUVA_TPKT_Transport.so", kNoFile)});
}

TEST_F(LibraryReport, NothingIsSaidWithoutAReport) {
  SetRuntimeLibraryReport(nullptr);
  nettest::TempDir folder;
  SetRuntimeLibraryFolder(folder.Path());
  TQEN_MUVAClient link;
  link.SetConnected(true);
  EXPECT_EQ(link.GetLastError(), trNoLibrary);
  EXPECT_TRUE(Lines().empty());
}

}  // namespace
