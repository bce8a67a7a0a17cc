// Parsing of FTP listings into the holder handed back to the caller.
#pragma once
#include <cstdint>
#include <ctime>
#include <set>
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

// What a listing left out: lines of no known form that follow no entry, and
// entries that may not be what they say: one followed by an empty or an
// unreadable line (a name holding a line end reads as several lines, its
// first part as a name of its own), named with what followed it, and a name
// listed twice, named once, with the entry before each of its lines (one of
// the two may be the rest of that entry's name).
struct ListingSkips {
  std::vector<std::string> unreadable;
  std::vector<std::string> suspect;
};

// All lines of an answer, as the server sent them: lines end at CR LF (at
// LF in a listing that has no CR LF at all), so a lone CR or LF inside a name
// stays in it. Names are kept as the lines give them, blanks and control
// characters included. A line that no form reads, or whose name holds a NUL,
// costs its own entry and the one before it; a suspect entry costs only
// itself: the other lines stand.
void ParseListing(const std::string &text, ListingForm form, std::vector<ListedObject> &out, ListingSkips &skipped);
// A detailed listing read against a names-only listing of the same folder:
// an entry stands only where both list it and neither finds it odd. A name
// that holds a line end and then a whole well-formed line of the detailed
// form reads there as an entry of its own, but in the names-only listing as
// a line that names nothing the detailed one lists, and the other way round;
// each listing's odd lines are taken as the rest of the entry before them,
// and where one listing shows how many lines a name runs on, the same lines
// of the other are its rest as well.
void ParseCheckedListing(const std::string &detailed, ListingForm form, const std::string &names,
                         std::vector<ListedObject> &out, ListingSkips &skipped);
// Every name a line of the listing gives, whether its entry stands or not,
// and each entry's name with the lines read as its rest: what the server may
// hold under a name, for a caller that must not write over any of it.
std::set<std::string> ListedNames(const std::string& text, ListingForm form);
// "List: skipped unreadable line "..."" (with their number when there are
// more), "List: skipped suspect entry "..."" (and as many more as fit), within
// an error text and with control characters as '?'; empty when none was
// skipped.
std::string SkippedText(const ListingSkips &skipped);

tContentHolder *MakeHolder(const std::string &directory, const std::vector<ListedObject> &objects);
void FreeHolder(tContentHolder *holder);

// Days since 1899-12-30 of a local date and time.
double DayCount(int year, int month, int day, int hour, int minute, int second = 0);

}  // namespace ftplib
