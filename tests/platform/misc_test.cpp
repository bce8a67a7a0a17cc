#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <stdexcept>
#include <tuple>

#include "platform/DateTime.h"
#include "platform/Exception.h"
#include "platform/List.h"
#include "platform/LocalHost.h"
#include "platform/Tick.h"

TEST(Exceptions, RecordTypeFileAndLine) {
  int line = 0;
  try {
    line = __LINE__ + 1;
    THROW_EXC(EInOutError, "disk gone");
  } catch (const Exception& e) {
    EXPECT_EQ(e.TypeName(), "EInOutError");
    EXPECT_EQ(e.Message(), "disk gone");
    EXPECT_STREQ(e.what(), "disk gone");
    EXPECT_EQ(e.File(), "misc_test.cpp");
    EXPECT_EQ(e.Line(), line);
  }
  Exception plain("x");
  EXPECT_EQ(plain.TypeName(), "Exception");
  EXPECT_EQ(plain.File(), "");
  EXPECT_EQ(plain.Line(), 0);
  EXPECT_EQ(DemangledTypeName(typeid(std::runtime_error)), "std::runtime_error");
}

TEST(Exceptions, CaughtExceptionTellsWhatIsBeingHandled) {
  tCaughtException family, standard, other;
  int line = 0;
  try {
    line = __LINE__ + 1;
    THROW_EXC(EConvertError, "bad");
  } catch (...) {
    family = CaughtException();
  }
  try {
    throw std::out_of_range("far");
  } catch (...) {
    standard = CaughtException();
  }
  try {
    throw 7;
  } catch (...) {
    other = CaughtException();
  }
  EXPECT_TRUE(family.Family);
  EXPECT_EQ(family.TypeName, "EConvertError");
  EXPECT_EQ(family.Text, "bad");
  EXPECT_EQ(family.WhereTail(), ", File='misc_test.cpp', StrNumber=" + std::to_string(line) + "]");

  EXPECT_FALSE(standard.Family);
  EXPECT_EQ(standard.TypeName, "std::out_of_range");
  EXPECT_EQ(standard.Text, "far");
  EXPECT_EQ(standard.WhereTail(), ", File='unknown', StrNumber=0]");

  EXPECT_FALSE(other.Family);
  EXPECT_EQ(other.TypeName, "unknown");
  EXPECT_EQ(other.Text, "");
  EXPECT_EQ(other.WhereTail(), ", File='unknown', StrNumber=0]");
}

TEST(List, IndexesFromZeroAndChecksThem) {
  int a = 1, b = 2, c = 3;
  TList l;
  EXPECT_EQ(l.Add(&a), 0);
  l.Add(&c);
  l.Insert(1, &b);
  ASSERT_EQ(l.Count(), 3);
  EXPECT_EQ(l.Items(1), &b);
  EXPECT_EQ(l.IndexOf(&c), 2);
  l.Delete(0);
  EXPECT_EQ(l.First(), &b);
  EXPECT_EQ(l.Remove(&c), 1);
  EXPECT_EQ(l.Remove(&c), -1);
  EXPECT_EQ(l.Count(), 1);
  EXPECT_THROW(l.Items(1), EListError);
  EXPECT_THROW(l.Items(-1), EListError);
  EXPECT_THROW(l.Delete(5), EListError);
  l.Clear();
  EXPECT_THROW(l.Last(), EListError);
}

TEST(DateTime, EncodesDaysSince1899AndFormatsTheStamp) {
  EXPECT_DOUBLE_EQ(EncodeDateTime(TLocalTime{}), 0.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(TLocalTime{1970, 1, 1, 0, 0, 0, 0}), 25569.0);
  EXPECT_DOUBLE_EQ(EncodeDateTime(TLocalTime{2017, 5, 3, 12, 0, 0, 0}), 42858.5);
  EXPECT_EQ(FormatTimeStamp(TLocalTime{2017, 5, 3, 9, 7, 5, 31}), "09:07:05.031 ");
  // The log gives a line's stamp to the remote library as the number, and
  // takes it back from there.
  for (const TLocalTime& t : {TLocalTime{}, TLocalTime{1970, 1, 1, 0, 0, 0, 0}, TLocalTime{2017, 5, 3, 14, 5, 9, 42},
                              TLocalTime{2024, 2, 29, 23, 59, 59, 999}}) {
    const TLocalTime back = DecodeDateTime(EncodeDateTime(t));
    EXPECT_EQ(std::tie(back.Year, back.Month, back.Day, back.Hour, back.Minute, back.Second, back.Millisecond),
              std::tie(t.Year, t.Month, t.Day, t.Hour, t.Minute, t.Second, t.Millisecond));
  }
  TLocalTime now = LocalNow();
  EXPECT_GE(now.Year, 2020);
  EXPECT_LT(now.Millisecond, 1000);
}

TEST(Tick, CountsMilliseconds) {
  uint32_t a = GetTickCount();
  uint32_t b = GetTickCount();
  EXPECT_LT(static_cast<uint32_t>(b - a), 1000u);
}

// A host that a link may not name when the program's own server listens on
// its port: this machine by name, by the loopback range or "any", or by an
// address of one of its interfaces, in each form the link library connects
// to (its short, single-number, hexadecimal and IPv4-mapped forms too); no
// other, and none the library cannot connect to (an IPv6 address).
TEST(LocalHost, NamesThisMachineOnly) {
  struct Case {
    const char* host;
    bool local;
  } const cases[] = {
      {"localhost", true},
      {"LocalHost", true},
      {"127.0.0.1", true},
      {"127.255.3.4", true},
      {" 127.0.0.1 ", true},
      {"0.0.0.0", true},
      {"192.0.2.1", false},
      {"128.0.0.1", false},
      {"", false},
      {"localhost.invalid", false},
      {"127.0.0.1:80", false},
      {"::1", false},
      {"127.1", true},
      {"0", true},
      {"2130706433", true},
      {"0x7f000001", true},
      {"0177.0.0.1", true},
      {"::ffff:127.0.0.1", true},
      {"::FFFF:7f00:1", true},
      {"::ffff:192.0.2.1", false},
      {"3221225985", false},
      {"192.0.513", false},
      {"[::ffff:127.0.0.1]", false},
  };
  for (const Case& c : cases) EXPECT_EQ(IsLocalHost(c.host), c.local) << c.host;
  // Each IPv4 address of this machine's interfaces.
  ifaddrs* list = nullptr;
  ASSERT_EQ(getifaddrs(&list), 0);
  for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
    if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr, text, sizeof text);
    EXPECT_TRUE(IsLocalHost(text)) << text;
  }
  freeifaddrs(list);
}

// A server on one address is reached by that address in any of its forms,
// and by 0.0.0.0; a server on every address as IsLocalHost says.
TEST(LocalHost, ReachesAServerWhereItListens) {
  struct Case {
    const char* host;
    const char* listening;
    bool reaches;
  } const cases[] = {
      {"127.0.0.3", "127.0.0.3", true},
      {"127.3", "127.0.0.3", true},
      {"2130706435", "127.0.0.3", true},
      {"::ffff:127.0.0.3", "127.0.0.3", true},
      {"0", "127.0.0.3", true},
      {"0.0.0.0", "127.0.0.3", true},
      {"127.0.0.1", "127.0.0.3", false},
      {"localhost", "127.0.0.3", false},
      {"127.1", "127.0.0.3", false},
      {"localhost", "127.0.0.1", true},
      {"::ffff:127.0.0.1", "127.0.0.1", true},
      {"192.0.2.1", "192.0.2.1", true},
      {"127.1", "", true},
      {"::ffff:127.0.0.9", "0.0.0.0", true},
      {"192.0.2.1", "", false},
      {"::1", "127.0.0.1", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(ReachesLocalServer(c.host, c.listening), c.reaches) << c.host << " on " << c.listening;
}
