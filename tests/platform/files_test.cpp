#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <vector>

#include "platform/FileUtils.h"
#include "tests/common/DescriptorLimit.h"
#include "tests/common/FileModes.h"
#include "tests/common/TempFolder.h"

TEST(FileNames, Parts) {
  EXPECT_EQ(ExtractFilePath("/sw/prog"), "/sw/");
  EXPECT_EQ(ExtractFilePath("prog"), "");
  EXPECT_EQ(ExtractFileDir("/sw/prog"), "/sw");
  EXPECT_EQ(ExtractFileDir("/prog"), "/");
  EXPECT_EQ(ExtractFileName("/sw/prog.exe"), "prog.exe");
  EXPECT_EQ(ExtractFileName("/sw/"), "");
  EXPECT_EQ(ExtractFileExt("/sw/prog.exe"), ".exe");
  EXPECT_EQ(ExtractFileExt("/s.w/prog"), "");  // a dot in the folder is no extension
  EXPECT_EQ(ChangeFileExt("/sw/prog.exe", ".ini"), "/sw/prog.ini");
  EXPECT_EQ(ChangeFileExt("/sw/prog", ".ini"), "/sw/prog.ini");
  EXPECT_EQ(ChangeFileExt("/s.w/prog", ".ini"), "/s.w/prog.ini");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/sw"), "/sw/");
  EXPECT_EQ(IncludeTrailingPathDelimiter("/sw/"), "/sw/");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/sw/"), "/sw");
  EXPECT_EQ(ExcludeTrailingPathDelimiter("/"), "/");
}

TEST(FileNames, ExecutablePathIsThisTest) {
  std::string exe = ExecutablePath();
  ASSERT_FALSE(exe.empty());
  EXPECT_EQ(exe[0], '/');
  EXPECT_EQ(ExtractFileName(exe), "test_platform");
  EXPECT_EQ(ExecutableDir(), ExtractFilePath(exe));
  EXPECT_TRUE(FileExists(exe));
}

TEST(Files, TestsCreationAndDeletion) {
  TTempFolder t("muva-files");
  std::string deep = t.Path() + "/a/b/c/";
  EXPECT_FALSE(DirectoryExists(deep));
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(DirectoryExists(deep));
  EXPECT_TRUE(ForceDirectories(deep));  // existing is fine
  EXPECT_FALSE(FileExists(deep));
  EXPECT_FALSE(ForceDirectories(""));

  std::string file = t.Path() + "/a/f.txt";
  std::ofstream(file) << "x";
  EXPECT_TRUE(FileExists(file));
  EXPECT_FALSE(DirectoryExists(file));
  EXPECT_FALSE(ForceDirectories(file + "/sub"));  // a file stands in the way
  EXPECT_TRUE(DeleteFile(file));
  EXPECT_FALSE(FileExists(file));
  EXPECT_FALSE(DeleteFile(file));
  EXPECT_FALSE(DeleteFile(t.Path() + "/a"));  // not a folder remover
}

// ---- files and folders the program makes beside itself

namespace {

std::string Read(const std::string& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

}  // namespace

TEST(OwnFiles, MadeWithTheirOwnModesWhateverTheUmask) {
  for (const mode_t mask : {mode_t{0}, mode_t{077}, mode_t{0777}}) {
    TTempFolder t("muva-own");
    TUmask scope(mask);
    const int fd = OpenOwnFile(t.Path() + "/f", O_WRONLY | O_APPEND);
    ASSERT_GE(fd, 0) << mask;
    close(fd);
    EXPECT_EQ(ModeText(t.Path() + "/f"), "0644") << mask;
    const int below = OpenOwnFileBelow(t.Path(), "a/b/f", O_WRONLY | O_APPEND);
    ASSERT_GE(below, 0) << mask;
    close(below);
    EXPECT_EQ(ModeText(t.Path() + "/a"), "0755") << mask;
    EXPECT_EQ(ModeText(t.Path() + "/a/b"), "0755") << mask;
    EXPECT_EQ(ModeText(t.Path() + "/a/b/f"), "0644") << mask;
    EXPECT_TRUE(ForceDirectories(t.Path() + "/c/d"));
    EXPECT_EQ(ModeText(t.Path() + "/c"), "0755") << mask;
    EXPECT_EQ(ModeText(t.Path() + "/c/d"), "0755") << mask;
    EXPECT_TRUE(MakeOwnFolder(t.Path() + "/e"));
    EXPECT_TRUE(MakeOwnFolder(t.Path() + "/e"));  // made before is fine
    EXPECT_EQ(ModeText(t.Path() + "/e"), "0755") << mask;
  }
}

TEST(OwnFiles, AnExistingFileKeepsItsModeAndContent) {
  TTempFolder t("muva-own");
  const std::string file = t.Path() + "/f";
  std::ofstream(file) << "old\n";
  ASSERT_EQ(chmod(file.c_str(), 0600), 0);
  int fd = OpenOwnFile(file, O_WRONLY | O_APPEND);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(write(fd, "new\n", 4), 4);
  close(fd);
  EXPECT_EQ(Read(file), "old\nnew\n");
  EXPECT_EQ(ModeText(file), "0600");
  fd = OpenOwnFile(file, O_RDWR | O_TRUNC);
  ASSERT_GE(fd, 0);
  close(fd);
  EXPECT_EQ(Read(file), "");
}

// What may stand at the name of a file the program writes: anything but a
// plain file of one name is refused, and neither it nor what it leads to is
// written, emptied or made.
TEST(OwnFiles, WhatStandsInTheWayIsRefusedUntouched) {
  struct Case {
    const char* what;
    std::function<void(const std::string& name, const std::string& target)> plant;
    int error;  // 0: any of the refusals
  } const cases[] = {
      {"a link to a file", [](const std::string& n, const std::string& t) { symlink(t.c_str(), n.c_str()); }, ELOOP},
      {"a link to nothing",
       [](const std::string& n, const std::string& t) { symlink((t + ".none").c_str(), n.c_str()); }, ELOOP},
      {"a second name of a file", [](const std::string& n, const std::string& t) { link(t.c_str(), n.c_str()); },
       EMLINK},
      // ENXIO opened for writing only, EINVAL for reading too (that open passes).
      {"a pipe nobody reads", [](const std::string& n, const std::string&) { mkfifo(n.c_str(), 0666); }, 0},
      {"a folder", [](const std::string& n, const std::string&) { mkdir(n.c_str(), 0777); }, EISDIR},
  };
  for (const Case& c : cases)
    for (const int flags : {O_WRONLY | O_APPEND, O_RDWR | O_TRUNC}) {
      TTempFolder t("muva-own");
      const std::string target = t.Path() + "/target", name = t.Path() + "/name";
      std::ofstream(target) << "kept\n";
      c.plant(name, target);
      errno = 0;
      EXPECT_EQ(OpenOwnFile(name, flags), -1) << c.what;
      if (c.error != 0) {
        EXPECT_EQ(errno, c.error) << c.what;
      }
      EXPECT_TRUE(IsRefusedInTheWay(errno)) << c.what;
      EXPECT_EQ(Read(target), "kept\n") << c.what;
      EXPECT_FALSE(std::filesystem::exists(target + ".none")) << c.what;
    }
}

TEST(OwnFiles, APipeWithAReaderIsRefusedToo) {
  TTempFolder t("muva-own");
  const std::string name = t.Path() + "/name";
  ASSERT_EQ(mkfifo(name.c_str(), 0666), 0);
  const int reader = open(name.c_str(), O_RDONLY | O_NONBLOCK);
  ASSERT_GE(reader, 0);
  EXPECT_EQ(OpenOwnFile(name, O_WRONLY | O_APPEND), -1);
  EXPECT_EQ(errno, EINVAL);
  close(reader);
}

TEST(OwnFiles, NoLinkBelowTheBaseFolderIsFollowed) {
  TTempFolder t("muva-own");
  const std::string elsewhere = t.Path() + "/elsewhere";
  ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
  std::ofstream(elsewhere + "/f") << "kept\n";
  const std::string base = t.Path() + "/base";
  ASSERT_EQ(mkdir(base.c_str(), 0755), 0);
  ASSERT_EQ(symlink(elsewhere.c_str(), (base + "/day").c_str()), 0);
  ASSERT_EQ(symlink((t.Path() + "/nothing").c_str(), (base + "/dangling").c_str()), 0);
  std::ofstream(base + "/file") << "x";
  struct Case {
    const char* sub;
    int error;
  } const cases[] = {
      {"day/f", ELOOP},       // a link to a folder
      {"day/new/f", ELOOP},   // nothing made through it either
      {"dangling/f", ELOOP},  // a link to nothing
      {"file/f", ENOTDIR},    // a file in the way of a folder
  };
  // The same refusals from a folder held from file to file, each case coming
  // after a file of a good folder, so that the held one is let go.
  TOwnFolderBelow held;
  const std::function<int(const char*)> openers[] = {
      [&](const char* sub) { return OpenOwnFileBelow(base, sub, O_WRONLY | O_APPEND); },
      [&](const char* sub) {
        close(held.Open(base, "ok/f", O_WRONLY | O_APPEND));
        return held.Open(base, sub, O_WRONLY | O_APPEND);
      },
  };
  for (const auto& open : openers)
    for (const Case& c : cases) {
      errno = 0;
      EXPECT_EQ(open(c.sub), -1) << c.sub;
      EXPECT_EQ(errno, c.error) << c.sub;
      EXPECT_TRUE(IsRefusedInTheWay(errno)) << c.sub;
    }
  EXPECT_TRUE(FileExists(base + "/ok/f"));
  EXPECT_EQ(Read(elsewhere + "/f"), "kept\n");
  std::vector<std::string> inElsewhere;
  for (const auto& e : std::filesystem::directory_iterator(elsewhere)) inElsewhere.push_back(e.path().filename());
  EXPECT_EQ(inElsewhere, std::vector<std::string>{"f"});
  EXPECT_FALSE(std::filesystem::exists(t.Path() + "/nothing"));
  // The base itself is followed as it stands.
  ASSERT_EQ(symlink(base.c_str(), (t.Path() + "/linked").c_str()), 0);
  const int fd = OpenOwnFileBelow(t.Path() + "/linked", "new/f", O_WRONLY | O_APPEND);
  EXPECT_GE(fd, 0);
  close(fd);
  EXPECT_TRUE(FileExists(base + "/new/f"));
}

// A process out of descriptors but one (one kept for its log line) can
// still make the folder and the file and write to it.
TEST(OwnFiles, OneDescriptorIsEnoughBelowTheBase) {
  TTempFolder t("muva-own");
  int fd;
  {
    TDescriptorLimit one(1);
    ASSERT_TRUE(one.Set());
    fd = OpenOwnFileBelow(t.Path(), "day/f", O_WRONLY | O_APPEND);
  }
  EXPECT_GE(fd, 0);
  if (fd >= 0) close(fd);
  EXPECT_TRUE(FileExists(t.Path() + "/day/f"));
}

// So can a folder held from file to file: its files take the one
// descriptor, and a file that taking a folder leaves no descriptor for is
// opened as above.
TEST(OwnFiles, OneDescriptorIsEnoughForAHeldFolder) {
  TTempFolder t("muva-own");
  TOwnFolderBelow folder;
  struct Case {
    const char* sub;
    bool limited;
    bool releasedBefore;
  } const cases[] = {
      {"day/f", false, false},   // held from here on
      {"day/f", true, false},    // through the held folder
      {"other/f", true, false},  // the held one let go, so two are free
      {"new/f", true, true},     // nothing held: one free
  };
  for (const Case& c : cases) {
    if (c.releasedBefore) folder.Release();
    int fd;
    {
      TDescriptorLimit limit(c.limited ? 1 : 16);
      ASSERT_TRUE(limit.Set());
      fd = folder.Open(t.Path(), c.sub, O_WRONLY | O_APPEND);
    }
    EXPECT_GE(fd, 0) << c.sub;
    if (fd >= 0) close(fd);
    EXPECT_TRUE(FileExists(t.Path() + "/" + c.sub)) << c.sub;
  }
}
