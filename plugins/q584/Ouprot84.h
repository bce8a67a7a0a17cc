#pragma once
// The code tables of the Q584 port protocol: the name of every command and
// message code, registered at start-up before any plug-in exists and only read
// afterwards, and the text renderers shared by the plug-in's log lines.
#include <cstdint>
#include <string>

#include "plugins/q584/Uq584codes.h"

// One registered code.
class TControlTableElement {
 public:
  std::string Name;
};

// Indexed by code; null where no code is registered.
extern TControlTableElement* PortCommandsTable[256];
extern TControlTableElement* PortMessagesTable[256];

// Replace the element at code (an int outside 0-255 registers nothing) by a
// new one named name; the data text is not kept.
void RgstrCMDTblElement(int code, const std::string& name, const std::string& data);
void RgstrMSGTblElement(int code, const std::string& name, const std::string& data);
// Empty the table, then register every code of it.
void CreateCMDControlTable();
void CreateMSGControlTable();
// Free every element and leave every entry null.
void DestroyCMDControlTable();
void DestroyMSGControlTable();

// The name registered for a code, or null.
const std::string* PortCommandName(uint8_t code);
const std::string* PortMessageName(uint8_t code);

// Each byte as two upper-case hexadecimal digits, single blanks between;
// empty for no bytes (or a null pointer).
std::string BytesToHexText(const uint8_t* bytes, int32_t count);

// The dial text of digit codes, one per byte read as signed: 0-9 the digit
// itself, 17-25 the digits 1-9, 26 "0", 27 "*", 28 "#", 29-31 "A"-"C", 16 "D",
// 32 "F"; any other code is skipped.
std::string PortDigitsToDialText(const uint8_t* codes, int32_t count);

// The unit's start-up counter: the first instance fills both tables, the last
// one to go empties them. Every unit that includes this header holds one, so
// the tables are filled before any static object of such a unit runs.
class TOuprot84Unit {
 public:
  TOuprot84Unit();
  ~TOuprot84Unit();
  TOuprot84Unit(const TOuprot84Unit&) = delete;
  TOuprot84Unit& operator=(const TOuprot84Unit&) = delete;
};
static TOuprot84Unit Ouprot84UnitInstance;
