#include "runtimes/ftpclient/ftp_listing.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <map>
#include <set>
#include <sstream>

namespace ftplib {
namespace {

// Blanks between "<DIR>" and the name in a DOS listing.
constexpr size_t kDirPadding = 10;

char *Dup(const std::string &s) {
  char *p = static_cast<char *>(std::calloc(s.size() + 1, 1));
  if (p) std::memcpy(p, s.data(), s.size());
  return p;
}

std::string Lower(const std::string &s) {
  std::string l;
  for (char c : s) l += static_cast<char>(tolower(static_cast<unsigned char>(c)));
  return l;
}

int MonthIndex(const std::string &m) {
  static const char *names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (m.size() != 3) return 0;
  std::string l = Lower(m);
  for (int i = 0; i < 12; ++i)
    if (l == names[i]) return i + 1;
  return 0;
}

bool Digits(const std::string &s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

int Number(const std::string &s) { return std::atoi(s.c_str()); }

// Days from 1970-01-01 of a civil date.
long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

double LocalDayCount(std::time_t t) {
  std::tm lt{};
  localtime_r(&t, &lt);
  return DayCount(lt.tm_year + 1900, lt.tm_mon + 1, lt.tm_mday, lt.tm_hour, lt.tm_min, lt.tm_sec);
}

// A name that ends the line: "." and ".." are the folder itself and its
// parent. Any other name is kept as the server gave it, control characters
// included: one such file is listed, and the caller, who knows what it sends
// back, refuses it on its own. Only a NUL, which the holder's texts cannot
// carry, leaves the line unreadable.
LineKind NameKind(const std::string &name) {
  if (name == "." || name == "..") return LineKind::Skipped;
  return name.empty() || name.find('\0') != std::string::npos ? LineKind::Unreadable : LineKind::Object;
}

// What follows the fields read so far, every character of it: getline would
// stop at an LF inside a name.
std::string RestOf(std::istringstream &in, const std::string &line) {
  const std::streamoff at = in.tellg();
  return at < 0 || static_cast<size_t>(at) > line.size() ? std::string() : line.substr(static_cast<size_t>(at));
}

// MLSD "modify": YYYYMMDDHHMMSS[.fraction], in UTC; kept as local time like
// the other forms.
bool MlsdTime(const std::string &v, double &out) {
  std::string whole = v.substr(0, v.find('.'));
  if (whole.size() != 14 || !Digits(whole)) return false;
  if (whole.size() < v.size() && !Digits(v.substr(whole.size() + 1))) return false;
  std::tm t{};
  t.tm_year = Number(whole.substr(0, 4)) - 1900;
  t.tm_mon = Number(whole.substr(4, 2)) - 1;
  t.tm_mday = Number(whole.substr(6, 2));
  t.tm_hour = Number(whole.substr(8, 2));
  t.tm_min = Number(whole.substr(10, 2));
  t.tm_sec = Number(whole.substr(12, 2));
  if (t.tm_mon < 0 || t.tm_mon > 11 || t.tm_mday < 1 || t.tm_mday > 31 || t.tm_hour > 23 || t.tm_min > 59 ||
      t.tm_sec > 60)
    return false;
  out = LocalDayCount(timegm(&t));
  return true;
}

// Characters of a listing line shown in an error text: with the rest of the
// text it stays within FTP_ERROR_TEXT_SIZE.
constexpr size_t kShownWidth = 50;

// A listing line as an error text shows it: a long one by its end, where the
// name is, cut at a character (never inside a UTF-8 sequence); control
// characters below blank and DEL as '?'.
std::string Shown(const std::string &line) {
  size_t from = line.size() <= kShownWidth ? 0 : line.size() - (kShownWidth - 3);
  while (from > 0 && from < line.size() && (static_cast<unsigned char>(line[from]) & 0xC0) == 0x80) ++from;
  std::string shown = (from > 0 ? "..." : "") + line.substr(from);
  for (char &c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = '?';
  return shown;
}

// The line end of a listing. RFC 959 ends every line of an ASCII transfer
// with CR LF, so a lone CR or LF belongs to a name; only a server that ends
// its lines with a bare LF (no CR LF anywhere) is split there.
std::string LineEnd(const std::string &text) { return text.find("\r\n") != std::string::npos ? "\r\n" : "\n"; }

// The lines of a listing as the server sent them, empty ones included: an
// empty line is the rest of a name that ends in a line end. Only the end of
// the last line makes no line.
std::vector<std::string> SplitLines(const std::string &text, const std::string &end) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t at = text.find(end, start);
    if (at == std::string::npos) at = text.size();
    lines.push_back(text.substr(start, at - start));
    start = at + end.size();
  }
  return lines;
}

// What one line of a listing reads as in the given form.
LineKind ParseLine(const std::string &line, ListingForm form, const std::tm &now, ListedObject &o) {
  switch (form) {
    case ListingForm::Names: {
      // NLST may give paths; keep the last part.
      size_t slash = line.rfind('/');
      o.name = slash == std::string::npos ? line : line.substr(slash + 1);
      return NameKind(o.name);
    }
    case ListingForm::List: {
      LineKind kind = ParseUnixLine(line, now, o);
      return kind == LineKind::Unreadable ? ParseDosLine(line, o) : kind;
    }
    case ListingForm::Mlsd: return ParseMlsdLine(line, o);
  }
  return LineKind::Unreadable;
}

// The items, each as an error text shows a line, as many as fit in room (the
// first always) and "..." where some did not.
std::string ShownList(const std::vector<std::string> &items, size_t room) {
  const std::string more = ", ...";
  std::string list = "\"" + Shown(items.front()) + "\"";
  for (size_t i = 1; i < items.size(); ++i) {
    const std::string next = ", \"" + Shown(items[i]) + "\"";
    const size_t reserve = i + 1 < items.size() ? more.size() : 0;
    if (list.size() + next.size() + reserve > room) return list + more;
    list += next;
  }
  return list;
}

// The text cut to an error text's room, at a character, with "..." where it
// was cut.
std::string Fitted(std::string text) {
  if (text.size() < FTP_ERROR_TEXT_SIZE) return text;
  size_t cut = FTP_ERROR_TEXT_SIZE - 4;
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return text.substr(0, cut) + "...";
}

}  // namespace

double DayCount(int year, int month, int day, int hour, int minute, int second) {
  return static_cast<double>(DaysFromCivil(year, month, day) + 25569) + (hour * 3600 + minute * 60 + second) / 86400.0;
}

LineKind ParseUnixLine(const std::string &line, const std::tm &now, ListedObject &o) {
  // perms links owner group size month day time-or-year name
  std::istringstream in(line);
  std::string f[8];
  for (auto &x : f)
    if (!(in >> x)) {
      // "total 12" heads an "ls -l" listing.
      return f[0] == "total" && Digits(f[1]) && f[2].empty() ? LineKind::Skipped : LineKind::Unreadable;
    }
  if (f[0].size() < 10 || !Digits(f[1]) || !Digits(f[4]) || f[1].size() > 9 || f[4].size() > 19)
    return LineKind::Unreadable;
  int month = MonthIndex(f[5]);
  if (!month || !Digits(f[6]) || f[6].size() > 2) return LineKind::Unreadable;
  // The name is the rest of the line after one blank, blanks kept.
  std::string rest = RestOf(in, line);
  if (rest.empty() || rest[0] != ' ') return LineKind::Unreadable;
  rest.erase(0, 1);

  o = ListedObject{};
  o.hasDetails = true;
  o.line = line;
  o.permissions = f[0];
  o.owner = f[2];
  o.group = f[3];
  o.links = static_cast<uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10));
  o.size = std::strtoull(f[4].c_str(), nullptr, 10);
  o.dateText = f[5] + " " + f[6] + " " + f[7];
  switch (f[0][0]) {
    case '-': o.type = ftpoFile; break;
    case 'd': o.type = ftpoDirectory; break;
    case 'l': o.type = ftpoSymbolicLink; break;
    default: o.type = ftpoOther; break;
  }
  if (o.type == ftpoSymbolicLink) {
    size_t arrow = rest.find(" -> ");
    if (arrow != std::string::npos) {
      o.linkTarget = rest.substr(arrow + 4);
      rest.erase(arrow);
    }
  }
  LineKind kind = NameKind(rest);
  if (kind != LineKind::Object) return kind;
  o.name = rest;

  int day = Number(f[6]), year = now.tm_year + 1900, hour = 0, minute = 0;
  size_t colon = f[7].find(':');
  if (colon != std::string::npos) {
    if (!Digits(f[7].substr(0, colon)) || !Digits(f[7].substr(colon + 1))) return LineKind::Unreadable;
    hour = Number(f[7].substr(0, colon));
    minute = Number(f[7].substr(colon + 1));
    // Without a year the date lies within the last twelve months.
    if (month > now.tm_mon + 1 || (month == now.tm_mon + 1 && day > now.tm_mday)) --year;
  } else if (Digits(f[7]) && f[7].size() == 4) {
    year = Number(f[7]);
  } else {
    return LineKind::Unreadable;
  }
  if (day < 1 || day > 31 || hour > 23 || minute > 59) return LineKind::Unreadable;
  o.dateTime = DayCount(year, month, day, hour, minute);
  return LineKind::Object;
}

LineKind ParseDosLine(const std::string &line, ListedObject &o) {
  // MM-DD-YY[YY] HH:MM[AM|PM] <DIR>|size name
  std::istringstream in(line);
  std::string date, time, field, half;
  if (!(in >> date >> time >> field)) return LineKind::Unreadable;
  std::string tail = time.size() > 2 ? Lower(time.substr(time.size() - 2)) : "";
  if (tail == "am" || tail == "pm") {
    half = tail;
    time.erase(time.size() - 2);
  } else if (Lower(field) == "am" || Lower(field) == "pm") {
    half = Lower(field);
    if (!(in >> field)) return LineKind::Unreadable;
  }
  size_t d1 = date.find('-'), d2 = date.find('-', d1 == std::string::npos ? 0 : d1 + 1);
  if (d1 == std::string::npos || d2 == std::string::npos) return LineKind::Unreadable;
  std::string ms = date.substr(0, d1), ds = date.substr(d1 + 1, d2 - d1 - 1), ys = date.substr(d2 + 1);
  size_t colon = time.find(':');
  if (colon == std::string::npos) return LineKind::Unreadable;
  std::string hs = time.substr(0, colon), mins = time.substr(colon + 1);
  if (!Digits(ms) || ms.size() > 2 || !Digits(ds) || ds.size() > 2 || !Digits(ys) ||
      (ys.size() != 2 && ys.size() != 4) || !Digits(hs) || hs.size() > 2 || !Digits(mins) || mins.size() != 2)
    return LineKind::Unreadable;
  int month = Number(ms), day = Number(ds), year = Number(ys), hour = Number(hs), minute = Number(mins);
  if (ys.size() == 2) year += year < 70 ? 2000 : 1900;
  if (!half.empty()) {
    if (hour < 1 || hour > 12) return LineKind::Unreadable;
    hour = hour % 12 + (half == "pm" ? 12 : 0);
  }
  if (month < 1 || month > 12 || day < 1 || day > 31 || hour > 23 || minute > 59) return LineKind::Unreadable;

  o = ListedObject{};
  o.hasDetails = true;
  o.line = line;
  if (field == "<DIR>") {
    o.type = ftpoDirectory;
  } else if (Digits(field) && field.size() <= 19) {
    o.type = ftpoFile;
    o.size = std::strtoull(field.c_str(), nullptr, 10);
  } else {
    return LineKind::Unreadable;
  }
  // The name is the rest of the line, blanks kept: one blank parts it from a
  // size, and "<DIR>" is padded to where the names of files begin, ten
  // blanks in the IIS layout (fewer blanks are all padding).
  std::string rest = RestOf(in, line);
  const size_t padding = o.type == ftpoDirectory ? kDirPadding : 1;
  rest.erase(0, std::min({padding, rest.find_first_not_of(" \t"), rest.size()}));
  LineKind kind = NameKind(rest);
  if (kind != LineKind::Object) return kind;
  o.name = rest;
  o.dateText = date + " " + time + (half.empty() ? "" : half == "pm" ? "PM" : "AM");
  o.dateTime = DayCount(year, month, day, hour, minute);
  return LineKind::Object;
}

LineKind ParseMlsdLine(const std::string &line, ListedObject &o) {
  // Facts, each "name=value;", then one blank and the name.
  size_t blank = line.find(' ');
  if (blank == std::string::npos) return LineKind::Unreadable;
  const std::string facts = line.substr(0, blank), name = line.substr(blank + 1);
  o = ListedObject{};
  o.hasDetails = true;
  o.line = line;
  o.type = ftpoOther;
  bool self = false, dated = false;
  std::string uid, gid;
  size_t start = 0;
  while (start < facts.size()) {
    size_t semi = facts.find(';', start);
    std::string fact = facts.substr(start, semi == std::string::npos ? std::string::npos : semi - start);
    start = semi == std::string::npos ? facts.size() : semi + 1;
    if (fact.empty()) continue;
    size_t eq = fact.find('=');
    if (eq == std::string::npos || eq == 0) return LineKind::Unreadable;
    const std::string key = Lower(fact.substr(0, eq)), value = fact.substr(eq + 1);
    if (key == "type") {
      std::string t = Lower(value);
      if (t == "cdir" || t == "pdir") {
        self = true;
      } else if (t == "file") {
        o.type = ftpoFile;
      } else if (t == "dir") {
        o.type = ftpoDirectory;
      } else if (t == "os.unix=symlink" || t.rfind("os.unix=slink", 0) == 0) {
        o.type = ftpoSymbolicLink;
        size_t c = value.find(':');
        if (c != std::string::npos) o.linkTarget = value.substr(c + 1);
      }
      // The types of other systems are none of these.
    } else if (key == "size") {
      if (!Digits(value) || value.size() > 19) return LineKind::Unreadable;
      o.size = std::strtoull(value.c_str(), nullptr, 10);
    } else if (key == "modify") {
      if (!MlsdTime(value, o.dateTime)) return LineKind::Unreadable;
      o.dateText = value;
      dated = true;
    } else if (key == "perm") {
      o.permissions = value;
    } else if (key == "unix.owner") {
      o.owner = value;
    } else if (key == "unix.uid") {
      uid = value;
    } else if (key == "unix.group") {
      o.group = value;
    } else if (key == "unix.gid") {
      gid = value;
    }
  }
  if (self) return LineKind::Skipped;
  LineKind kind = NameKind(name);
  if (kind != LineKind::Object) return kind;
  o.name = name;
  if (o.owner.empty()) o.owner = uid;
  if (o.group.empty()) o.group = gid;
  if (!dated) o.dateTime = LocalDayCount(std::time(nullptr));
  return LineKind::Object;
}

namespace {

// One entry of a listing: its object, and its name with the lines that were
// read as the rest of it.
struct Entry {
  ListedObject object;
  std::string whole;
  bool cut = false;
};

// What one reading of a listing gives.
struct Reading {
  std::vector<Entry> entries;
  std::vector<std::string> unreadable;  // lines of no known form that follow no entry
  std::set<std::string> lineNames;      // the name of every line read as an object
  std::map<std::string, size_t> rests;  // a cut entry's name: the lines its rest took
};

// Reads a listing line by line. known, when given, holds the names another
// listing of the folder gave: a line naming none of them is the rest of a
// name, as an unreadable line is. rests, when given, says how many lines
// after the entry of a given name are the rest of its name, as the other
// listing showed: here they may well read as lines of their own.
Reading Read(const std::string &text, ListingForm form, const std::set<std::string> *known,
             const std::map<std::string, size_t> *rests) {
  std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  Reading r;
  const std::string end = LineEnd(text);
  // The entry that the next empty or unreadable line would belong to.
  bool open = false;
  size_t owed = 0;  // lines still owed to the open entry's rest
  for (const std::string &line : SplitLines(text, end)) {
    ListedObject o;
    LineKind kind = LineKind::Unreadable;
    if (owed > 0) {
      --owed;
    } else if (!line.empty()) {
      kind = ParseLine(line, form, now, o);
      if (kind == LineKind::Object) r.lineNames.insert(o.name);
      if (kind == LineKind::Object && known && !known->count(o.name)) kind = LineKind::Unreadable;
    }
    if (kind == LineKind::Unreadable) {
      if (open) {
        Entry &e = r.entries.back();
        e.cut = true;
        e.whole += end + line;
        ++r.rests[e.object.name];
      } else if (!line.empty()) {
        r.unreadable.push_back(line);
      }
      continue;
    }
    open = kind == LineKind::Object;
    if (!open) continue;
    r.entries.push_back({o, o.name});
    if (rests) {
      const auto rest = rests->find(o.name);
      if (rest != rests->end()) owed = rest->second;
    }
  }
  // Where a name has more than one entry, which of them runs on is not the
  // other listing's to say.
  std::map<std::string, size_t> entries;
  for (const Entry &e : r.entries) ++entries[e.object.name];
  for (const auto &[name, count] : entries)
    if (count > 1) r.rests.erase(name);
  return r;
}

// The entries that stand, by their order; the others named in suspect (each
// name once). A cut entry is left out, and so is a name listed twice: one of
// the two may be the rest of the entry before it, which is left out too.
// confirmed, when given, holds the only names that may stand.
std::vector<ListedObject> Settle(Reading &r, const std::set<std::string> *confirmed,
                                 std::vector<std::string> &suspect) {
  std::map<std::string, size_t> uses;
  for (const Entry &e : r.entries)
    if (!e.cut) ++uses[e.object.name];
  std::vector<bool> left(r.entries.size(), false);
  for (size_t i = 0; i < r.entries.size(); ++i) {
    const Entry &e = r.entries[i];
    if (e.cut || uses[e.object.name] > 1) {
      left[i] = true;
      if (!e.cut && i > 0) left[i - 1] = true;
    }
    if (confirmed && !confirmed->count(e.object.name)) left[i] = true;
  }
  std::vector<ListedObject> out;
  std::set<std::string> named(suspect.begin(), suspect.end());
  for (size_t i = 0; i < r.entries.size(); ++i) {
    Entry &e = r.entries[i];
    if (!left[i]) {
      out.push_back(std::move(e.object));
    } else if (named.insert(e.whole).second) {
      suspect.push_back(e.whole);
    }
  }
  return out;
}

std::set<std::string> NamesOf(const std::vector<ListedObject> &objects) {
  std::set<std::string> names;
  for (const ListedObject &o : objects) names.insert(o.name);
  return names;
}

}  // namespace

void ParseListing(const std::string &text, ListingForm form, std::vector<ListedObject> &out, ListingSkips &skipped) {
  skipped = {};
  Reading r = Read(text, form, nullptr, nullptr);
  out = Settle(r, nullptr, skipped.suspect);
  skipped.unreadable = std::move(r.unreadable);
}

void ParseCheckedListing(const std::string &detailed, ListingForm form, const std::string &names,
                         std::vector<ListedObject> &out, ListingSkips &skipped) {
  skipped = {};
  // The names-only listing read against every name the detailed one gives,
  // and the detailed one again against the names-only one: each tells the
  // other where a name runs on.
  const Reading first = Read(detailed, form, nullptr, nullptr);
  Reading listed = Read(names, ListingForm::Names, &first.lineNames, &first.rests);
  Reading again = Read(detailed, form, &listed.lineNames, &listed.rests);
  std::vector<std::string> suspect;
  const std::set<std::string> standing = NamesOf(Settle(listed, nullptr, suspect));
  out = Settle(again, &standing, skipped.suspect);
  for (const std::string &s : suspect)
    if (std::find(skipped.suspect.begin(), skipped.suspect.end(), s) == skipped.suspect.end())
      skipped.suspect.push_back(s);
  skipped.unreadable = std::move(again.unreadable);
  skipped.unreadable.insert(skipped.unreadable.end(), listed.unreadable.begin(), listed.unreadable.end());
}

std::set<std::string> ListedNames(const std::string& text, ListingForm form) {
  Reading r = Read(text, form, nullptr, nullptr);
  for (const Entry& e : r.entries) r.lineNames.insert(e.whole);
  return r.lineNames;
}

std::string SkippedText(const ListingSkips &skipped) {
  const std::string head = "List: skipped ";
  std::string unreadable;
  if (skipped.unreadable.size() == 1) unreadable = "unreadable line \"" + Shown(skipped.unreadable.front()) + "\"";
  if (skipped.unreadable.size() > 1)
    unreadable = std::to_string(skipped.unreadable.size()) + " unreadable lines, first \"" +
                 Shown(skipped.unreadable.front()) + "\"";
  if (skipped.suspect.empty()) return unreadable.empty() ? "" : head + unreadable;
  const std::string words =
      skipped.suspect.size() == 1 ? "suspect entry " : std::to_string(skipped.suspect.size()) + " suspect entries ";
  const std::string tail = unreadable.empty() ? "" : "; " + unreadable;
  const size_t used = head.size() + words.size() + tail.size();
  const size_t room = used < FTP_ERROR_TEXT_SIZE - 1 ? FTP_ERROR_TEXT_SIZE - 1 - used : 0;
  return Fitted(head + words + ShownList(skipped.suspect, room) + tail);
}

tContentHolder *MakeHolder(const std::string &directory, const std::vector<ListedObject> &objects) {
  size_t total = sizeof(tContentHolder) + objects.size() * sizeof(tContentData);
  auto *h = static_cast<tContentHolder *>(std::calloc(1, total));
  if (!h) return nullptr;
  h->totalSize = static_cast<uint32_t>(total);
  h->directory = Dup(directory);
  h->firstOffset = sizeof(tContentHolder);
  h->count = static_cast<uint32_t>(objects.size());
  auto *items = reinterpret_cast<tContentData *>(reinterpret_cast<char *>(h) + sizeof(tContentHolder));
  for (size_t i = 0; i < objects.size(); ++i) {
    const ListedObject &o = objects[i];
    tContentData &d = items[i];
    d.itemSize = sizeof(tContentData);
    d.name = Dup(o.name);
    if (!o.hasDetails) continue;
    auto *det = static_cast<tContentDetails *>(std::calloc(1, sizeof(tContentDetails)));
    if (!det) continue;
    det->permissions = Dup(o.permissions);
    det->owner = Dup(o.owner);
    det->links = o.links;
    det->type = o.type;
    det->group = Dup(o.group);
    det->dateTime = o.dateTime;
    det->dateText = Dup(o.dateText);
    det->linkTarget = Dup(o.linkTarget);
    det->size = o.size;
    det->line = Dup(o.line);
    d.details = det;
  }
  return h;
}

void FreeHolder(tContentHolder *h) {
  if (!h) return;
  auto *items = reinterpret_cast<tContentData *>(reinterpret_cast<char *>(h) + sizeof(tContentHolder));
  for (uint32_t i = 0; i < h->count; ++i) {
    std::free(items[i].name);
    if (tContentDetails *det = items[i].details) {
      std::free(det->permissions);
      std::free(det->owner);
      std::free(det->group);
      std::free(det->dateText);
      std::free(det->linkTarget);
      std::free(det->line);
      std::free(det);
    }
  }
  std::free(h->directory);
  std::free(h);
}

}  // namespace ftplib
