// What the message trace logs, for a fixed set of messages
// (trace_messages.txt): every trace is the header and the printer's text as
// the trace read it back from its emptied file, line by line; its length and
// digest are the ones recorded in trace_digests.txt from the trace as it was
// before it was made cheaper; and the trace file holds the last message
// printed, alone. MUVA_WRITE_TRACE_DIGESTS=1 writes the digests afresh.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "Lib/ASN1/ucf/coderprint.h"
#include "tests/common/TempFolder.h"
#include "tests/sendpath/SendPathProbe.h"

namespace {

const std::string kMessages = std::string(MUVA_SOURCE_DIR) + "/tests/sendpath/trace_messages.txt";
const std::string kDigests = std::string(MUVA_SOURCE_DIR) + "/tests/sendpath/trace_digests.txt";

std::vector<std::vector<uint8_t>> Messages() {
  std::vector<std::vector<uint8_t>> packets;
  std::ifstream in(kMessages);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') packets.push_back(FromHex(line));
  return packets;
}

std::string ReadAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The trace text as printing into a file and reading it back makes it.
std::string PrintedAndReadBack(bool incoming, int32_t controller, const Message& message) {
  std::string text = std::string(incoming ? "<==" : "==>") + "{" + std::to_string(controller) + "}\n";
  FILE* file = std::tmpfile();
  if (file == nullptr) return "no temporary file";
  ASN1PrintValue(file, &yASN1_Message, &message);
  std::fflush(file);
  std::rewind(file);
  char chunk[1024];
  while (std::fgets(chunk, sizeof chunk, file) != nullptr) text += chunk;
  std::fclose(file);
  if (text.back() == '\n') text.pop_back();
  return text;
}

uint64_t Digest(const std::string& text) {
  uint64_t h = 14695981039346656037ull;  // FNV-1a
  for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
  return h;
}

std::string DigestLine(size_t index, const std::string& text) {
  char line[64];
  std::snprintf(line, sizeof line, "%zu %zu %016llx", index, text.size(), static_cast<unsigned long long>(Digest(text)));
  return line;
}

class TraceOutput : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(probe_.ChooseTraceFileIn(folder_.Path() + "/").empty()); }
  void TearDown() override { probe_.CloseTraceFile(); }
  std::string TraceFile() const { return folder_.Path() + "/TMP99.$$$"; }
  // The line the trace logged last.
  static std::string LastTrace() {
    const std::vector<std::string> log = TRoutSendPathProbe::Log();
    return log.empty() ? std::string() : log.back();
  }

  TTempFolder folder_{"muva-trace-output"};
  TRoutSendPathProbe probe_;
};

TEST_F(TraceOutput, EveryMessageOfTheSetIsLoggedAsBefore) {
  const std::vector<std::vector<uint8_t>> packets = Messages();
  ASSERT_GT(packets.size(), 300u);
  std::vector<std::string> digests;
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(probe_.DecodeIntoRouter(packets[i]), 0) << "message " << i;
    // Both directions, and controller numbers of one digit and of two.
    const bool incoming = i % 2 == 0;
    const int32_t controller = i % 5 == 4 ? 12 : static_cast<int32_t>(1 + i % 4);
    probe_.Trace(incoming, controller);
    const std::string trace = LastTrace();
    ASSERT_EQ(trace, PrintedAndReadBack(incoming, controller, probe_.RouterMessage())) << "message " << i;
    // The file holds the printer's text of this message only.
    const size_t header = trace.find('\n') + 1;
    ASSERT_EQ(ReadAll(TraceFile()), trace.substr(header) + "\n") << "message " << i;
    digests.push_back(DigestLine(i, trace));
  }

  if (std::getenv("MUVA_WRITE_TRACE_DIGESTS") != nullptr) {
    std::ofstream out(kDigests, std::ios::trunc);
    out << "# Length and FNV-1a digest of the trace of each message of trace_messages.txt\n";
    for (const std::string& d : digests) out << d << "\n";
    std::printf("written: %s\n", kDigests.c_str());
    return;
  }
  std::vector<std::string> recorded;
  std::ifstream in(kDigests);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') recorded.push_back(line);
  EXPECT_EQ(digests, recorded);
}

// A message the printer refuses (its value check fails) is logged as the
// header alone, and the file left empty; the next one is whole again.
TEST_F(TraceOutput, RefusedMessageLeavesTheHeaderAndAnEmptyFile) {
  const std::vector<std::vector<uint8_t>> packets = Messages();
  ASSERT_FALSE(packets.empty());
  ASSERT_EQ(probe_.DecodeIntoRouter(packets[1]), 0);
  probe_.Trace(true, 1);
  ASSERT_EQ(probe_.DecodeIntoRouter(packets[0]), 0);
  // An identifier of one arc fails the check.
  Message& m = probe_.RouterMessage();
  ObjectIdentifier_Free(&m.protocolIdentifier);
  m.protocolIdentifier = ObjectIdentifier_Make(1);
  probe_.Trace(false, 3);
  EXPECT_EQ(LastTrace(), "==>{3}");
  EXPECT_EQ(ReadAll(TraceFile()), "");

  ASSERT_EQ(probe_.DecodeIntoRouter(packets[2]), 0);
  probe_.Trace(true, 2);
  const std::string trace = LastTrace();
  EXPECT_EQ(trace, PrintedAndReadBack(true, 2, probe_.RouterMessage()));
  EXPECT_EQ(ReadAll(TraceFile()), trace.substr(trace.find('\n') + 1) + "\n");
}

// The file stays open from trace to trace; one taken away while the router
// runs is made afresh by the next trace, holding that message.
TEST_F(TraceOutput, RemovedFileIsMadeAfreshByTheNextTrace) {
  const std::vector<std::vector<uint8_t>> packets = Messages();
  ASSERT_GE(packets.size(), 2u);
  ASSERT_EQ(probe_.DecodeIntoRouter(packets[1]), 0);
  probe_.Trace(true, 1);
  ASSERT_TRUE(std::filesystem::remove(TraceFile()));
  ASSERT_EQ(probe_.DecodeIntoRouter(packets[0]), 0);
  probe_.Trace(true, 1);
  const std::string trace = LastTrace();
  EXPECT_EQ(ReadAll(TraceFile()), trace.substr(trace.find('\n') + 1) + "\n");
}

}  // namespace
