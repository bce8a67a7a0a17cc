/*
 * Reads little-endian fields out of a received payload under a bounds check, and builds outgoing
 * messages byte by byte in the same order. The three readers share one range test and leave the
 * caller's value alone when it fails. The Add methods return the message itself, so calls chained
 * in wire order lay out its fields; SendPortMessage then passes the finished bytes on and logs
 * them.
 */
#include "plugins/q584/Uq584packet.h"

#include <string>

#include "plugins/q584/Uq584log.h"

namespace {

// Subtracts size from length instead of adding it to offset, so a large offset cannot overflow.
// With length 3 and size 2, offset 1 passes and offset 2 fails.
bool Holds(const uint8_t* bytes, int32_t length, int32_t offset, int32_t size) {
  return bytes != nullptr && offset >= 0 && length >= size && offset <= length - size;
}

}  // namespace

bool PortReadByte(const uint8_t* bytes, int32_t length, int32_t offset, uint8_t& value) {
  if (!Holds(bytes, length, offset, 1)) return false;
  value = bytes[offset];
  return true;
}

bool PortReadWord(const uint8_t* bytes, int32_t length, int32_t offset, uint16_t& value) {
  if (!Holds(bytes, length, offset, 2)) return false;
  value = static_cast<uint16_t>(bytes[offset] | (bytes[offset + 1] << 8));
  return true;
}

bool PortReadDWord(const uint8_t* bytes, int32_t length, int32_t offset, uint32_t& value) {
  if (!Holds(bytes, length, offset, 4)) return false;
  value = static_cast<uint32_t>(bytes[offset]) | (static_cast<uint32_t>(bytes[offset + 1]) << 8) |
          (static_cast<uint32_t>(bytes[offset + 2]) << 16) |
          (static_cast<uint32_t>(bytes[offset + 3]) << 24);
  return true;
}

TPortMessage& TPortMessage::AddByte(uint8_t value) {
  bytes_.push_back(value);
  return *this;
}

TPortMessage& TPortMessage::AddWord(uint16_t value) {
  bytes_.push_back(static_cast<uint8_t>(value));
  bytes_.push_back(static_cast<uint8_t>(value >> 8));
  return *this;
}

TPortMessage& TPortMessage::AddDWord(uint32_t value) {
  // Lowest byte first: 0x01020304 is appended as 04 03 02 01.
  for (int shift = 0; shift < 32; shift += 8) bytes_.push_back(static_cast<uint8_t>(value >> shift));
  return *this;
}

TPortMessage& TPortMessage::AddBytes(const uint8_t* bytes, int32_t count) {
  if (bytes != nullptr && count > 0) bytes_.insert(bytes_.end(), bytes, bytes + count);
  return *this;
}

uint8_t TPortMessage::At(int32_t index) const {
  return index >= 0 && index < Size() ? bytes_[static_cast<size_t>(index)] : 0;
}

void SendPortMessage(const TQ584SendProc& sendToAll, const TQ584Log& log, const TPortMessage& message,
                     const std::string& fields, int32_t level) {
  if (sendToAll) sendToAll(message.Data(), message.Size());
  log.LogSent(level, message.Code(), fields);
}
