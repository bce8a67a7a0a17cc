/*
 * Moves node descriptors between the table in memory and its file, and decodes what those
 * descriptors and the type mask hold. Loading goes through a separate array of descriptors, so the
 * table takes new ones only after the whole read has ended without a read error. Saving builds the
 * full content in memory, puts it in place by a rename and then tells the clients the outcome.
 * Numbers in the file are little-endian and are put together byte by byte, so the host's byte
 * order does not matter.
 */
#include "plugins/q584/Uq584nodes.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/FileUtils.h"
#include "platform/LastError.h"
#include "plugins/q584/Ouprot84.h"
#include "plugins/q584/Uq584log.h"
#include "router/model/Uroutingrecords.h"

namespace {

constexpr const char* FilePrefix = "#Q584 SYSTEM# Node table file ";

uint32_t LittleDWord(const uint8_t* bytes) {
  // Each byte is widened before the shift: as a plain int, a top byte of 0x80 or more shifted by
  // 24 would reach the sign bit.
  return static_cast<uint32_t>(bytes[0]) | (static_cast<uint32_t>(bytes[1]) << 8) |
         (static_cast<uint32_t>(bytes[2]) << 16) | (static_cast<uint32_t>(bytes[3]) << 24);
}

void PutLittleDWord(std::vector<uint8_t>& out, uint32_t value) {
  for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<uint8_t>(value >> shift));
}

// 0 when all count bytes went out, else the error.
uint32_t WriteFull(int fd, const uint8_t* bytes, size_t count) {
  size_t done = 0;
  // One write may take only part of the bytes, so the loop goes on from what is done; an
  // interrupted call is simply repeated.
  while (done < count) {
    const ssize_t n = write(fd, bytes + done, count - done);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ErrnoToWinError(errno);
    }
    if (n == 0) return ERROR_NOT_ENOUGH_MEMORY;  // a short write that makes no progress
    done += static_cast<size_t>(n);
  }
  return ERROR_SUCCESS;
}

// The run-time fields of an entry; its node id and descriptor stay.
void ResetRunTime(tNodeTableElement& node) {
  node.TermId = -1;
  node.TermTable = TNodeTermTable::None;
  // The contexts the node was in or waited for are gone with the table.
  node.ContextId = 0;
  node.ConnectionKind = ckNone;
  node.WaitList.clear();
  node.State = nsOutOfService;
  std::memset(node.CallingNumber, 0, sizeof node.CallingNumber);
  std::memset(node.CalledNumber, 0, sizeof node.CalledNumber);
  node.CallingNumberWord = 0;
  node.CalledNumberWord = 0;
  node.StatusCode = NodeStatusNotReady;
  node.Flags = 0;
  node.CallerNumberType.reset();
  node.CalledNumberType.reset();
  node.FaxFileName.clear();
  node.FaxMode = TFaxMode::Off;
  node.FaxPage = 0;
  node.LockMode = TLockMode::TakesIncomingCalls;
}

using TDescriptors = std::vector<std::unique_ptr<tNodeDescriptor>>;

// Reads the file's records into descriptors (one slot per node). False when
// the file is there but cannot be opened or read; a missing file is created
// empty and reads as no records.
bool ReadNodeFile(const std::string& path, TDescriptors& descriptors, const TQ584Log& log) {
  TFileKind kind = fkMissing;
  const int fd = OpenRegularFile(path, &kind);
  if (fd < 0 && kind != fkMissing && kind != fkRegular) {
    log.Log(0, FilePrefix + ("'" + path + "' is ") + FileKindText(kind) +
                   ", not a regular file; the node table stays as it was");
    return false;
  }
  // errno must still be the one left by the failed open, so no call that could change it may come
  // before this test.
  if (fd < 0 && errno == ENOENT) {
    const int created = OpenOwnFile(path, O_WRONLY | O_APPEND);
    if (created >= 0) {
      close(created);
    } else if (errno != EEXIST) {
      log.Log(0, FilePrefix + ("'" + path + "' cannot be created: ") + ErrorCodeText(ErrnoToWinError(errno)));
    }
    // True even when the creation failed: without a file no node is configured, and LoadNodes then
    // empties the table.
    return true;
  }
  FILE* file = fd >= 0 ? fdopen(fd, "rb") : nullptr;
  if (file == nullptr) {
    // errno is read for the log before close, which could overwrite it. Once fdopen succeeds, the
    // stream owns fd and fclose ends both.
    log.Log(0, FilePrefix + ("'" + path + "' cannot be opened: ") + ErrorCodeText(ErrnoToWinError(errno)) +
                   "; the node table stays as it was");
    if (fd >= 0) close(fd);
    return false;
  }
  bool readable = true;
  uint8_t record[NodeFileRecordSize];
  long long position = 0;
  long long skipped = 0;
  std::string firstSkipped;
  // The continue statements below also pass through the increment, so position stays at the start
  // of the current record for the log lines.
  for (;; position += NodeFileRecordSize) {
    auto where = [&] { return "'" + path + "' at byte " + std::to_string(position); };
    // 4 bytes are a length to check, 0 a clean end, 1 to 3 a cut record. A record cut after its
    // length also falls through to the checks below, with got still 4.
    const size_t got = fread(record, 1, 4, file);
    if (got == 4) {
      const uint32_t length = LittleDWord(record);
      if (length != static_cast<uint32_t>(NodeFileRecordSize)) {
        log.Log(0, FilePrefix + where() + ": record length " + std::to_string(length) +
                       " is not 76, reading stopped");
        break;
      }
      if (fread(record + 4, 1, NodeFileRecordSize - 4, file) == NodeFileRecordSize - 4) {
        // Read as signed, so FF FF FF FF becomes -1 and is rejected along with 512 and above.
        const int32_t node = static_cast<int32_t>(LittleDWord(record + 4));
        if (node < 0 || node >= NodeTableSize) {
          // Only the first skipped record is remembered; one summary line after the loop covers
          // them all, however many there are.
          if (skipped++ == 0) {
            firstSkipped = "node " + std::to_string(node) + " at byte " + std::to_string(position);
          }
          continue;
        }
        auto descriptor = std::make_unique<tNodeDescriptor>();
        std::memcpy(descriptor->Bytes, record + 8, NodeDescriptorSize);
        descriptors[static_cast<size_t>(node)] = std::move(descriptor);
        continue;
      }
    }
    // A read error discards everything read so far, whereas a cut record or a wrong length keeps
    // the records before it.
    if (ferror(file)) {
      log.Log(0, FilePrefix + where() + ": cannot be read: " + ErrorCodeText(ErrnoToWinError(errno)) +
                     "; the node table stays as it was");
      readable = false;
    } else if (got != 0) {
      log.Log(0, FilePrefix + where() + ": incomplete record, reading stopped");
    }
    break;
  }
  fclose(file);
  if (readable && skipped > 0) {
    log.Log(0, FilePrefix + ("'" + path + "': ") + std::to_string(skipped) +
                   " record(s) for nodes outside 0-511 skipped, the first for " + firstSkipped);
  }
  return readable;
}

}  // namespace

uint8_t tNodeDescriptor::Byte(int32_t offset) const {
  return offset >= 0 && offset < NodeDescriptorSize ? Bytes[offset] : 0;
}

uint16_t tNodeDescriptor::Word(int32_t offset) const {
  // The high byte goes through the range check in Byte as well, so Word(67) is byte 67 with a zero
  // above it. Bytes 72 10 give 0x1072.
  return static_cast<uint16_t>(Byte(offset) | (Byte(offset + 1) << 8));
}

uint32_t tNodeDescriptor::DWord(int32_t offset) const {
  return static_cast<uint32_t>(Word(offset)) | (static_cast<uint32_t>(Word(offset + 2)) << 16);
}

void ClearNodeTypeMask(TNodeTypeMask& mask) { mask.fill(0); }

void SetNodeTypeBit(TNodeTypeMask& mask, uint32_t code) {
  // Code 0x1072 (4210) is bit 2 of byte 526. The limit keeps the index within the mask's 8192
  // bytes.
  if (code <= 0xFFFF) mask[code / 8] |= static_cast<uint8_t>(1u << (code & 7));
}

bool IsNodeTypeBitSet(const TNodeTypeMask& mask, uint32_t code) {
  return code <= 0xFFFF && (mask[code / 8] & (1u << (code & 7))) != 0;
}

bool IsPermanentNodeType(uint32_t code) {
  // 0xB016 and 0xB026 have 6 in their low three bits, so the first test misses them and they are
  // named here. 0xE031 passes by its low bits, 0xE075 (5) does not.
  return (code & 7) == 1 || code == NodeTypeRtpB001 || code == NodeTypeRtpB016 ||
         code == NodeTypeRtpB026;
}

bool IsIPSignallingNodeType(uint32_t code) {
  return code == NodeTypeIpSignalling || code == NodeTypeIpSignallingDtmf;
}

void SetNumberOption(std::unique_ptr<tNumberTypeInfo>& record, uint8_t code) {
  if (!record) record = std::make_unique<tNumberTypeInfo>();  // kind none, all zero
  tNumberTypeInfo& r = *record;
  if (r.Kind != numberKindNone && r.Kind != numberKindIsdn) {
    // For example, 0x49 gives plan 1, routing 1 and nature 4.
    r.Ss7Plan = code & 7;
    r.Ss7Routing = (code >> 3) & 1;
    r.Ss7Nature = code >> 4;
  } else {
    // Keeps the top bit and the low two. A record created just above has kind none and so always
    // comes here.
    r.Screening = code & 0x83;
  }
}

std::string NodeTableFilePath() { return ExecutableDir() + NodeTableFileName; }

void LoadNodes(TNodeTable& table, const std::string& path, const TQ584Log& log) {
  // Read aside first: a file that cannot be read must not empty the table.
  TDescriptors descriptors(NodeTableSize);
  const bool read = ReadNodeFile(path, descriptors, log);
  for (int32_t n = 0; n < NodeTableSize; ++n) {
    tNodeTableElement& node = table[static_cast<size_t>(n)];
    ResetRunTime(node);
    // After a failed read the entry has lost its run-time state but keeps its node id and
    // descriptor.
    if (!read) continue;
    node.Descriptor = std::move(descriptors[static_cast<size_t>(n)]);
    // Keeps the two fields in step: the id is the index exactly when there is a descriptor.
    node.NodeId = node.Descriptor != nullptr ? n : -1;
  }
}

uint32_t WriteNodeTableFile(const TNodeTable& table, const std::string& path) {
  std::vector<uint8_t> content;
  for (int32_t node = 0; node < NodeTableSize; ++node) {
    const tNodeTableElement& entry = table[static_cast<size_t>(node)];
    if (entry.NodeId < 0 || !entry.Descriptor) continue;
    PutLittleDWord(content, NodeFileRecordSize);
    PutLittleDWord(content, static_cast<uint32_t>(node));
    content.insert(content.end(), entry.Descriptor->Bytes, entry.Descriptor->Bytes + NodeDescriptorSize);
  }

  // The new file replaces the old one only once it is complete on disk.
  const std::string temporary = path + ".tmp";
  uint32_t error = ERROR_SUCCESS;
  // Truncating drops whatever an earlier, interrupted save left under this name.
  const int fd = OpenOwnFile(temporary, O_WRONLY | O_TRUNC);
  if (fd < 0) {
    error = ErrnoToWinError(errno);
  } else {
    error = WriteFull(fd, content.data(), content.size());
    // The data must reach the disk before the rename; otherwise a crash could leave the final name
    // on a file with missing content.
    if (error == ERROR_SUCCESS && fsync(fd) != 0) error = ErrnoToWinError(errno);
    // Closes in every case, but an earlier error is kept as the one to report.
    if (close(fd) != 0 && error == ERROR_SUCCESS) error = ErrnoToWinError(errno);
    if (error == ERROR_SUCCESS && rename(temporary.c_str(), path.c_str()) != 0) {
      error = ErrnoToWinError(errno);
    }
    if (error != ERROR_SUCCESS) unlink(temporary.c_str());
  }
  // Set last, after unlink, from the error saved when the step failed.
  if (error != ERROR_SUCCESS) SetLastError(error);
  return error;
}

bool SaveNodes(const TNodeTable& table, const std::string& path, const TQ584Log& log,
               const TQ584SendProc& sendToAll) {
  const uint32_t error = WriteNodeTableFile(table, path);
  if (error != ERROR_SUCCESS) {
    log.Log(0, FilePrefix + ("'" + path + "' not written: ") + ErrorCodeText(error));
  }
  TPortMessage answer(error == ERROR_SUCCESS ? msNodesCfgFixed : msHardError);
  answer.AddByte(error == ERROR_SUCCESS ? 0 : 4);
  // The logged parameter is the byte just added: 0 when written, 4 when not.
  SendPortMessage(sendToAll, log, answer, " <Param=" + std::to_string(answer.At(1)) + ">");
  return error == ERROR_SUCCESS;
}
