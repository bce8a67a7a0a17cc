#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/Exception.h"
#include "platform/IniFile.h"
#include "tests/common/OddFiles.h"
#include "tests/common/TempFolder.h"

namespace {

class IniFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = folder_.Path();
    path_ = dir_ + "/prog.ini";
  }
  void Put(const std::string& text) { std::ofstream(path_, std::ios::binary) << text; }
  std::string Get() const {
    std::ifstream in(path_, std::ios::binary);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
  }
  TTempFolder folder_{"muva-ini"};
  std::string dir_, path_;
};

}  // namespace

TEST_F(IniFileTest, ReadsWithProfileRules) {
  Put("; comment\n"
      "top=ignored\n"
      "[Common]\n"
      "  ProtocolLevel = 5  \n"
      "ConsoleLog=1\n"
      "Empty=\n"
      "Quoted=\"  a b \"\n"
      "Single='x'\n"
      "Dup=first\n"
      "dup=second\n"
      "NoEquals\n"
      "[ Controller.1 ]\r\n"
      "ControlSet=0.0.0.0:0,127.0.0.1:5000\r\n"
      "[common]\n"
      "Late=late\n");
  TIniFile ini(path_);
  EXPECT_EQ(ini.ReadString("COMMON", "protocollevel", "d"), "5");
  EXPECT_EQ(ini.ReadString("Common", "Empty", "d"), "");  // present but empty: not the default
  EXPECT_EQ(ini.ReadString("Common", "Missing", "d"), "d");
  EXPECT_EQ(ini.ReadString("Nowhere", "ConsoleLog", "d"), "d");
  EXPECT_EQ(ini.ReadString("Common", "Quoted", "d"), "  a b ");
  EXPECT_EQ(ini.ReadString("Common", "Single", "d"), "x");
  EXPECT_EQ(ini.ReadString("Common", "Dup", "d"), "first");
  EXPECT_EQ(ini.ReadString("Common", "NoEquals", "d"), "d");
  EXPECT_EQ(ini.ReadString("Common", "Late", "d"), "d");  // the first section of a name wins
  EXPECT_EQ(ini.ReadString("Common", "top", "d"), "d");
  EXPECT_EQ(ini.ReadString("controller.1", "ControlSet", ""), "0.0.0.0:0,127.0.0.1:5000");
  EXPECT_EQ(ini.ReadSection("Common"), (std::vector<std::string>{"ProtocolLevel", "ConsoleLog", "Empty", "Quoted",
                                                                 "Single", "Dup"}));
  EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Common", "Controller.1"}));
  EXPECT_TRUE(ini.SectionExists("common"));
  EXPECT_FALSE(ini.SectionExists("Nowhere"));
  EXPECT_TRUE(ini.ValueExists("Common", "consolelog"));
  EXPECT_FALSE(ini.ValueExists("Common", "Missing"));
  EXPECT_EQ(ini.ReadSectionValues("Controller.1"),
            (std::vector<std::string>{"ControlSet=0.0.0.0:0,127.0.0.1:5000"}));
}

TEST_F(IniFileTest, IntegersAndBooleansFallBackOnGarbage) {
  Put("[N]\nDec=42\nNeg=-7\nHex=0x1F\nDollar=$10\nBad=12abc\nBlank=\nHuge=99999999999\nSpaced= 8 \n"
      "B0=0\nB1=1\nB7=7\nBYes=yes\n");
  TIniFile ini(path_);
  struct Case {
    const char* key;
    int value;
  } cases[] = {{"Dec", 42}, {"Neg", -7}, {"Hex", 31}, {"Dollar", 16}, {"Bad", -1},
               {"Blank", -1}, {"Huge", -1}, {"Spaced", 8}, {"Missing", -1}};
  for (const auto& c : cases) EXPECT_EQ(ini.ReadInteger("N", c.key, -1), c.value) << c.key;
  EXPECT_FALSE(ini.ReadBool("N", "B0", true));
  EXPECT_TRUE(ini.ReadBool("N", "B1", false));
  EXPECT_TRUE(ini.ReadBool("N", "B7", false));
  EXPECT_TRUE(ini.ReadBool("N", "BYes", true));  // no number: the default
  EXPECT_FALSE(ini.ReadBool("N", "BYes", false));
  EXPECT_FALSE(ini.ReadBool("N", "Missing", false));
}

TEST_F(IniFileTest, WritesKeepOrderCommentsAndLineEnds) {
  Put("; settings\r\n[Common]\r\nProtocolLevel=3\r\n\r\n[router]\r\nService=Q584_SoftSwitch\r\n");
  TIniFile ini(path_);
  ini.WriteInteger("common", "PROTOCOLLEVEL", 5);  // replaced in place, spelling kept
  ini.WriteBool("Common", "ConsoleLog", true);      // appended to its section, before the blank
  ini.WriteString("Debug", "prog", "127.0.0.1:9");  // new section at the end
  EXPECT_EQ(Get(),
            "; settings\r\n[Common]\r\nProtocolLevel=5\r\nConsoleLog=1\r\n\r\n[router]\r\n"
            "Service=Q584_SoftSwitch\r\n[Debug]\r\nprog=127.0.0.1:9\r\n");
  ini.DeleteKey("COMMON", "consolelog");
  ini.EraseSection("router");
  EXPECT_EQ(Get(), "; settings\r\n[Common]\r\nProtocolLevel=5\r\n\r\n[Debug]\r\nprog=127.0.0.1:9\r\n");
  ini.DeleteKey("Nowhere", "x");  // nothing to do
  EXPECT_EQ(ini.ReadInteger("Common", "ProtocolLevel", 0), 5);
}

TEST_F(IniFileTest, MissingFileGivesDefaultsAndIsCreatedByAWrite) {
  TIniFile ini(path_);
  EXPECT_EQ(ini.ReadInteger("Common", "ControllerCount", 1), 1);
  EXPECT_FALSE(ini.SectionExists("Common"));
  EXPECT_TRUE(ini.ReadSections().empty());
  ini.WriteInteger("Common", "ControllerCount", 1);
  ini.WriteInteger("Common", "ProtocolLevel", 3);
  EXPECT_EQ(Get(), "[Common]\nControllerCount=1\nProtocolLevel=3\n");
  // A second object sees the write at once.
  EXPECT_EQ(TIniFile(path_).ReadInteger("Common", "ProtocolLevel", 0), 3);
}

TEST_F(IniFileTest, UnwritableFileThrows) {
  // A folder in the way of the file's parent: fails for root as well.
  std::ofstream(dir_ + "/file") << "x";
  TIniFile ini(dir_ + "/file/prog.ini");
  EXPECT_EQ(ini.ReadString("A", "b", "d"), "d");
  EXPECT_THROW(ini.WriteString("A", "b", "c"), EIniFileException);
}

// The program writes its settings file beside itself: with its own mode
// whatever the umask, and never through a link put in its place (the write
// fails as any other failed write, and the link's target keeps what it held).
TEST_F(IniFileTest, WrittenWithItsOwnModeAndNeverThroughALink) {
  for (const mode_t mask : {mode_t{0}, mode_t{077}}) {
    std::filesystem::remove(path_);
    const mode_t saved = umask(mask);
    TIniFile(path_).WriteString("A", "b", "c");
    umask(saved);
    EXPECT_EQ(std::filesystem::status(path_).permissions(), std::filesystem::perms(0644)) << mask;
  }
  std::filesystem::remove(path_);
  const std::string elsewhere = dir_ + "/elsewhere";
  std::ofstream(elsewhere) << "kept";
  std::filesystem::create_symlink(elsewhere, path_);
  EXPECT_THROW(TIniFile(path_).WriteString("A", "b", "c"), EIniFileException);
  std::ifstream in(elsewhere);
  std::string kept;
  in >> kept;
  EXPECT_EQ(kept, "kept");
}

TEST_F(IniFileTest, KeyTablesReadTheirDefaultsAndWriteInTableOrder) {
  constexpr TIniKey keys[] = {
      {"Common", "Count", "2", nullptr, kaAtStart},
      {"Common", "Echo", "1", nullptr, kaOnReload},
      {"Link", "Address", "", "0.0.0.0:0", kaOnReload},
  };
  Put("[Common]\nCount=x\n");
  TIniFile ini(path_);
  // A key that is no number falls back on the row's default, as a missing one.
  EXPECT_EQ(ini.ReadIntegerKey(keys[0]), 2);
  EXPECT_TRUE(ini.ReadBoolKey(keys[1]));
  EXPECT_EQ(ini.ReadKey(keys[2]), "");
  std::remove(path_.c_str());
  // A row's Written text wins; without one, the value in use of that row.
  std::vector<size_t> asked;
  ini.WriteKeys(keys, [&](size_t row) {
    asked.push_back(row);
    return "v" + std::to_string(row);
  });
  EXPECT_EQ(Get(), "[Common]\nCount=v0\nEcho=v1\n[Link]\nAddress=0.0.0.0:0\n");
  EXPECT_EQ(asked, (std::vector<size_t>{0, 1}));
}

// A reading after the first takes a changed key only when its row applies on
// reload; one that applies at the start is held and reported once per change.
// The row alone decides: the same steps with the row flipped take each change.
TEST(KeyChanges, TheRowDecidesWhatALaterReadingTakes) {
  struct Step {
    TKeyReading reading;
    bool differs;
    const char* read;
    TKeyVerdict atStart;   // for a row that applies at the start
    TKeyVerdict onReload;  // for one that applies on reload
  };
  constexpr TKeyReading kFirst{true, false}, kLater{false, false}, kGone{false, true};
  const Step steps[] = {
      {kFirst, true, "2", kvTake, kvTake},           // the start takes every value
      {kLater, true, "3", kvHoldAndReport, kvTake},  // a change waits for the restart, said once
      {kLater, true, "3", kvHold, kvTake},           // the same change read again
      {kLater, true, "4", kvHoldAndReport, kvTake},  // another change
      {kGone, true, "0", kvHold, kvHold},            // a file gone says nothing of any key
      {kLater, false, "2", kvTake, kvTake},          // back at the value in use
      {kLater, true, "4", kvHoldAndReport, kvTake},  // and away again: said again
  };
  for (TKeyApplies applies : {kaAtStart, kaOnReload}) {
    const TIniKey key{"Common", "Count", "2", nullptr, applies};
    TKeyChanges changes;
    for (size_t i = 0; i < std::size(steps); ++i) {
      SCOPED_TRACE(std::string(applies == kaAtStart ? "at start" : "on reload") + ", step " + std::to_string(i));
      const Step& step = steps[i];
      EXPECT_EQ(changes.Judge(key, "Count", step.reading, step.differs, step.read),
                applies == kaAtStart ? step.atStart : step.onReload);
    }
  }
  // Uses of one key under other names are held apart.
  const TIniKey link{"Link.1", "Address", "", nullptr, kaAtStart};
  TKeyChanges changes;
  EXPECT_EQ(changes.Judge(link, "Link.1 Address", TKeyReading{false, false}, true, "a"), kvHoldAndReport);
  EXPECT_EQ(changes.Judge(link, "Link.2 Address", TKeyReading{false, false}, true, "a"), kvHoldAndReport);
  EXPECT_EQ(changes.Judge(link, "Link.1 Address", TKeyReading{false, false}, true, "a"), kvHold);
}

// Anything but a regular file in the file's place reads as no file and takes
// no write, and neither holds the caller: a FIFO would keep a reader waiting
// for a writer, a device would feed it without end.
TEST_F(IniFileTest, WhatIsNoRegularFileReadsAsNoneAndTakesNoWrite) {
  for (TOddFile kind : {TOddFile::Fifo, TOddFile::Socket, TOddFile::EndlessDevice}) {
    SCOPED_TRACE(OddFileName(kind));
    std::filesystem::remove(path_);
    ASSERT_TRUE(PutOddFile(path_, kind));
    TIniFile ini(path_);
    std::string read;
    ASSERT_TRUE(EndsInTime([&] { read = ini.ReadString("Common", "Level", "def"); }, path_));
    EXPECT_EQ(read, "def");
    bool refused = false;
    ASSERT_TRUE(EndsInTime(
        [&] {
          try {
            ini.WriteString("Common", "Level", "5");
          } catch (const EIniFileException&) {
            refused = true;
          }
        },
        path_));
    EXPECT_TRUE(refused);
    EXPECT_THROW(ini.CreateNew(std::vector<TIniValue>{{"Common", "Level", "5"}}), EIniFileException);
    // It is still there, as it was.
    EXPECT_NE(std::filesystem::symlink_status(path_).type(), std::filesystem::file_type::regular);
  }
}

// A file made whole, in one write, and only where none is: a file that an
// editor saved meanwhile is left as it is.
TEST_F(IniFileTest, CreateNewMakesTheWholeFileOnlyWhereNoneIs) {
  const std::vector<TIniValue> values = {
      {"Common", "Count", "2"}, {"Link.1", "Address", "a"}, {"Common", "Echo", "0"}, {"Link.2", "Address", ""}};
  TIniFile ini(path_);
  EXPECT_TRUE(ini.CreateNew(values));
  EXPECT_EQ(Get(), "[Common]\nCount=2\nEcho=0\n[Link.1]\nAddress=a\n[Link.2]\nAddress=\n");
  Put("[Common]\nCount=3\n");
  EXPECT_FALSE(ini.CreateNew(values));
  EXPECT_EQ(Get(), "[Common]\nCount=3\n");
  // A folder in its place cannot take it.
  std::filesystem::remove(path_);
  std::filesystem::create_directory(path_);
  EXPECT_THROW(ini.CreateNew(values), EIniFileException);
}

// Windows editors save "UTF-8 with BOM" (Notepad, PowerShell's Out-File):
// the mark is no part of the first section's name, with either line end,
// and a write keeps it where it was.
TEST_F(IniFileTest, AUtf8MarkAtTheStartIsNoPartOfTheFirstLine) {
  for (const char* eol : {"\n", "\r\n"}) {
    SCOPED_TRACE(eol[0] == '\r' ? "CR LF" : "LF");
    const std::string e = eol;
    Put("\xEF\xBB\xBF[Common]" + e + "ControllerCount=2" + e + "[Controller.1]" + e + "ControlSet=a" + e);
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadInteger("Common", "ControllerCount", 0), 2);
    EXPECT_EQ(ini.ReadSections(), (std::vector<std::string>{"Common", "Controller.1"}));
    EXPECT_EQ(IniFileFault(path_), "");
    ini.WriteString("Common", "ProtocolLevel", "4");
    EXPECT_EQ(Get(), "\xEF\xBB\xBF[Common]" + e + "ControllerCount=2" + e + "ProtocolLevel=4" + e +
                         "[Controller.1]" + e + "ControlSet=a" + e);
  }
  // A mark anywhere else is the text's own.
  Put("[Common]\n\xEF\xBB\xBFKey=1\n");
  EXPECT_EQ(TIniFile(path_).ReadString("Common", "Key", "def"), "def");
}

// A file that is no text (Notepad's "Unicode" is UTF-16) reads as no file,
// says why, and takes no write, which would destroy it.
TEST_F(IniFileTest, AFileThatIsNoTextReadsAsNoneSaysWhyAndTakesNoWrite) {
  const auto utf16 = [](const std::string& text, bool little) {
    std::string out;
    for (char c : text) out += little ? std::string{c, '\0'} : std::string{'\0', c};
    return out;
  };
  const std::string text = "[Common]\r\nControllerCount=1\r\n";
  const std::string withNul = std::string("[Common]\nControllerCount=1") + '\0' + "\n";
  struct Case {
    const char* name;
    std::string contents;
    const char* fault;
  } cases[] = {
      {"UTF-16 LE", "\xFF\xFE" + utf16(text, true), "cannot be read as text (UTF-16, little-endian: it starts FF FE)"},
      {"UTF-16 BE", "\xFE\xFF" + utf16(text, false), "cannot be read as text (UTF-16, big-endian: it starts FE FF)"},
      {"UTF-16 without a mark", utf16(text, true), "cannot be read as text (a NUL octet at offset 1)"},
      {"a NUL in the text", withNul, "cannot be read as text (a NUL octet at offset 26)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Put(c.contents);
    TIniFile ini(path_);
    EXPECT_EQ(ini.ReadInteger("Common", "ControllerCount", 7), 7);
    EXPECT_TRUE(ini.ReadSections().empty());
    EXPECT_EQ(IniFileFault(path_), c.fault);
    EXPECT_THROW(ini.WriteString("Common", "ProtocolLevel", "4"), EIniFileException);
    ini.DeleteKey("Common", "ControllerCount");  // finds nothing to delete
    ini.EraseSection("Common");
    EXPECT_FALSE(ini.CreateNew(std::vector<TIniValue>{{"Common", "Level", "5"}}));
    EXPECT_EQ(Get(), c.contents);
  }
}

// What the readers name in their line, by what stands at the name; all but
// nothing and a missing folder on the way stand there (no file is made over
// them).
TEST_F(IniFileTest, AFileFaultNamesWhatStandsThere) {
  EXPECT_EQ(IniFileFault(path_), "");  // nothing: the defaults, without a word
  EXPECT_FALSE(ReadIniFileState(path_).Exists());
  EXPECT_FALSE(ReadIniFileState(dir_ + "/gone/prog.ini").Exists());
  std::filesystem::create_directory(path_);
  EXPECT_EQ(IniFileFault(path_), "is a folder, not a regular file");
  EXPECT_TRUE(ReadIniFileState(path_).Exists());
  std::filesystem::remove(path_);
  ASSERT_TRUE(PutOddFile(path_, TOddFile::Fifo));
  EXPECT_EQ(IniFileFault(path_), "is a FIFO, not a regular file");
  std::filesystem::remove(path_);
  Put("");
  EXPECT_EQ(IniFileFault(path_), "is empty");
  EXPECT_TRUE(ReadIniFileState(path_).Exists());
  // Text that sets nothing reads as all defaults, as an empty file: named.
  for (const char* text :
       {"\n", "\r\n\r\n", " \t\n", "; ControllerCount=1\n[Common]\n; ProtocolLevel=5\n", "[Common]\n\n[router]\n",
        "ProtocolLevel=5\n[Common]\n", "\xEF\xBB\xBF\n", "[Common]\nnot a key\n=1\n"}) {
    SCOPED_TRACE(text);
    Put(text);
    EXPECT_EQ(IniFileFault(path_), "sets no key");
    EXPECT_TRUE(ReadIniFileState(path_).Exists());
  }
  // One key of any section is a setting, an empty value and a mark too.
  for (const char* text : {"[Common]\nProtocolLevel=5\n", "; c\n[Other]\nKey=\n", "\xEF\xBB\xBF[Common]\r\nKey=1",
                           "[Common]\n  ; c\n  Key = 1  \n"}) {
    SCOPED_TRACE(text);
    Put(text);
    EXPECT_EQ(IniFileFault(path_), "");
  }
  // A read that fails: the process's memory at address 0, never mapped.
  const TIniFileState unread = ReadIniFileState("/proc/self/mem");
  EXPECT_EQ(unread.Kind, fkRegular);
  EXPECT_TRUE(unread.Exists());
  EXPECT_EQ(IniFileFault(unread),
            "cannot be read: The request could not be performed because of an I/O device error (1117)");
}
