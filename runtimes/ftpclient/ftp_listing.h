// Parsing of FTP listings into the holder handed back to the caller.
#pragma once
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "runtimes/include/ftp_client.h"

namespace ftplib {

struct ListedObject {
  std::string name;
  bool hasDetails = false;
  std::string permissions, owner, group, dateText, linkTarget, line;
  uint32_t links = 0;
  uint8_t type = ftpoFile;
  uint64_t size = 0;
  double dateTime = 0;
};

// One line of a Unix-style LIST answer; nothing for "total" lines, "." and
// "..", names with control characters and lines of any other form.
std::optional<ListedObject> ParseListLine(const std::string &line, const std::tm &now);
// All lines of a LIST (detailed) or NLST answer.
std::vector<ListedObject> ParseListing(const std::string &text, bool detailed);

tContentHolder *MakeHolder(const std::string &directory, const std::vector<ListedObject> &objects);
void FreeHolder(tContentHolder *holder);

// Days since 1899-12-30 of a local date and time.
double DayCount(int year, int month, int day, int hour, int minute);

}  // namespace ftplib
