// Code tables and text renderers of the port protocol.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "plugins/q584/Ouprot84.h"

namespace {

using TCodeNames = std::map<int, std::string>;

// The reference list of registered codes, kept beside the tests.
void ReadReferenceCodes(TCodeNames& commands, TCodeNames& messages) {
  // MUVA_SOURCE_DIR is joined to the path as a string literal at compile time, so the list is
  // found whatever folder the tests are started in.
  std::ifstream in(MUVA_SOURCE_DIR "/tests/plugins/q584/base/port_codes.txt");
  ASSERT_TRUE(in) << "reference code list missing";
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind, name;
    // A line whose number cannot be parsed leaves the stream failed, so name stays empty and the
    // check below reports that line.
    int code = -1;
    fields >> kind >> code >> name;
    ASSERT_TRUE(code >= 0 && code <= 255 && !name.empty()) << line;
    // Any kind other than "cmd" counts as a message. The two maps are separate, so a command and a
    // message may share a number.
    TCodeNames& target = kind == "cmd" ? commands : messages;
    // emplace keeps the first entry and returns false for a code already present. ASSERT leaves
    // only this function: the caller goes on with the codes read so far.
    ASSERT_TRUE(target.emplace(code, name).second) << "listed twice: " << line;
  }
}

// Taking the table by reference to an array of 256 keeps its length in the type: the loop needs no
// count, and a table of another size does not compile.
size_t RegisteredCount(TControlTableElement* const (&table)[256]) {
  size_t count = 0;
  for (const TControlTableElement* element : table) count += element != nullptr;
  return count;
}

// Checks both directions: a code missing from the table and a code missing from the list each fail
// under their own number. The failures are non-fatal, so one run shows every difference.
void ExpectTableMatches(TControlTableElement* const (&table)[256], const TCodeNames& expected) {
  EXPECT_EQ(RegisteredCount(table), expected.size());
  for (int code = 0; code < 256; ++code) {
    auto it = expected.find(code);
    if (it == expected.end()) {
      EXPECT_EQ(table[code], nullptr) << "code " << code << " should not be registered";
    } else if (table[code] == nullptr) {
      ADD_FAILURE() << "code " << code << " (" << it->second << ") not registered";
    } else {
      EXPECT_EQ(table[code]->Name, it->second) << "code " << code;
    }
  }
}

// No create call comes first: the tables must already be filled when the test body starts.
TEST(PortCodeTables, FilledAtStartUpWithEveryCodeAndNameOfTheReferenceList) {
  TCodeNames commands, messages;
  ReadReferenceCodes(commands, messages);
  ExpectTableMatches(PortCommandsTable, commands);
  ExpectTableMatches(PortMessagesTable, messages);
  // The enumerations name the same codes.
  EXPECT_EQ(*PortMessageName(msCommandNotComplete), "msCommandNotComplete");
  EXPECT_EQ(*PortCommandName(cmFixNodesCfg), "cmFixNodesCfg");
  // A code without an entry gives a null pointer, not an empty name, so callers must check before
  // they dereference as the lines above do.
  EXPECT_EQ(PortMessageName(13), nullptr);
  EXPECT_EQ(PortCommandName(0), nullptr);
}

TEST(PortCodeTables, RegistrationReplacesAndDestroyEmptiesAndCreateRefills) {
  RgstrCMDTblElement(7, "first", "ignored");
  RgstrCMDTblElement(7, "second", "");
  ASSERT_NE(PortCommandsTable[7], nullptr);
  EXPECT_EQ(PortCommandsTable[7]->Name, "second");
  // -1 and 256 are the nearest codes outside the 256 entries.
  RgstrCMDTblElement(-1, "outside", "");
  RgstrMSGTblElement(256, "outside", "");

  DestroyCMDControlTable();
  DestroyMSGControlTable();
  for (int code = 0; code < 256; ++code) {
    EXPECT_EQ(PortCommandsTable[code], nullptr);
    EXPECT_EQ(PortMessagesTable[code], nullptr);
  }
  // The tables are shared by the whole process, so they must be refilled here for tests that run
  // later.
  CreateMSGControlTable();
  CreateCMDControlTable();
  EXPECT_EQ(PortCommandsTable[7], nullptr);  // not a code of the protocol
  TCodeNames commands, messages;
  ReadReferenceCodes(commands, messages);
  ExpectTableMatches(PortCommandsTable, commands);
  ExpectTableMatches(PortMessagesTable, messages);
}

TEST(PortTexts, BytesToHexText) {
  const uint8_t bytes[] = {0x01, 0xAB, 0x00, 0xFF};
  EXPECT_EQ(BytesToHexText(bytes, 2), "01 AB");
  EXPECT_EQ(BytesToHexText(bytes, 4), "01 AB 00 FF");
  EXPECT_EQ(BytesToHexText(bytes + 2, 1), "00");
  EXPECT_EQ(BytesToHexText(bytes, 0), "");
  EXPECT_EQ(BytesToHexText(bytes, -3), "");
  EXPECT_EQ(BytesToHexText(nullptr, 5), "");
}

TEST(PortTexts, DigitCodesToDialText) {
  // 17 gives 1, 0 and 26 both give 0, 27 gives *, 28 gives #, and 10 gives nothing, hence five
  // characters from six codes.
  const uint8_t sample[] = {17, 0, 26, 27, 28, 10};
  EXPECT_EQ(PortDigitsToDialText(sample, 6), "100*#");

  // Every byte value: only 0-9 and 16-32 give a character.
  for (int code = 0; code < 256; ++code) {
    const uint8_t byte = static_cast<uint8_t>(code);
    std::string want;
    if (code <= 9) want = std::string(1, static_cast<char>('0' + code));
    else if (code == 16) want = "D";
    else if (code >= 17 && code <= 25) want = std::string(1, static_cast<char>('0' + code - 16));
    else if (code >= 26 && code <= 32) want = std::string(1, "0*#ABCF"[code - 26]);
    EXPECT_EQ(PortDigitsToDialText(&byte, 1), want) << "code " << code;
  }
  EXPECT_EQ(PortDigitsToDialText(nullptr, 3), "");
}

}  // namespace
