#pragma once
// The simulator's side of the protocol: packets to and from Message values,
// and the named built-in messages a script can send.
#include <cstdint>
#include <string>
#include <vector>

using Bytes = std::vector<uint8_t>;

// Alternatives of the controller-management commands the simulator answers.
constexpr int32_t AcpCommandStateFirst = 1;  // state1_first
constexpr int32_t AcpCommandStateNext = 2;   // state1_next

// True when the packet decodes as a Message; *seq gets its seq and
// *isVersionCommand tells whether it is the controller-management command
// version; *acpCommand, when given, the alternative of a controller-management
// command, -1 for any other message.
bool InspectPacket(const Bytes& packet, int32_t* seq, bool* isVersionCommand, int32_t* acpCommand = nullptr);

// The version response carrying seq, encoded.
Bytes VersionResponse(int32_t seq);

// The built-in message of that name with that seq, encoded; false for a name
// that is not a built-in. BuiltinNames lists them for the usage text.
bool BuiltinMessage(const std::string& name, int32_t seq, Bytes* packet);
std::string BuiltinNames();

// "0A1B..." upper case, no blanks; ParseHex accepts blanks between digits and
// refuses anything else.
std::string ToHex(const Bytes& bytes);
bool ParseHex(const std::string& text, Bytes* bytes);
