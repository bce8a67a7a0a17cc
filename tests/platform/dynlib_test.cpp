#include <gtest/gtest.h>

#include "platform/DynLib.h"
#include "platform/FileUtils.h"

TEST(DynamicLibrary, MapsWindowsNames) {
  EXPECT_EQ(TDynamicLibrary::SharedObjectName("LogClient.dll"), "LogClient.so");
  EXPECT_EQ(TDynamicLibrary::SharedObjectName("ftpClient.DLL"), "ftpClient.so");
  EXPECT_EQ(TDynamicLibrary::SharedObjectName("plain.so"), "plain.so");
  // A folder in the name is dropped: only the executable's folder is searched.
  EXPECT_EQ(TDynamicLibrary::SharedObjectName("../evil.dll"), "evil.so");
}

TEST(DynamicLibrary, LoadsFromTheExecutablesFolder) {
  TDynamicLibrary lib;
  ASSERT_TRUE(lib.Load("dynlib_fixture.dll", {"FixtureAnswer", "FixtureTwice"})) << lib.LastError();
  EXPECT_TRUE(lib.IsLoaded());
  EXPECT_EQ(lib.Path(), ExecutableDir() + "dynlib_fixture.so");
  auto answer = lib.EntryAs<int (*)()>("FixtureAnswer");
  ASSERT_NE(answer, nullptr);
  EXPECT_EQ(answer(), 42);
  EXPECT_EQ(lib.Entry("NotThere"), nullptr);  // optional entries read as null
  lib.Unload();
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_EQ(lib.Entry("FixtureAnswer"), nullptr);
}

TEST(DynamicLibrary, MissingRequiredEntryCountsAsMissingLibrary) {
  TDynamicLibrary lib;
  EXPECT_FALSE(lib.LoadFrom(ExecutableDir(), "dynlib_fixture.dll", {"FixtureAnswer", "NotThere"}));
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_EQ(lib.Entry("FixtureAnswer"), nullptr);
  EXPECT_NE(lib.LastError().find("NotThere"), std::string::npos);
}

TEST(DynamicLibrary, AbsentOrRelativeIsNotLoaded) {
  TDynamicLibrary lib;
  EXPECT_FALSE(lib.Load("no_such_library.dll"));
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_FALSE(lib.LastError().empty());
  EXPECT_FALSE(lib.LoadFrom("relative/dir", "dynlib_fixture.dll"));
  EXPECT_FALSE(lib.LoadFrom("", "dynlib_fixture.dll"));
  EXPECT_FALSE(lib.IsLoaded());
}
