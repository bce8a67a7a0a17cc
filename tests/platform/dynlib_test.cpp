#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "platform/DynLib.h"
#include "platform/FileUtils.h"
#include "tests/common/OddFiles.h"
#include "tests/common/TempFolder.h"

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

// Whether a file of that path is mapped into this process.
bool Mapped(const std::string& path) {
  std::string maps;
  return ReadRegularFile("/proc/self/maps", maps) && maps.find(path + "\n") != std::string::npos;
}

// A library once mapped may stay for good (nodelete, or a unique symbol, as
// the program's own libraries have), and a later load of its path gives it
// back whatever file is there then: one that lacks a required entry is never
// mapped, so the right file moved in loads at the next try.
TEST(DynamicLibrary, WrongLibraryIsNeverMappedSoTheRightOneMovedInLoadsNext) {
  TTempFolder folder("muva-dynlib");
  const std::string path = folder.Path() + "/lib.so";
  ASSERT_TRUE(std::filesystem::copy_file(ExecutableDir() + "dynlib_fixture_other.so", path));
  TDynamicLibrary lib;
  EXPECT_FALSE(lib.LoadFrom(folder.Path(), "lib.dll", {"FixtureOther", "FixtureAnswer"}));
  EXPECT_FALSE(lib.IsLoaded());
  EXPECT_EQ(lib.MissingEntry(), "FixtureAnswer");
  EXPECT_EQ(lib.LastError(), "missing entry point FixtureAnswer in " + path);
  EXPECT_FALSE(Mapped(path));

  ASSERT_TRUE(std::filesystem::copy_file(ExecutableDir() + "dynlib_fixture.so", folder.Path() + "/next.so"));
  std::filesystem::rename(folder.Path() + "/next.so", path);
  ASSERT_TRUE(lib.LoadFrom(folder.Path(), "lib.dll", {"FixtureAnswer"})) << lib.LastError();
  EXPECT_EQ(lib.MissingEntry(), "");
  EXPECT_EQ(lib.EntryAs<int (*)()>("FixtureAnswer")(), 42);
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

// A library file cut short would be mapped past its end: the first touch of
// a page there ends the process (SIGBUS). Such a file is refused before the
// loader sees it, as is anything but a regular file (the loader would wait on
// a FIFO for good).
TEST(DynamicLibrary, FileTheLoaderCannotMapWholeIsRefused) {
  TTempFolder folder("muva-dynlib");
  std::string whole;
  ASSERT_TRUE(ReadRegularFile(ExecutableDir() + "dynlib_fixture.so", whole));
  const struct {
    const char* what;
    size_t size;
  } cuts[] = {
      {"within its ELF header", 40},
      {"within its program headers", 100},
      {"within its segments", 1000},
      {"within its section headers", whole.size() - 10},
  };
  for (const auto& cut : cuts) {
    SCOPED_TRACE(cut.what);
    ASSERT_LT(cut.size, whole.size());
    std::ofstream(folder.Path() + "/cut.so", std::ios::binary | std::ios::trunc) << whole.substr(0, cut.size);
    TDynamicLibrary lib;
    EXPECT_FALSE(lib.LoadFrom(folder.Path(), "cut.dll", {"FixtureAnswer"}));
    EXPECT_FALSE(lib.IsLoaded());
    EXPECT_NE(lib.LastError().find("file cut short: " + std::to_string(cut.size) + " octets"), std::string::npos)
        << lib.LastError();
  }
  // The whole file loads from there.
  std::ofstream(folder.Path() + "/cut.so", std::ios::binary | std::ios::trunc) << whole;
  TDynamicLibrary lib;
  EXPECT_TRUE(lib.LoadFrom(folder.Path(), "cut.dll", {"FixtureAnswer"})) << lib.LastError();

  for (TOddFile kind : {TOddFile::Fifo, TOddFile::Folder, TOddFile::EndlessDevice}) {
    SCOPED_TRACE(OddFileName(kind));
    const std::string path = folder.Path() + "/odd" + std::to_string(static_cast<int>(kind)) + ".so";
    ASSERT_TRUE(PutOddFile(path, kind));
    TDynamicLibrary odd;
    bool loaded = true;
    ASSERT_TRUE(EndsInTime([&] { loaded = odd.LoadFrom(folder.Path(), ExtractFileName(path)); }, path));
    EXPECT_FALSE(loaded);
    EXPECT_EQ(odd.LastError(), std::string("not a regular file (") + OddFileName(kind) + ")");
  }
}
