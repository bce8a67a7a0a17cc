#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "platform/FileUtils.h"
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
