// The FTP library's reading of listing lines: every form it reads, where a
// line ends, and the lines it skips, naming them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <time.h>

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>

#include "runtimes/ftpclient/ftp_listing.h"

using namespace ftplib;

namespace {

// Times are compared in UTC, where MLSD's UTC times and the listed local
// times coincide.
class FtpListingLines : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* tz = getenv("TZ");
    if (tz) savedTz_ = tz;
    setenv("TZ", "UTC", 1);
    tzset();
  }
  void TearDown() override {
    if (savedTz_)
      setenv("TZ", savedTz_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> savedTz_;
};

// The objects of a listing; the lines it could not read into *unreadable,
// the entries it left out into *suspect.
std::vector<ListedObject> Parse(const std::string& text, ListingForm form,
                                std::vector<std::string>* unreadable = nullptr,
                                std::vector<std::string>* suspect = nullptr) {
  std::vector<ListedObject> out;
  ListingSkips skipped;
  ParseListing(text, form, out, skipped);
  if (unreadable) *unreadable = skipped.unreadable;
  if (suspect) *suspect = skipped.suspect;
  return out;
}

std::vector<std::string> NamesOf(const std::vector<ListedObject>& objects) {
  std::vector<std::string> names;
  for (const ListedObject& o : objects) names.push_back(o.name);
  return names;
}

// The text an error text shows for a line: control characters below blank as '?'.
std::string ShownPlain(std::string line) {
  for (char& ch : line)
    if (static_cast<unsigned char>(ch) < 0x20) ch = '?';
  return line;
}

struct Stamp {
  int y, mo, d, h, mi, s;
};

struct ReadCase {
  ListingForm form;
  std::string line;
  std::string name;
  uint8_t type;
  uint64_t size;
  Stamp at;
  std::string linkTarget;
};

TEST_F(FtpListingLines, EachFormIsRead) {
  const ListingForm L = ListingForm::List, M = ListingForm::Mlsd;
  const ReadCase cases[] = {
      {L, "-rw-r--r--   1 root     root         3000 Mar 15  2024 0001.g711", "0001.g711", ftpoFile, 3000,
       {2024, 3, 15, 0, 0, 0}, ""},
      {L, "drwxr-xr-x   2 root     root         4096 Jan  2  2023 sub dir", "sub dir", ftpoDirectory, 4096,
       {2023, 1, 2, 0, 0, 0}, ""},
      {L, "lrwxrwxrwx   1 root     root            9 Jan  2  2023 link -> 0001.g711", "link", ftpoSymbolicLink, 9,
       {2023, 1, 2, 0, 0, 0}, "0001.g711"},
      {L, "03-15-24  10:30AM       <DIR>          sub dir", "sub dir", ftpoDirectory, 0, {2024, 3, 15, 10, 30, 0}, ""},
      {L, "12-01-99  12:05AM                 1234 a b.txt", "a b.txt", ftpoFile, 1234, {1999, 12, 1, 0, 5, 0}, ""},
      {L, "01-02-2023  12:00PM       5 noon.g711", "noon.g711", ftpoFile, 5, {2023, 1, 2, 12, 0, 0}, ""},
      {L, "01-02-23  01:45 PM        7 split.g711", "split.g711", ftpoFile, 7, {2023, 1, 2, 13, 45, 0}, ""},
      {L, "01-02-23  13:45           7 h24.g711", "h24.g711", ftpoFile, 7, {2023, 1, 2, 13, 45, 0}, ""},
      {M, "type=file;size=12;modify=20240102030405; a b.g711", "a b.g711", ftpoFile, 12, {2024, 1, 2, 3, 4, 5}, ""},
      {M, "Type=DIR;Modify=20240102030405.123;perm=el; folder", "folder", ftpoDirectory, 0, {2024, 1, 2, 3, 4, 5},
       ""},
      {M, "type=OS.unix=slink:/target;size=7;modify=20200229235959; l", "l", ftpoSymbolicLink, 7,
       {2020, 2, 29, 23, 59, 59}, "/target"},
      // Neither files, nor folders, nor links: a pipe, a socket, a device,
      // an entry of no type.
      {L, "prw-r--r--   1 root     root            0 Mar 15  2024 0002.g711", "0002.g711", ftpoOther, 0,
       {2024, 3, 15, 0, 0, 0}, ""},
      {L, "srwxr-xr-x   1 root     root            0 Mar 15  2024 0003.g711", "0003.g711", ftpoOther, 0,
       {2024, 3, 15, 0, 0, 0}, ""},
      {M, "type=OS.unix=chr-1/3;modify=20240102030405; 0004.g711", "0004.g711", ftpoOther, 0, {2024, 1, 2, 3, 4, 5},
       ""},
      {M, "size=5;modify=20240102030405; 0005.g711", "0005.g711", ftpoOther, 5, {2024, 1, 2, 3, 4, 5}, ""},
  };
  for (const auto& c : cases) {
    std::vector<std::string> unreadable;
    const std::vector<ListedObject> out = Parse(c.line + "\r\n", c.form, &unreadable);
    EXPECT_TRUE(unreadable.empty()) << c.line;
    ASSERT_EQ(out.size(), 1u) << c.line;
    const ListedObject& o = out[0];
    EXPECT_EQ(o.name, c.name) << c.line;
    EXPECT_EQ(o.type, c.type) << c.line;
    EXPECT_EQ(o.size, c.size) << c.line;
    EXPECT_EQ(o.linkTarget, c.linkTarget) << c.line;
    EXPECT_TRUE(o.hasDetails) << c.line;
    EXPECT_EQ(o.line, c.line);
    EXPECT_NEAR(o.dateTime, DayCount(c.at.y, c.at.mo, c.at.d, c.at.h, c.at.mi, c.at.s), 1e-6) << c.line;
  }
}

TEST(FtpListingDates, DayCountOfKnownDates) {
  EXPECT_DOUBLE_EQ(DayCount(1899, 12, 30, 0, 0), 0.0);
  EXPECT_DOUBLE_EQ(DayCount(2000, 1, 1, 12, 0), 36526.5);
  EXPECT_DOUBLE_EQ(DayCount(2024, 3, 1, 0, 0, 36), 45352.0 + 36.0 / 86400.0);
}

TEST_F(FtpListingLines, UnixTimeWithoutAYearLiesWithinTheLastYear) {
  const std::vector<ListedObject> out = Parse("-rw-r--r-- 1 root root 3 Jan  1 00:00 x\n", ListingForm::List);
  ASSERT_EQ(out.size(), 1u);
  const double now = static_cast<double>(time(nullptr)) / 86400.0 + 25569.0;
  EXPECT_LE(out[0].dateTime, now);
  EXPECT_GT(out[0].dateTime, now - 366);
}

TEST_F(FtpListingLines, TheFolderItselfAndTotalsAreSkipped) {
  const std::pair<ListingForm, std::string> cases[] = {
      {ListingForm::List, "total 12"},
      {ListingForm::List, "drwxr-xr-x   2 root root 4096 Jan  2  2023 ."},
      {ListingForm::List, "drwxr-xr-x   2 root root 4096 Jan  2  2023 .."},
      {ListingForm::Mlsd, "type=cdir;modify=20240102030405; /voices"},
      {ListingForm::Mlsd, "type=pdir; .."},
      {ListingForm::Names, "."},
  };
  for (const auto& [form, line] : cases) {
    std::vector<std::string> unreadable;
    EXPECT_TRUE(Parse(line + "\r\n", form, &unreadable).empty()) << line;
    EXPECT_TRUE(unreadable.empty()) << line;
  }
}

// What follows the fields is the name, every character of it: blanks before
// and after, and control characters, which the caller refuses on its own.
TEST_F(FtpListingLines, NamesAreKeptAsTheLineGivesThem) {
  const ListingForm L = ListingForm::List, M = ListingForm::Mlsd, N = ListingForm::Names;
  const struct {
    ListingForm form;
    std::string line, name;
  } cases[] = {
      {L, "-rw-r--r-- 1 root root 3 Mar 15  2024 bad\x01name", "bad\x01name"},
      {L, "-rw-r--r-- 1 root root 3 Mar 15  2024  lead\x1b ", " lead\x1b "},
      {L, "03-15-24  10:30AM                 1234   two lead", "  two lead"},
      {L, "03-15-24  10:30AM                 1234 tab\there", "tab\there"},
      {L, "01-02-23  01:45 PM        7 trail ", "trail "},
      // The IIS layout: "<DIR>" and ten blanks, where the names of files begin.
      {L, "03-15-24  10:30AM       <DIR>           lead dir", " lead dir"},
      {L, "03-15-24  10:30AM       <DIR>          ctl\x7f", "ctl\x7f"},
      // Less padding than that: the name starts after it.
      {L, "03-15-24  10:30AM <DIR>   short", "short"},
      {M, "type=file;size=1;  lead\x02", " lead\x02"},
      {N, "a\x02name", "a\x02name"},
      {N, "sub/ lead", " lead"},
  };
  for (const auto& c : cases) {
    const std::vector<ListedObject> out = Parse(c.line + "\r\n", c.form);
    EXPECT_EQ(out.size() == 1 ? out[0].name : std::to_string(out.size()) + " objects", c.name) << c.line;
  }
}

// Each line ends at CR LF, as RFC 959 has it: a lone CR or LF is part of a
// name, and a name ending in CR keeps it. A server that ends its lines with
// a bare LF, and no line with CR LF, is read by LF.
TEST_F(FtpListingLines, LinesEndAtCrLf) {
  const ListingForm L = ListingForm::List, M = ListingForm::Mlsd, N = ListingForm::Names;
  const struct {
    ListingForm form;
    std::string text;
    std::vector<std::string> names;
  } cases[] = {
      {M, "type=file;size=1; 0042.g711\r\r\ntype=file;size=1; 0042.g711\r\n", {"0042.g711\r", "0042.g711"}},
      {M, "type=file;size=1; a\rb.g711\r\ntype=file;size=1; c\r\n", {"a\rb.g711", "c"}},
      {M, "type=file;size=1; a\nb\r\ntype=file;size=1; \nlead\r\n", {"a\nb", "\nlead"}},
      {L, "-rw-r--r-- 1 root root 3 Mar 15  2024 a\rb\r\n-rw-r--r-- 1 root root 3 Mar 15  2024 c\n\r\n",
       {"a\rb", "c\n"}},
      {L, "03-15-24  10:30AM                 1234 d\re\r\n", {"d\re"}},
      {N, "a\rb\r\nc\r\r\n", {"a\rb", "c\r"}},
      {M, "type=file;size=1; x\ntype=file;size=1; y\n", {"x", "y"}},
      // The last line without its line end.
      {M, "type=file;size=1; x\r\ntype=file;size=1; y", {"x", "y"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> unreadable, names;
    for (const ListedObject& o : Parse(c.text, c.form, &unreadable)) names.push_back(o.name);
    EXPECT_EQ(names, c.names) << c.text;
    EXPECT_TRUE(unreadable.empty()) << c.text;
  }
}

// An unreadable line that follows no entry costs only itself. One that
// follows an entry may be the rest of that entry's name, cut at a line end
// in it: the entry goes with it, named with the line. The others stand.
TEST_F(FtpListingLines, AnUnreadableLineCostsItsOwnEntryAndTheEntryItFollows) {
  using namespace std::string_literals;
  const std::pair<ListingForm, std::string> cases[] = {
      {ListingForm::List, "this line is in no listing form"},
      {ListingForm::List, "13-01-24  10:30AM        5 month13"},
      {ListingForm::List, "01-01-24  13:30PM        5 hour13pm"},
      {ListingForm::List, "01-01-24  10:30AM        5x sizeword"},
      {ListingForm::List, "01-01-24  10:30AM        5"},
      {ListingForm::List, "-rw-r--r-- 1 root root 3 Foo 15  2024 badmonth"},
      // A NUL ends every text handed on: the name would name another object.
      {ListingForm::List, "-rw-r--r-- 1 root root 3 Mar 15  2024 bad\0name"s},
      {ListingForm::Mlsd, "type=file;size=1;noblank"},
      {ListingForm::Mlsd, "size=abc; x"},
      {ListingForm::Mlsd, "modify=2024; x"},
      {ListingForm::Mlsd, "novalue; x"},
      {ListingForm::Mlsd, "type=file;size=1; "},
      {ListingForm::Names, "a\0name"s},
      {ListingForm::List, "03-15-24  10:30AM       <DIR>          "},
      // The tail of a name split by a CR LF in it.
      {ListingForm::Mlsd, ".g711"},
  };
  for (const auto& [form, line] : cases) {
    const std::string good = form == ListingForm::List   ? "-rw-r--r-- 1 root root 3 Mar 15  2024 good"
                             : form == ListingForm::Mlsd ? "type=file;size=3; good"
                                                         : "good";
    std::vector<std::string> unreadable, suspect;
    const std::vector<ListedObject> first =
        Parse(line + "\r\n" + good + "1\r\n" + good + "2\r\n", form, &unreadable, &suspect);
    EXPECT_EQ(NamesOf(first), (std::vector<std::string>{"good1", "good2"})) << line;
    EXPECT_EQ(unreadable, std::vector<std::string>{line});
    EXPECT_TRUE(suspect.empty()) << line;
    const std::string text = SkippedText({unreadable, suspect});
    EXPECT_EQ(text, "List: skipped unreadable line \"" + ShownPlain(line) + "\"");
    EXPECT_LT(text.size(), size_t{FTP_ERROR_TEXT_SIZE});

    const std::vector<ListedObject> after =
        Parse(good + "1\r\n" + line + "\r\n" + good + "2\r\n", form, &unreadable, &suspect);
    EXPECT_EQ(NamesOf(after), std::vector<std::string>{"good2"}) << line;
    EXPECT_TRUE(unreadable.empty()) << line;
    EXPECT_EQ(suspect, std::vector<std::string>{"good1\r\n" + line});
  }
}

// A name holding a line end reads as several lines: its first part as a
// name of its own (beside the real file of that name, a name listed twice),
// the rest as empty or unreadable lines. Such an entry is left out and named
// with what followed it; a name listed twice is left out and named once, and
// so is the entry before each of its lines; the other entries stand.
TEST_F(FtpListingLines, AnEntryThatMayBeCutShortIsLeftOutAndNamed) {
  const ListingForm L = ListingForm::List, M = ListingForm::Mlsd, N = ListingForm::Names;
  const auto mlsd = [](const std::string& name) { return "type=file;size=1; " + name + "\r\n"; };
  const auto unix = [](const std::string& name) { return "-rw-r--r-- 1 root root 3 Mar 15  2024 " + name + "\r\n"; };
  const auto dos = [](const std::string& name) { return "03-15-24  10:30AM                 1234 " + name + "\r\n"; };
  const struct {
    ListingForm form;
    std::string text;
    std::vector<std::string> names, suspect;
  } cases[] = {
      {M, mlsd("0010.g711") + mlsd("0012.g711\r\n") + mlsd("0013.g711"), {"0010.g711", "0013.g711"}, {"0012.g711\r\n"}},
      {M, mlsd("0010.g711") + mlsd("0012.g711\r\n"), {"0010.g711"}, {"0012.g711\r\n"}},
      {M, mlsd("0011.g711\r\nzz.g711") + mlsd("0011.g711"), {"0011.g711"}, {"0011.g711\r\nzz.g711"}},
      {M, mlsd("0011.g711") + mlsd("0011.g711\r\nzz.g711"), {"0011.g711"}, {"0011.g711\r\nzz.g711"}},
      {M, mlsd("a\r\nb\r\n\r\nc") + mlsd("d"), {"d"}, {"a\r\nb\r\n\r\nc"}},
      {L, unix("0012.g711\r\n") + unix("0011.g711\r\nzz.g711") + unix("0011.g711"), {"0011.g711"},
       {"0012.g711\r\n", "0011.g711\r\nzz.g711"}},
      {L, dos("0012.g711\r\n") + dos("0011.g711\r\nzz.g711") + dos("0011.g711"), {"0011.g711"},
       {"0012.g711\r\n", "0011.g711\r\nzz.g711"}},
      // A line end in a name that was made to look like a line of its own.
      {M, mlsd("0011.g711\r\n" + mlsd("0013.g711") + "0014.g711") + mlsd("0011.g711"), {},
       {"0011.g711", "0013.g711\r\n0014.g711"}},
      // A name listed twice, and the entry before each: "x" may hold a line
      // end and the line after it.
      {M, mlsd("0011.g711") + mlsd("x") + mlsd("0011.g711") + mlsd("0011.g711") + mlsd("y"), {"y"},
       {"0011.g711", "x"}},
      // Names alone: the rest of a name reads as a name, the one before a
      // name listed again.
      {N, "0011.g711\r\nzz.g711\r\n0011.g711\r\n", {}, {"0011.g711", "zz.g711"}},
      {N, "a\r\n\r\nb\r\n", {"b"}, {"a\r\n"}},
      // A listing whose lines end in a bare LF.
      {M, "type=file;size=1; a\n\ntype=file;size=1; b\n", {"b"}, {"a\n"}},
  };
  for (const auto& c : cases) {
    std::vector<std::string> unreadable, suspect;
    EXPECT_EQ(NamesOf(Parse(c.text, c.form, &unreadable, &suspect)), c.names) << c.text;
    EXPECT_EQ(suspect, c.suspect) << c.text;
    EXPECT_TRUE(unreadable.empty()) << c.text;
  }
}

// A folder as a server lists it, detailed in one form and by names alone,
// each name as it is, a line end in it included.
struct TFolder {
  struct TObject {
    std::string name;
    bool folder = false;
  };
  std::vector<TObject> objects;

  static std::string Line(ListingForm form, const TObject& o) {
    switch (form) {
      case ListingForm::Mlsd: return std::string(o.folder ? "type=dir" : "type=file;size=1") + "; " + o.name;
      case ListingForm::List: return (o.folder ? "drwxr-xr-x 2" : "-rw-r--r-- 1") + std::string(" ftp ftp 1 Mar 15  2024 ") + o.name;
      case ListingForm::Names: break;
    }
    return o.name;
  }
  // The detailed listing, in the reverse order when told (MLSD lists in the
  // folder's order, LIST and NLST by name).
  std::string Detailed(ListingForm form, bool reversed) const {
    std::string text;
    for (const TObject& o : objects) text = reversed ? Line(form, o) + "\r\n" + text : text + Line(form, o) + "\r\n";
    return text;
  }
  std::string Names() const { return Detailed(ListingForm::Names, false); }
};

// A DOS line, for names that forge one.
std::string DosLine(const std::string& name) { return "03-15-24  10:30AM                 1234 " + name; }

// A name that holds a line end and a whole well-formed line after it (in any
// form) adds no entry, nor hides a real one: read against the names alone,
// the forged line names nothing there, or its name is there once and it
// runs on after the first part of the odd name. Whatever a folder holds, an
// entry stands only for a name of the folder that holds no line end; where a
// name is listed twice, what may not be told apart is left out, named.
TEST_F(FtpListingLines, AForgedLineInANameAddsNoEntry) {
  const auto unix = [](const std::string& name) { return TFolder::Line(ListingForm::List, {name}); };
  const auto mlsd = [](const std::string& name) { return TFolder::Line(ListingForm::Mlsd, {name}); };
  const std::string forgedUnix = unix("0010.g711");
  const struct {
    const char* name;
    std::vector<TFolder::TObject> objects;
    std::vector<std::string> standing;  // by name: at least these, and no name that is not one of the folder's
  } cases[] = {
      {"a plain folder", {{"0010.g711"}, {"0011.g711"}, {"board.cfg"}, {"0015.g711", true}, {"empty", true}},
       {"0010.g711", "0011.g711", "0015.g711", "board.cfg", "empty"}},
      {"a prompt that is not there", {{"0010.g711"}, {"0011.g711"}, {"0013.g711\r\n" + unix("0099.g711")}},
       {"0010.g711", "0011.g711"}},
      {"in MLSD", {{"0010.g711"}, {"0013.g711\r\n" + mlsd("0099.g711")}}, {"0010.g711"}},
      {"in DOS", {{"0010.g711"}, {"0013.g711\r\n" + DosLine("0099.g711")}}, {"0010.g711"}},
      {"a prompt that is there", {{"0010.g711"}, {"0011.g711"}, {"0013.g711\r\n" + unix("0010.g711")}},
       {"0010.g711", "0011.g711"}},
      {"as MLSD", {{"0010.g711"}, {"0013.g711\r\n" + mlsd("0010.g711")}}, {"0010.g711"}},
      {"a name alone", {{"0010.g711"}, {"0013.g711\r\n0010.g711"}}, {"0010.g711"}},
      {"two lines", {{"0010.g711"}, {"0013.g711\r\n" + unix("0098.g711") + "\r\n" + mlsd("0099.g711")}},
       {"0010.g711"}},
      // The forged line is also the name of a file of its own: which of the
      // two lines is the file's may not be told, and neither counts.
      {"a file of the forged line's name",
       {{"0010.g711"}, {"0013.g711\r\n" + forgedUnix}, {forgedUnix}, {"0011.g711"}}, {"0011.g711"}},
  };
  for (const ListingForm form : {ListingForm::Mlsd, ListingForm::List}) {
    for (const auto& c : cases) {
      for (const bool reversed : {false, true}) {
        SCOPED_TRACE(std::string(c.name) + (form == ListingForm::Mlsd ? ", MLSD" : ", LIST") +
                     (reversed ? ", in another order" : ""));
        const TFolder folder{c.objects};
        std::vector<ListedObject> out;
        ListingSkips skipped;
        ParseCheckedListing(folder.Detailed(form, reversed), form, folder.Names(), out, skipped);
        std::set<std::string> names, plain;
        for (const ListedObject& o : out) names.insert(o.name);
        for (const TFolder::TObject& o : c.objects)
          if (o.name.find("\r\n") == std::string::npos) plain.insert(o.name);
        EXPECT_TRUE(std::includes(names.begin(), names.end(), c.standing.begin(), c.standing.end()))
            << ::testing::PrintToString(names);
        EXPECT_TRUE(std::includes(plain.begin(), plain.end(), names.begin(), names.end()))
            << ::testing::PrintToString(names);
        // Every odd name is named: whole, or by its first part where what
        // follows may not be told from a line of its own.
        const auto named = [&](const std::string& text) {
          return std::find(skipped.suspect.begin(), skipped.suspect.end(), text) != skipped.suspect.end();
        };
        for (const TFolder::TObject& o : c.objects) {
          if (o.name.find("\r\n") == std::string::npos) continue;
          EXPECT_TRUE(named(o.name) || named(o.name.substr(0, o.name.find("\r\n")))) << ShownPlain(o.name);
        }
        EXPECT_TRUE(skipped.unreadable.empty());
        for (const ListedObject& o : out)
          EXPECT_EQ(o.type, o.name == "0015.g711" || o.name == "empty" ? ftpoDirectory : ftpoFile) << o.name;
      }
    }
  }
}

// The text names the first line skipped, by its end where the name is, and
// their number; it fits the error text, and shows no control character
// below blank.
TEST(FtpListingSkipped, TheTextNamesTheFirstLineByItsEnd) {
  EXPECT_EQ(SkippedText({}), "");
  const std::string longLine = std::string(500, 'x') + "\x01\x1b" + "the-end-of-it";
  EXPECT_EQ(SkippedText({{longLine}, {}}),
            "List: skipped unreadable line \"..." + std::string(32, 'x') + "??the-end-of-it\"");
  const std::string many = SkippedText({{longLine, "b", "c"}, {}});
  EXPECT_EQ(many, "List: skipped 3 unreadable lines, first \"..." + std::string(32, 'x') + "??the-end-of-it\"");
  EXPECT_LT(SkippedText({std::vector<std::string>(100000, longLine), {}}).size(), size_t{FTP_ERROR_TEXT_SIZE});
  // Cut at a character: no octet of a UTF-8 sequence is left alone.
  std::string cyrillic;
  for (int i = 0; i < 30; ++i) cyrillic += "\xd0\x90";
  std::string shown;
  for (int i = 0; i < 23; ++i) shown += "\xd0\x90";
  EXPECT_EQ(SkippedText({{std::string(10, 'x') + cyrillic}, {}}), "List: skipped unreadable line \"..." + shown + "\"");
}

// The entries left out are named, as many as fit, a line end in them as
// "??"; with them the unreadable lines as above, as far as the text holds.
TEST(FtpListingSkipped, TheTextNamesTheEntriesLeftOut) {
  EXPECT_EQ(SkippedText({{}, {"0012.g711\r\n"}}), "List: skipped suspect entry \"0012.g711??\"");
  EXPECT_EQ(SkippedText({{}, {"0012.g711\r\n", "0011.g711\r\nzz.g711"}}),
            "List: skipped 2 suspect entries \"0012.g711??\", \"0011.g711??zz.g711\"");
  EXPECT_EQ(SkippedText({{"junk"}, {"0011.g711"}}),
            "List: skipped suspect entry \"0011.g711\"; unreadable line \"junk\"");
  const std::string many = SkippedText({{}, std::vector<std::string>(1000, "0011.g711\r\nzz.g711")});
  EXPECT_EQ(many.rfind("List: skipped 1000 suspect entries \"0011.g711??zz.g711\", \"0011.g711??zz.g711\"", 0), 0u)
      << many;
  EXPECT_EQ(many.substr(many.size() - 5), ", ...") << many;
  EXPECT_LT(many.size(), size_t{FTP_ERROR_TEXT_SIZE});
  std::string cyrillic;
  for (int i = 0; i < 40; ++i) cyrillic += "\xd0\x90";
  for (const std::string& text : {SkippedText({{cyrillic}, {cyrillic}}), SkippedText({{}, {cyrillic, cyrillic}})}) {
    EXPECT_LT(text.size(), size_t{FTP_ERROR_TEXT_SIZE}) << text;
    // Cut at a character: every lead octet keeps its second one.
    EXPECT_EQ(text.find("\xd0."), std::string::npos) << text;
    EXPECT_EQ(text.find("\xd0\""), std::string::npos) << text;
    EXPECT_EQ(text.find("\"\x90"), std::string::npos) << text;
  }
}

}  // namespace
