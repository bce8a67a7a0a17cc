// Node table entries, node types and the node table file.
#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <set>

#include "tests/common/DescriptorLimit.h"
#include "tests/common/Q584Capture.h"
#include "plugins/q584/Uq584nodes.h"
#include "router/model/Uroutingrecords.h"
#include "tests/common/OddFiles.h"
#include "tests/common/TempFolder.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Writes the least significant byte first, so 76 becomes 4C 00 00 00.
void PutDWord(Bytes& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// A descriptor whose bytes all depend on seed, so that records can be told apart.
tNodeDescriptor Descriptor(uint8_t seed) {
  tNodeDescriptor d;
  // The sum is cut to eight bits, so larger seeds wrap round past 255 towards the end of the
  // descriptor.
  for (int i = 0; i < NodeDescriptorSize; ++i) d.Bytes[i] = static_cast<uint8_t>(seed + i * 3);
  return d;
}

// A record is its length, the node number and the descriptor. The length counts the whole record
// including itself: 4 + 4 + 68 = 76. Passing another length changes only that field, not the bytes
// that follow, which is how the faulty files are made.
Bytes Record(uint32_t node, uint8_t seed, uint32_t length = 76) {
  Bytes out;
  PutDWord(out, length);
  PutDWord(out, node);
  const tNodeDescriptor d = Descriptor(seed);
  out.insert(out.end(), d.Bytes, d.Bytes + NodeDescriptorSize);
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Works on its own copy. The count must not exceed the size, because resize would then pad with
// zeros instead of cutting.
Bytes Prefix(Bytes bytes, size_t count) {
  bytes.resize(count);
  return bytes;
}

// The stream is closed when the function returns, so the bytes are in the file before a test loads
// it.
void WriteFile(const std::string& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// A file that cannot be opened gives no bytes, just like an empty one; a test that must tell the
// two apart uses stat.
Bytes ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Besides collecting the numbers it checks the table's rule: an entry has a node number exactly
// when it has a descriptor, and the number equals its index. Calling it on a half-filled table
// therefore fails the test.
std::set<int> Configured(const TNodeTable& table) {
  std::set<int> nodes;
  for (int i = 0; i < NodeTableSize; ++i) {
    const tNodeTableElement& e = table[static_cast<size_t>(i)];
    EXPECT_EQ(e.NodeId >= 0, e.Descriptor != nullptr) << "node " << i;
    if (e.NodeId >= 0) {
      EXPECT_EQ(e.NodeId, i);
      nodes.insert(i);
    }
  }
  return nodes;
}

// An entry without a descriptor gives false instead of being dereferenced.
bool HasDescriptor(const TNodeTable& table, int node, uint8_t seed) {
  const auto& d = table[static_cast<size_t>(node)].Descriptor;
  return d && std::memcmp(d->Bytes, Descriptor(seed).Bytes, NodeDescriptorSize) == 0;
}

class NodeFile : public ::testing::Test {
 protected:
  // Members are initialised in the order they are declared, so folder_ must stay ahead of path_,
  // which is built from it.
  TTempFolder folder_{"q584nodes"};
  std::string path_ = folder_.Path() + "/Q584Nodes.hex";
  TQ584Capture c_;
  std::unique_ptr<TNodeTable> table_ = std::make_unique<TNodeTable>();
};

TEST_F(NodeFile, MissingFileIsCreatedEmptyAndGivesAnEmptyTable) {
  (*table_)[4].NodeId = 4;
  (*table_)[4].Descriptor = std::make_unique<tNodeDescriptor>();
  // Node 4 was put in the table beforehand, so an empty result shows that loading clears old
  // entries and does not merely add new ones.
  LoadNodes(*table_, path_, c_.log);
  EXPECT_TRUE(Configured(*table_).empty());
  struct stat st {};
  // The file must exist with length 0, and creating it is not worth a log line.
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  EXPECT_TRUE(c_.lines.empty());
}

TEST_F(NodeFile, SaveWritesConfiguredNodesInNodeOrderAndLoadReadsThemBack) {
  auto place = [&](int node, uint8_t seed) {
    (*table_)[static_cast<size_t>(node)].NodeId = node;
    (*table_)[static_cast<size_t>(node)].Descriptor = std::make_unique<tNodeDescriptor>(Descriptor(seed));
  };
  // Placed in the order 511, 3, 1, so that the order 1, 3, 511 in the file can only come from the
  // table index.
  place(511, 0x50);
  place(3, 0x30);
  place(1, 0x10);
  (*table_)[5].NodeId = 5;  // without descriptor: not configured, not written
  (*table_)[6].Descriptor = std::make_unique<tNodeDescriptor>(Descriptor(0x60));  // without id

  ASSERT_TRUE(SaveNodes(*table_, path_, c_.log, c_.send));
  EXPECT_EQ(ReadFile(path_), Cat({Record(1, 0x10), Record(3, 0x30), Record(511, 0x50)}));
  // A successful save is answered with message 94, msNodesCfgFixed, and a zero parameter byte; the
  // log line shows the same.
  EXPECT_EQ(c_.sent, (std::vector<Bytes>{{94, 0}}));
  EXPECT_EQ(c_.lines, (std::vector<std::string>{"#Q584 SYSTEM# >> msNodesCfgFixed <Param=0>"}));

  // A fresh table, so everything found in it must come from the file.
  auto loaded = std::make_unique<TNodeTable>();
  LoadNodes(*loaded, path_, c_.log);
  EXPECT_EQ(Configured(*loaded), (std::set<int>{1, 3, 511}));
  EXPECT_TRUE(HasDescriptor(*loaded, 1, 0x10));
  EXPECT_TRUE(HasDescriptor(*loaded, 3, 0x30));
  EXPECT_TRUE(HasDescriptor(*loaded, 511, 0x50));

  // Saving an empty table leaves an empty file.
  ASSERT_TRUE(SaveNodes(TNodeTable{}, path_, c_.log, c_.send));
  EXPECT_TRUE(ReadFile(path_).empty());
}

TEST_F(NodeFile, FaultyFilesLoadWhatPrecedesTheFaultAndLogIt) {
  struct Case {
    const char* what;
    Bytes file;
    std::set<int> nodes;
    bool logged;
  };
  // A bad node number costs one record, because its length still tells where the next one starts.
  // A bad length loses that boundary and ends the load: with length 100 on node 3, the sound
  // record of node 4 behind it is not read either. Valid numbers are 0 to 511; 0xFFFFFFFF reads as
  // -1.
  const Case cases[] = {
      {"a later record replaces an earlier one", Cat({Record(7, 1), Record(7, 2)}), {7}, false},
      {"node 600 is skipped, reading goes on", Cat({Record(600, 1), Record(8, 2)}), {8}, true},
      {"node -1 is skipped", Cat({Record(0xFFFFFFFF, 1), Record(0, 2)}), {0}, true},
      {"node 512 is skipped", Cat({Record(512, 1)}), {}, true},
      {"length 100 ends the load", Cat({Record(2, 1), Record(3, 2, 100), Record(4, 3)}), {2}, true},
      {"length 0 ends the load", Cat({Record(2, 1), Bytes(8, 0)}), {2}, true},
      {"an incomplete record ends the load", Cat({Record(2, 1), Prefix(Record(3, 2), 40)}), {2}, true},
      {"a cut length field ends the load", Cat({Record(2, 1), Bytes{76, 0}}), {2}, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    c_.lines.clear();
    WriteFile(path_, k.file);
    // The same table serves all cases, so nodes left over from the case before would show up in
    // the comparison.
    LoadNodes(*table_, path_, c_.log);
    EXPECT_EQ(Configured(*table_), k.nodes);
    EXPECT_EQ(!c_.lines.empty(), k.logged);
  }
  // The set of nodes cannot show which of the two records for node 7 won; the descriptor can, and
  // it must be the later one, seed 2.
  WriteFile(path_, Cat({Record(7, 1), Record(7, 2)}));
  LoadNodes(*table_, path_, c_.log);
  EXPECT_TRUE(HasDescriptor(*table_, 7, 2));

  // Skipped records are summed up in one line.
  c_.lines.clear();
  // 600 and 70000 are both out of range, which makes two skipped records. The line names the first
  // one with its offset, here 0 because it opens the file.
  WriteFile(path_, Cat({Record(600, 1), Record(8, 2), Record(70000, 3)}));
  LoadNodes(*table_, path_, c_.log);
  ASSERT_EQ(c_.lines.size(), 1u);
  EXPECT_NE(c_.lines[0].find("2 record(s)"), std::string::npos) << c_.lines[0];
  EXPECT_NE(c_.lines[0].find("node 600 at byte 0"), std::string::npos) << c_.lines[0];
}

TEST_F(NodeFile, LoadResetsTheRunTimeFieldsOfEveryEntry) {
  WriteFile(path_, Record(9, 1));
  // Node 9 is in the file and node 10 is not: the reset must reach entries that are loaded as well
  // as those that end up empty.
  for (int node : {9, 10}) {
    tNodeTableElement& e = (*table_)[static_cast<size_t>(node)];
    e.NodeId = node;
    e.Descriptor = std::make_unique<tNodeDescriptor>(Descriptor(7));
    e.State = nsBusy;
    e.StatusCode = 0;
    e.Flags = 6;
    e.TermId = 12;
    e.ContextId = 3;
    std::strcpy(e.CallingNumber, "123");
    std::strcpy(e.CalledNumber, "456");
    e.CallingNumberWord = e.CalledNumberWord = 1;
    // This creates the number records, so the null checks after the load show that they were
    // dropped and not merely zeroed.
    SetNumberOption(e.CallerNumberType, 1);
    SetNumberOption(e.CalledNumberType, 1);
    e.FaxMode = TFaxMode::Receive;
    e.FaxFileName = "fax";
    e.FaxPage = 2;
    e.LockMode = static_cast<TLockMode>(0);
  }
  LoadNodes(*table_, path_, c_.log);
  EXPECT_EQ(Configured(*table_), (std::set<int>{9}));
  EXPECT_TRUE(HasDescriptor(*table_, 9, 1));
  for (int node : {9, 10}) {
    SCOPED_TRACE(node);
    const tNodeTableElement& e = (*table_)[static_cast<size_t>(node)];
    EXPECT_EQ(e.State, nsOutOfService);
    EXPECT_EQ(e.StatusCode, NodeStatusNotReady);
    EXPECT_EQ(e.Flags, 0u);
    EXPECT_EQ(e.TermId, -1);
    EXPECT_EQ(e.ContextId, 0);
    EXPECT_STREQ(e.CallingNumber, "");
    EXPECT_STREQ(e.CalledNumber, "");
    EXPECT_EQ(e.CallingNumberWord + e.CalledNumberWord, 0u);
    EXPECT_EQ(e.CallerNumberType, nullptr);
    EXPECT_EQ(e.CalledNumberType, nullptr);
    EXPECT_EQ(e.FaxMode, TFaxMode::Off);
    EXPECT_EQ(e.FaxFileName, "");
    EXPECT_EQ(e.FaxPage, 0);
    EXPECT_EQ(e.LockMode, TLockMode::TakesIncomingCalls);
  }
}

// Only a missing file means an empty table: a file that is there but cannot
// be read keeps the table the plug-in has (its run-time fields reset as on
// every load), and says why. Only a regular file is read: a FIFO would hold
// the router for good, a device feed it without end.
TEST_F(NodeFile, AFileThatCannotBeReadKeepsThePresentTableAndIsLogged) {
  WriteFile(path_, Record(4, 1));
  const std::string blocker = folder_.Path() + "/plain";
  WriteFile(blocker, Bytes{1});
  const std::string odd = folder_.Path() + "/odd";
  struct Case {
    const char* what;
    std::string path;
    bool atDescriptorLimit;
    std::optional<TOddFile> put;  // at path
    const char* says;
  };
  // Each case gives the path to load, what is put there first, and a piece of the expected log
  // line. Where open itself fails, only the start of the message is compared, as the reason after
  // it comes from the system.
  const Case cases[] = {
      // The parent of the path is a file: neither root nor file modes let it through.
      {"its folder is a file", blocker + "/Q584Nodes.hex", false, {}, "cannot be opened: "},
      {"a folder in its place", folder_.Path(), false, {}, "is a folder, not a regular file; the node table stays"},
      {"no descriptor left", path_, true, {}, "cannot be opened: "},
      {"a FIFO in its place", odd + "1", false, TOddFile::Fifo, "is a FIFO, not a regular file; the node table stays"},
      {"a socket in its place", odd + "2", false, TOddFile::Socket,
       "is a socket, not a regular file; the node table stays"},
      {"an endless device in its place", odd + "3", false, TOddFile::EndlessDevice,
       "is a device, not a regular file; the node table stays"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Every case starts from a good load of node 4; the two fields changed after it then show
    // whether the failed load reset them.
    LoadNodes(*table_, path_, c_.log);
    ASSERT_EQ(Configured(*table_), (std::set<int>{4}));
    (*table_)[4].State = nsBusy;
    (*table_)[4].TermId = 12;
    // Cleared after the good load, so that exactly one line can be expected from the failing one.
    c_.lines.clear();
    if (c.put) {
      ASSERT_TRUE(PutOddFile(c.path, *c.put));
    }
    if (c.atDescriptorLimit) {
      // The lowest free descriptor is the limit: the next open fails.
      TDescriptorLimit none(0);
      ASSERT_TRUE(none.Set());
      LoadNodes(*table_, c.path, c_.log);
    } else {
      // A load that waited on the FIFO or kept reading the device would not return by itself, so
      // it runs under a time limit.
      ASSERT_TRUE(EndsInTime([&] { LoadNodes(*table_, c.path, c_.log); }, c.path));
    }
    // Node 4 and its descriptor survive, while its state and TermId return to their starting
    // values.
    EXPECT_EQ(Configured(*table_), (std::set<int>{4}));
    EXPECT_TRUE(HasDescriptor(*table_, 4, 1));
    EXPECT_EQ((*table_)[4].State, nsOutOfService);
    EXPECT_EQ((*table_)[4].TermId, -1);
    ASSERT_EQ(c_.lines.size(), 1u);
    // The closing quote and the space after it make sure that the whole path is matched and not
    // just the beginning of a longer one.
    EXPECT_NE(c_.lines[0].find("'" + c.path + "' "), std::string::npos) << c_.lines[0];
    EXPECT_NE(c_.lines[0].find(c.says), std::string::npos) << c_.lines[0];
  }
}

// The old file holds node 2 and the table node 3, so the bytes on disk tell whether the failed
// save touched the file.
TEST_F(NodeFile, AFailedSaveAnswersHardErrorKeepsThePreviousFileAndIsLogged) {
  WriteFile(path_, Record(2, 1));
  (*table_)[3].NodeId = 3;
  (*table_)[3].Descriptor = std::make_unique<tNodeDescriptor>(Descriptor(4));
  // The file is written beside itself first; a folder in that place makes it fail.
  ASSERT_EQ(mkdir((path_ + ".tmp").c_str(), 0700), 0);
  EXPECT_FALSE(SaveNodes(*table_, path_, c_.log, c_.send));
  EXPECT_EQ(ReadFile(path_), Record(2, 1));
  // Message 30 is msHardError with parameter 4. It replaces the success message, and the reason is
  // logged before it.
  EXPECT_EQ(c_.sent, (std::vector<Bytes>{{30, 4}}));
  ASSERT_EQ(c_.lines.size(), 2u);
  EXPECT_NE(c_.lines[0].find("not written"), std::string::npos) << c_.lines[0];
  EXPECT_EQ(c_.lines[1], "#Q584 SYSTEM# >> msHardError <Param=4>");

  const std::string blocker = folder_.Path() + "/plain";
  WriteFile(blocker, Bytes{1});
  // WriteNodeTableFile returns 0 on success. Here a plain file stands where the folder should be,
  // so the scratch copy cannot be made, and that plain file must keep its one byte.
  EXPECT_NE(WriteNodeTableFile(*table_, blocker + "/Q584Nodes.hex"), 0u);
  EXPECT_EQ(ReadFile(blocker), Bytes{1});
}

// The file and its scratch copy are the program's own: made with their own
// mode whatever the umask, and never written through a link put at either
// name (the link's target keeps what it held).
TEST_F(NodeFile, ItsFilesHaveTheirOwnModeAndNoLinkIsWrittenThrough) {
  // With this mask a file created with mode 0644 would end up as 0600, so the expected mode has to
  // be set explicitly. The mask applies to the whole process and is put back below.
  const mode_t saved = umask(077);
  LoadNodes(*table_, path_, c_.log);  // made empty
  struct stat st {};
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  // 07777 keeps the permission bits and removes the file type, which st_mode holds as well.
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  (*table_)[3].NodeId = 3;
  (*table_)[3].Descriptor = std::make_unique<tNodeDescriptor>(Descriptor(4));
  ASSERT_TRUE(SaveNodes(*table_, path_, c_.log, c_.send));
  ASSERT_EQ(stat(path_.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
  umask(saved);

  const std::string elsewhere = folder_.Path() + "/elsewhere";
  WriteFile(elsewhere, Bytes{7});
  ASSERT_EQ(symlink(elsewhere.c_str(), (path_ + ".tmp").c_str()), 0);
  // The successful save above has already sent its message; without clearing, it would stand
  // before the hard error.
  c_.sent.clear();
  EXPECT_FALSE(SaveNodes(*table_, path_, c_.log, c_.send));
  EXPECT_EQ(c_.sent, (std::vector<Bytes>{{30, 4}}));
  EXPECT_EQ(ReadFile(elsewhere), Bytes{7});
  // The file still holds node 3 from the earlier save.
  EXPECT_EQ(ReadFile(path_), Record(3, 4));

  const std::string missing = folder_.Path() + "/fresh.hex";
  ASSERT_EQ(symlink(elsewhere.c_str(), missing.c_str()), 0);
  // stat follows the link and finds nothing, so the path looks like a missing file. Creating it
  // with a plain open would make the link's target.
  unlink(elsewhere.c_str());  // a link to nothing: the file seems missing
  LoadNodes(*table_, missing, c_.log);
  EXPECT_FALSE(std::ifstream(elsewhere).good());  // nothing made through it
}

// No code is both permanent and IP signalling, and some are neither, such as 0xB096 and 0xE075;
// one answer cannot be derived from the other.
TEST(NodeTypes, PermanentAndIpSignallingTypes) {
  struct Case {
    uint32_t code;
    bool permanent, ip;
  };
  for (const Case& k : {Case{0xB001, true, false}, Case{0xB016, true, false}, Case{0xB026, true, false},
                        Case{0xC001, true, false}, Case{0xC101, true, false}, Case{0xE031, true, false},
                        Case{0xE131, true, false}, Case{0x1072, false, false}, Case{0xE075, false, false},
                        Case{0xB096, false, false}, Case{0xC075, false, true}, Case{0xC175, false, true},
                        Case{0, false, false}}) {
    EXPECT_EQ(IsPermanentNodeType(k.code), k.permanent) << std::hex << k.code;
    EXPECT_EQ(IsIPSignallingNodeType(k.code), k.ip) << std::hex << k.code;
  }
}

TEST(NodeTypes, AllowedTypeMaskHoldsOneBitPerCode) {
  TNodeTypeMask mask;
  // Starts with every bit set, so the count of 3 below also proves that clearing reaches the whole
  // mask.
  mask.fill(0xFF);
  ClearNodeTypeMask(mask);
  for (uint32_t code : {0u, 0xB096u, 0xFFFFu}) SetNodeTypeBit(mask, code);
  SetNodeTypeBit(mask, 0x10000);  // beyond 16 bits: nothing
  int set = 0;
  // Goes through all 65536 codes, so a bit set for a neighbouring code by mistake would raise the
  // count.
  for (uint32_t code = 0; code <= 0xFFFF; ++code) set += IsNodeTypeBitSet(mask, code) ? 1 : 0;
  EXPECT_EQ(set, 3);
  EXPECT_TRUE(IsNodeTypeBitSet(mask, 0xB096));
  EXPECT_TRUE(IsNodeTypeBitSet(mask, 0));
  EXPECT_TRUE(IsNodeTypeBitSet(mask, 0xFFFF));
  // 0xFFFF is set, so cutting this code to 16 bits would wrongly answer true.
  EXPECT_FALSE(IsNodeTypeBitSet(mask, 0x1FFFF));
}

TEST(NumberOption, CodeByteGoesToTheFieldsOfTheRecordsKind) {
  // The record's seven bytes, kind first.
  auto bytes = [](const tNumberTypeInfo& r) {
    // The array takes its length from the record. Comparing it with the seven-byte tBytes compiles
    // only while the record has exactly seven bytes.
    std::array<uint8_t, sizeof r> out;
    std::memcpy(out.data(), &r, sizeof r);
    return out;
  };
  using tBytes = std::array<uint8_t, 7>;
  std::unique_ptr<tNumberTypeInfo> record;
  // The pointer is null, so the call creates the record first. Of 0xFF only the bits of 0x83 are
  // kept, and they go to the last byte.
  SetNumberOption(record, 0xFF);  // created with kind none: ISDN screening only
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(bytes(*record), (tBytes{0, 0, 0, 0, 0, 0, 0x83}));

  record->Kind = numberKindIsdn;
  SetNumberOption(record, 0x81);
  EXPECT_EQ(bytes(*record), (tBytes{2, 0, 0, 0, 0, 0, 0x81}));

  // SS7, and any other kind taken as SS7.
  const TNumberKind ss7Kinds[] = {numberKindSs7, static_cast<TNumberKind>(3)};
  for (const TNumberKind kind : ss7Kinds) {
    record = std::make_unique<tNumberTypeInfo>();
    record->Kind = kind;
    // A marker: the SS7 branch must leave the screening byte alone, so 0x55 has to come back
    // unchanged.
    record->Screening = 0x55;
    // The upper four bits give 0x0A, the next bit 1 and the lowest three 5; each goes to a byte of
    // its own.
    SetNumberOption(record, 0xAD);  // 1010 1 101
    EXPECT_EQ(bytes(*record), (tBytes{Underlying(kind), 0x0A, 1, 5, 0, 0, 0x55}));
  }
}

TEST(NodeDescriptorFields, ReadLittleEndianAndZeroPastTheEnd) {
  tNodeDescriptor d;
  d.Bytes[0] = 0x75;
  d.Bytes[1] = 0xE0;
  d.Bytes[2] = 2;
  d.Bytes[10] = 0xFF;
  d.Bytes[11] = 0xFF;
  d.Bytes[67] = 0x12;
  EXPECT_EQ(d.TypeCode(), 0xE075);
  EXPECT_EQ(d.Controller(), 2);
  EXPECT_EQ(d.SmallInt(ndoTimeslot), -1);
  // Byte 67 is the last one. The word's high byte lies past the end and counts as 0, giving 0x12.
  // The double word from 66 reads 00 12 and then two zeros, giving 0x1200.
  EXPECT_EQ(d.Word(67), 0x12);
  EXPECT_EQ(d.DWord(66), 0x1200u);
  EXPECT_EQ(d.Byte(68), 0);
  EXPECT_EQ(d.Byte(-1), 0);
}

}  // namespace
