#include "runtimes/ftpclient/ftp_listing.h"

#include <cstdlib>
#include <cstring>
#include <sstream>

namespace ftplib {
namespace {

char *Dup(const std::string &s) {
  char *p = static_cast<char *>(std::calloc(s.size() + 1, 1));
  if (p) std::memcpy(p, s.data(), s.size());
  return p;
}

bool SafeName(const std::string &n) {
  if (n.empty() || n == "." || n == "..") return false;
  for (unsigned char c : n)
    if (c < 0x20 || c == 0x7F) return false;
  return true;
}

int MonthIndex(const std::string &m) {
  static const char *names[] = {"jan", "feb", "mar", "apr", "may", "jun", "jul", "aug", "sep", "oct", "nov", "dec"};
  if (m.size() != 3) return 0;
  std::string l;
  for (char c : m) l += static_cast<char>(tolower(static_cast<unsigned char>(c)));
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

// Days from 1970-01-01 of a civil date.
long DaysFromCivil(int y, int m, int d) {
  y -= m <= 2;
  long era = (y >= 0 ? y : y - 399) / 400;
  long yoe = y - era * 400;
  long doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

}  // namespace

double DayCount(int year, int month, int day, int hour, int minute) {
  return static_cast<double>(DaysFromCivil(year, month, day) + 25569) + (hour * 60 + minute) / 1440.0;
}

std::optional<ListedObject> ParseListLine(const std::string &line, const std::tm &now) {
  // perms links owner group size month day time-or-year name
  std::istringstream in(line);
  std::string f[8];
  for (auto &x : f)
    if (!(in >> x)) return std::nullopt;
  if (f[0].size() < 10 || !Digits(f[1]) || !Digits(f[4]) || f[1].size() > 9 || f[4].size() > 19) return std::nullopt;
  int month = MonthIndex(f[5]);
  if (!month || !Digits(f[6]) || f[6].size() > 2) return std::nullopt;
  // The name is the rest of the line after one blank, blanks kept.
  std::string rest;
  std::getline(in, rest);
  if (rest.empty() || rest[0] != ' ') return std::nullopt;
  rest.erase(0, 1);

  ListedObject o;
  o.hasDetails = true;
  o.line = line;
  o.permissions = f[0];
  o.owner = f[2];
  o.group = f[3];
  o.links = static_cast<uint32_t>(std::strtoul(f[1].c_str(), nullptr, 10));
  o.size = std::strtoull(f[4].c_str(), nullptr, 10);
  o.dateText = f[5] + " " + f[6] + " " + f[7];
  switch (f[0][0]) {
    case 'd': o.type = ftpoDirectory; break;
    case 'l': o.type = ftpoSymbolicLink; break;
    default: o.type = ftpoFile; break;
  }
  if (o.type == ftpoSymbolicLink) {
    size_t arrow = rest.find(" -> ");
    if (arrow != std::string::npos) {
      o.linkTarget = rest.substr(arrow + 4);
      rest.erase(arrow);
    }
  }
  if (!SafeName(rest)) return std::nullopt;
  o.name = rest;

  int day = std::atoi(f[6].c_str()), year = now.tm_year + 1900, hour = 0, minute = 0;
  size_t colon = f[7].find(':');
  if (colon != std::string::npos) {
    hour = std::atoi(f[7].substr(0, colon).c_str());
    minute = std::atoi(f[7].substr(colon + 1).c_str());
    // Without a year the date lies within the last twelve months.
    if (month > now.tm_mon + 1 || (month == now.tm_mon + 1 && day > now.tm_mday)) --year;
  } else if (Digits(f[7]) && f[7].size() == 4) {
    year = std::atoi(f[7].c_str());
  } else {
    return std::nullopt;
  }
  if (day < 1 || day > 31 || hour > 23 || minute > 59) return std::nullopt;
  o.dateTime = DayCount(year, month, day, hour, minute);
  return o;
}

std::vector<ListedObject> ParseListing(const std::string &text, bool detailed) {
  std::time_t t = std::time(nullptr);
  std::tm now{};
  localtime_r(&t, &now);
  std::vector<ListedObject> out;
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find('\n', start);
    std::string line = text.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    start = nl == std::string::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty()) continue;
    if (detailed) {
      if (auto o = ParseListLine(line, now)) out.push_back(std::move(*o));
    } else {
      // NLST may give paths; keep the last part.
      size_t slash = line.rfind('/');
      std::string name = slash == std::string::npos ? line : line.substr(slash + 1);
      if (!SafeName(name)) continue;
      ListedObject o;
      o.name = name;
      out.push_back(std::move(o));
    }
  }
  return out;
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
