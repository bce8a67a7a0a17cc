// The service database on a file system that is full: a launch or an install
// whose record cannot be written starts nothing and names the disk, and once
// there is room again the same records start as before.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <sstream>

#include "platform/Scm.h"
#include "platform/ScmDatabase.h"
#include "tests/common/ProgramCopy.h"
#include "tests/common/ScmState.h"

namespace {
const char* const kService = "MUVABavexSoftswitch_2";
// A service whose program leaves a mark when it runs and ends at once.
const char* const kMarker = "Marker_Service";

void CreateAutomatic(const std::string& name, const std::string& commandLine) {
  SC_HANDLE manager = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
  ASSERT_NE(manager, nullptr);
  SC_HANDLE service = CreateServiceA(manager, name.c_str(), name.c_str(), SERVICE_ALL_ACCESS,
                                     SERVICE_WIN32_OWN_PROCESS, SERVICE_AUTO_START, SERVICE_ERROR_NORMAL,
                                     commandLine.c_str(), nullptr, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(service, nullptr) << name << ": " << GetLastError();
  CloseServiceHandle(service);
  CloseServiceHandle(manager);
}

std::vector<std::string> SortedLines(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  std::sort(lines.begin(), lines.end());
  return lines;
}

class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!RunningAsRoot()) GTEST_SKIP() << "mounts a small file system, which needs root";
    ASSERT_EQ(mkdir(Scm().c_str(), 0755), 0);
    if (mount("tmpfs", Scm().c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=256k,mode=1777") != 0)
      GTEST_SKIP() << "no tmpfs can be mounted here";
    mounted = true;
    copy.UseScmRoot(Scm());
    ASSERT_TRUE(MakeDatabaseAsAtBoot(Scm()));
  }
  void TearDown() override {
    KillServices({kService, kMarker});
    if (mounted) umount2(Scm().c_str(), MNT_DETACH);
  }

  std::string Scm() const { return copy.Root() + "/scm"; }
  std::string Fill() const { return Scm() + "/fill"; }
  std::string Mark() const { return copy.Root() + "/ran"; }

  // Takes every free block of the file system.
  void FillUp() const {
    const int fd = open(Fill().c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(4096, 'x');
    while (write(fd, block.data(), block.size()) > 0) {
    }
    const int err = errno;
    close(fd);
    ASSERT_EQ(err, ENOSPC);
  }
  std::string Printed(const std::vector<std::string>& args) const {
    const TRunResult run = copy.Run(args);
    EXPECT_EQ(run.status, 0);
    return WithoutStamps(run.out);
  }
  // A process of a program of the copy runs: a command, or what a launch made of it.
  bool CopyRunning() const {
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
      const std::string exe = std::filesystem::read_symlink(entry.path() / "exe", ignored);
      if (exe.starts_with(copy.Bin() + "/")) return true;
    }
    return false;
  }
  static TServiceRecord Record(const std::string& name) {
    TServiceRecord record;
    EXPECT_TRUE(ScmLoadRecord(ScmServiceKey(name), record)) << name;
    return record;
  }

  TProgramCopy copy;
  bool mounted = false;
};
}  // namespace

TEST_F(FullDisk, ALaunchOrInstallWhoseRecordCannotBeWrittenStartsNothingAndNamesTheDisk) {
  CreateAutomatic(kService, "\"" + copy.Program() + "\" 2");
  CreateAutomatic(kMarker, "/bin/touch " + Mark());
  FillUp();

  const std::string diskFull = "There is not enough space on the disk";
  EXPECT_EQ(Printed({"run", "-S", "2"}), "Run as service - FAIL <" + diskFull + ">\n");
  EXPECT_NE(copy.LogText().find("Run as service - FAIL <" + diskFull + ">"), std::string::npos) << copy.LogText();
  const TRunResult boot = copy.Run({}, copy.Bin() + "/scmboot");
  EXPECT_EQ(boot.status, 0) << boot.out;
  constexpr DWORD kDiskFull = 112;
  std::vector<std::string> expected = {NotStarted(kMarker, kDiskFull), NotStarted(kService, kDiskFull)};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(SortedLines(boot.out), expected);
  // The launches ran no program: the step is over, and nothing left a mark.
  EXPECT_NE(access(Mark().c_str(), F_OK), 0);
  for (const char* name : {kService, kMarker}) {
    EXPECT_EQ(Record(name).currentState, static_cast<DWORD>(SERVICE_STOPPED)) << name;
    EXPECT_EQ(Record(name).pid, 0) << name;
  }
  EXPECT_EQ(Printed({"install", "3"}), "Failed to install service, code 112\n");
  EXPECT_EQ(ServiceState("MUVABavexSoftswitch_3"), 0u);
  // What each refused launch had made ended without waiting for anything.
  EXPECT_TRUE(WaitUntil([&] { return !CopyRunning(); }));

  // With room again the same records start: nothing was left half made.
  ASSERT_EQ(unlink(Fill().c_str()), 0);
  EXPECT_EQ(Printed({"run", "-S", "2"}), "Call starting process as service - OK \n");
  ASSERT_TRUE(WaitUntil([&] { return ServiceState(kService) == SERVICE_RUNNING; }));
  EXPECT_EQ(Printed({"kill", "2"}), "Call stopping service - OK\n");
  EXPECT_TRUE(WaitUntil([&] { return ServiceState(kService) == SERVICE_STOPPED; }));
  const TRunResult again = copy.Run({}, copy.Bin() + "/scmboot");
  EXPECT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find("scmboot: " + std::string(kService) + " started"), std::string::npos) << again.out;
  EXPECT_EQ(access(Mark().c_str(), F_OK), 0);
}
