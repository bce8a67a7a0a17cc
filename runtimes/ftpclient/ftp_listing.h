// Parsing of FTP listings into the holder handed back to the caller.
#pragma once
#include <cstdint>
#include <ctime>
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

// What the server answered with: NLST names, a LIST in whatever form the
// server writes, or MLSD facts (RFC 3659).
enum class ListingForm { Names, List, Mlsd };

// What one line of a listing is.
enum class LineKind { Object, Skipped, Unreadable };

// One line of a LIST answer in the Unix ("ls -l") form; "total" lines, "."
// and ".." are skipped.
LineKind ParseUnixLine(const std::string &line, const std::tm &now, ListedObject &out);
// One line of a LIST answer in the DOS form
// ("03-15-24  10:30AM       <DIR>          name").
LineKind ParseDosLine(const std::string &line, ListedObject &out);
// One line of an MLSD answer: "fact=value;...; name"; the listed folder and
// its parent are skipped.
LineKind ParseMlsdLine(const std::string &line, ListedObject &out);

// All lines of an answer, as the server sent them: lines end at CR LF (at
// LF in a listing that has no CR LF at all), so a CR or an LF inside a name
// stays in it. Names are kept as the lines give them, blanks and control
// characters included. A line that no form reads, or whose name holds a NUL,
// costs only its own entry: it goes into unreadable, the other lines stand.
void ParseListing(const std::string &text, ListingForm form, std::vector<ListedObject> &out,
                  std::vector<std::string> &unreadable);
// "List: skipped unreadable line "..."" (with their number when there are
// more), within an error text; empty when none was skipped.
std::string SkippedText(const std::vector<std::string> &unreadable);

tContentHolder *MakeHolder(const std::string &directory, const std::vector<ListedObject> &objects);
void FreeHolder(tContentHolder *holder);

// Days since 1899-12-30 of a local date and time.
double DayCount(int year, int month, int day, int hour, int minute, int second = 0);

}  // namespace ftplib
