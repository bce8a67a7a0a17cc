#pragma once
// Framing of the Q584 port protocol: one command or message per transport
// payload, byte 0 the code, every multi-byte field little-endian. Commands are
// outside input: their fields are read only where the payload holds them.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class TQ584Log;

// Node numbers are 16-bit on the wire and valid up to this one.
inline constexpr int32_t Q584MaxNode = 511;
// Conference numbers are 8-bit and valid up to this one.
inline constexpr int32_t Q584MaxConference = 127;

// Hands one message to every connected client (the server's SendToAll).
using TQ584SendProc = std::function<void(const uint8_t* bytes, int32_t count)>;

// The field at offset, when the command of length bytes holds all of it;
// otherwise false and value untouched.
bool PortReadByte(const uint8_t* bytes, int32_t length, int32_t offset, uint8_t& value);
bool PortReadWord(const uint8_t* bytes, int32_t length, int32_t offset, uint16_t& value);
bool PortReadDWord(const uint8_t* bytes, int32_t length, int32_t offset, uint32_t& value);

// One command as the transport delivered it, of at least one octet: what
// the dispatcher hands a command's handler.
struct TPortCommand {
  const uint8_t* Bytes;
  int32_t Length;
  uint8_t Code() const { return Bytes[0]; }
  // The first parameter a refusal carries; 0 for a 1-byte command.
  uint8_t Param() const { return Length > 1 ? Bytes[1] : 0; }
  // A field the command does not hold reads as 0.
  uint8_t ByteAt(int32_t offset) const { return offset < Length ? Bytes[offset] : 0; }
  int32_t NodeAt(int32_t offset) const {
    uint16_t value = 0;
    PortReadWord(Bytes, Length, offset, value);
    return value;
  }
};

// A message being built: the code first, then its fields.
class TPortMessage {
 public:
  explicit TPortMessage(uint8_t code) { bytes_.push_back(code); }
  TPortMessage& AddByte(uint8_t value);
  TPortMessage& AddWord(uint16_t value);
  TPortMessage& AddDWord(uint32_t value);
  TPortMessage& AddBytes(const uint8_t* bytes, int32_t count);

  uint8_t Code() const { return bytes_[0]; }
  const uint8_t* Data() const { return bytes_.data(); }
  int32_t Size() const { return static_cast<int32_t>(bytes_.size()); }
  // The byte at index, 0 past the end.
  uint8_t At(int32_t index) const;

 private:
  std::vector<uint8_t> bytes_;
};

// Sends the message to all clients, then logs "#Q584 SYSTEM# >> " + its name +
// fields at level.
void SendPortMessage(const TQ584SendProc& sendToAll, const TQ584Log& log, const TPortMessage& message,
                     const std::string& fields, int32_t level = 3);
