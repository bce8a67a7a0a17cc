/*
 * Keeps the names of command and message codes in two 256-entry tables of owned elements, and
 * turns port bytes into text. Filling a table empties it first and then registers its rows one by
 * one, so a refill leaks nothing. A count of live unit objects fills both tables with the first
 * object and frees them with the last. Lookups take no lock, and a name pointer they return is
 * good only until its element is replaced or destroyed.
 */
#include "plugins/q584/Ouprot84.h"

#include "platform/Strings.h"

TControlTableElement* PortCommandsTable[256] = {};
TControlTableElement* PortMessagesTable[256] = {};

namespace {

// Zero before any constructor runs, so unit objects of other source files may be constructed ahead
// of this one's.
int unitStartups = 0;

void Register(TControlTableElement* (&table)[256], int code, const std::string& name) {
  if (code < 0 || code > 255) return;
  // Deleting null does nothing, so a first registration and a repeated code take the same path.
  delete table[code];
  table[code] = new TControlTableElement{name};
}

void DestroyTable(TControlTableElement* (&table)[256]) {
  for (TControlTableElement*& element : table) {
    delete element;
    element = nullptr;
  }
}

const std::string* NameIn(TControlTableElement* const (&table)[256], uint8_t code) {
  const TControlTableElement* element = table[code];
  return element != nullptr ? &element->Name : nullptr;
}

}  // namespace

void RgstrCMDTblElement(int code, const std::string& name, const std::string& /*data*/) {
  Register(PortCommandsTable, code, name);
}

void RgstrMSGTblElement(int code, const std::string& name, const std::string& /*data*/) {
  Register(PortMessagesTable, code, name);
}

void CreateCMDControlTable() {
  DestroyTable(PortCommandsTable);
  for (const TPortCommandRow& row : kPortCommandRows) RgstrCMDTblElement(row.Code, row.Name, "");
}

void CreateMSGControlTable() {
  DestroyTable(PortMessagesTable);
#define Q584_REGISTER(code, name) RgstrMSGTblElement(code, #name, "");
  Q584_PORT_MESSAGES(Q584_REGISTER)
#undef Q584_REGISTER
}

void DestroyCMDControlTable() { DestroyTable(PortCommandsTable); }
void DestroyMSGControlTable() { DestroyTable(PortMessagesTable); }

const std::string* PortCommandName(uint8_t code) { return NameIn(PortCommandsTable, code); }
const std::string* PortMessageName(uint8_t code) { return NameIn(PortMessagesTable, code); }

std::string BytesToHexText(const uint8_t* bytes, int32_t count) {
  return count > 0 ? BytesToHex(bytes, static_cast<size_t>(count), " ") : std::string();
}

std::string PortDigitsToDialText(const uint8_t* codes, int32_t count) {
  std::string text;
  if (codes == nullptr) return text;
  for (int32_t i = 0; i < count; ++i) {
    // Bytes from 128 up turn negative and match no case: 0xFF becomes -1 and adds nothing.
    const int code = static_cast<int8_t>(codes[i]);
    if (code >= 0 && code <= 9) {
      text += static_cast<char>('0' + code);
    } else if (code >= 17 && code <= 25) {
      // Code 17 gives '0' + 17 - 16, which is '1', and code 25 gives '9'.
      text += static_cast<char>('0' + code - 16);
    } else {
      switch (code) {
        case 16: text += 'D'; break;
        case 26: text += '0'; break;
        case 27: text += '*'; break;
        case 28: text += '#'; break;
        case 29: text += 'A'; break;
        case 30: text += 'B'; break;
        case 31: text += 'C'; break;
        case 32: text += 'F'; break;
        default: break;  // not a dial character
      }
    }
  }
  return text;
}

TOuprot84Unit::TOuprot84Unit() {
  if (unitStartups++ == 0) {
    CreateMSGControlTable();
    CreateCMDControlTable();
  }
}

TOuprot84Unit::~TOuprot84Unit() {
  if (--unitStartups == 0) {
    DestroyCMDControlTable();
    DestroyMSGControlTable();
  }
}
