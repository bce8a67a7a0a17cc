// The trace file in the program's TMP folder: taken by one instance, never
// through a link, and written by its owner alone.
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/common/TempFolder.h"
#include "tests/sendpath/SendPathProbe.h"

namespace {

namespace fs = std::filesystem;

std::string ReadAll(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

class TraceFile : public ::testing::Test {
 protected:
  void SetUp() override { saved_ = umask(0); }  // the file's own mode, not the umask's
  void TearDown() override {
    probe_.CloseTraceFile();
    umask(saved_);
  }
  std::string Folder() const { return folder_.Path() + "/"; }

  TTempFolder folder_{"muva-trace"};
  TRoutSendPathProbe probe_;
  mode_t saved_ = 0;
};

TEST_F(TraceFile, WrittenByItsOwnerOnly) {
  const std::string name = probe_.ChooseTraceFileIn(Folder());
  ASSERT_EQ(name, Folder() + "TMP99.$$$");
  ASSERT_TRUE(probe_.OpenTraceFile());
  struct stat st {};
  ASSERT_EQ(stat(name.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
}

// A link in the file's place (to a file of someone else's) is neither taken
// nor written through: the instance traces into a file of its own.
TEST_F(TraceFile, LinkInItsPlaceIsNotFollowed) {
  const fs::path target = fs::path(folder_.Path()) / "elsewhere";
  std::ofstream(target) << "keep";
  fs::create_symlink(target, Folder() + "TMP99.$$$");
  const std::string name = probe_.ChooseTraceFileIn(Folder());
  EXPECT_EQ(name, Folder() + "TMP99." + std::to_string(getpid()) + ".$$$");
  EXPECT_TRUE(probe_.OpenTraceFile());
  EXPECT_EQ(ReadAll(target), "keep");
}

}  // namespace
