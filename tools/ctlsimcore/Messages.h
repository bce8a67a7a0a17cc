#pragma once
// The simulator's side of the protocol: packets to and from Message values
// through coder buffers kept from packet to packet, texts for the values it
// builds, the one-line value notation of a packet, and the named built-in
// messages a script can send.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "Lib/ASN1/ucf/codersmlbuf.h"
#include "protocol/MessageModule.h"
#include "protocol/OwnedValue.h"

namespace ctlsim {

using Bytes = std::vector<uint8_t>;

// A decoder and an encoder whose buffers live as long as the coder, so that
// a packet costs no buffer of its own. Not shared between threads.
// A received message, its parts its own.
using InMessage = OwnedValue<Message, Message_Free>;

class Coder {
 public:
  Coder();
  Coder(const Coder&) = delete;
  Coder& operator=(const Coder&) = delete;

  // Decodes the packet into *message, which is released first; false when
  // it does not decode (the message is released then too).
  bool Decode(const uint8_t* data, size_t size, InMessage& message);
  // Encodes the message, whose parts stay the caller's; empty when it does
  // not encode. The bytes hold until the next Encode.
  std::span<const uint8_t> Encode(Message* message);
  // The identifier {1 1 1 1 1 1 1 1} every message carries, owned here and
  // shared by the messages built with it.
  ObjectIdentifier ProtocolId() const { return *protocolId_; }

 private:
  SmlBufOwner in_;
  SmlBufOwner out_;
  OwnedValue<ObjectIdentifier, ObjectIdentifier_Free> protocolId_;
};

// A message built here: its protocol identifier is the coder's, lent, and
// what else it holds is its own.
using OutMessage = OwnedValue<Message, Message_Free, &Message::protocolIdentifier>;

// A coder text ("T" + text) from the coder's heap, for a value that frees
// its parts.
Charstring NewText(const std::string& text);

// The packet's body in value notation on one line (blanks and line breaks
// folded into single blanks), as the program's trace prints it; "ERR <code>"
// for a packet that does not decode. The seq is left out.
std::string Describe(const uint8_t* data, size_t size);
inline std::string Describe(const Bytes& packet) { return Describe(packet.data(), packet.size()); }

// The built-in message of that name with that seq, encoded; false for a name
// that is not a built-in. A version response carries the revision given.
// BuiltinNames lists them for the usage text.
bool BuiltinMessage(const std::string& name, int32_t seq, Bytes* packet, int32_t revision = 1);
std::string BuiltinNames();

// The version response with that seq and revision, encoded.
Bytes VersionResponse(int32_t seq, int32_t revision = 1);

// "0A1B..." upper case, no blanks; ParseHex accepts blanks between digits and
// refuses anything else.
std::string ToHex(const uint8_t* data, size_t size);
inline std::string ToHex(const Bytes& bytes) { return ToHex(bytes.data(), bytes.size()); }
bool ParseHex(const std::string& text, Bytes* bytes);

}  // namespace ctlsim
