// Addresses, networks and their comma lists as the settings and the server
// library's parameter text write them.
#include <gtest/gtest.h>

#include "base/Networks.h"

namespace {

uint32_t Address(const char* text) {
  uint32_t a = 0;
  EXPECT_TRUE(ParseIPv4Address(text, a)) << text;
  return a;
}

TEST(Networks, OnlyADottedAddressOfFourDecimalPartsIsAnAddress) {
  struct TCase {
    const char* text;
    bool address;
  };
  const TCase cases[] = {
      {"127.0.0.1", true},   {"10.1.2.3", true},    {"0.0.0.0", true},      {"255.255.255.255", true},
      {"", false},           {"localhost", false},  {"10.1.2", false},      {"10.1.2.3.4", false},
      {"256.1.2.3", false},  {" 10.1.2.3", false},  {"10.1.2.3 ", false},   {"0x7f.0.0.1", false},
      {"127.1", false},      {"::1", false},        {"10.1.2.3,NOTPKT=NO", false},
  };
  for (const TCase& c : cases) {
    uint32_t a = 0;
    EXPECT_EQ(ParseIPv4Address(c.text, a), c.address) << "'" << c.text << "'";
  }
  EXPECT_EQ(Address("10.1.2.3"), 0x0A010203u);
}

TEST(Networks, ANetworkHoldsTheAddressesItsPrefixCovers) {
  struct TCase {
    const char* network;
    const char* inside;
    const char* outside;  // null: every address is inside
  };
  const TCase cases[] = {
      {"127.0.0.2", "127.0.0.2", "127.0.0.1"},
      {"127.0.0.2/32", "127.0.0.2", "127.0.0.3"},
      {"10.1.2.0/24", "10.1.2.255", "10.1.3.0"},
      {"10.1.2.77/24", "10.1.2.1", "10.1.1.255"},  // the host bits do not count
      {"10.0.0.0/8", "10.255.0.1", "11.0.0.0"},
      {"192.168.4.0/23", "192.168.5.9", "192.168.6.0"},
      {"0.0.0.0/0", "203.0.113.9", nullptr},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.network);
    TIPv4Network n;
    ASSERT_TRUE(ParseIPv4Network(c.network, n));
    EXPECT_TRUE(n.Contains(Address(c.inside)));
    if (c.outside != nullptr) {
      EXPECT_FALSE(n.Contains(Address(c.outside)));
    }
  }
  for (const char* bad : {"10.1.2.0/33", "10.1.2.0/", "10.1.2.0/-1", "10.1.2.0/ 8", "10.1.2.0/008", "10.1.2/24",
                          "/24", "host/24", "10.1.2.0/24/8"}) {
    TIPv4Network n;
    EXPECT_FALSE(ParseIPv4Network(bad, n)) << bad;
  }
}

TEST(Networks, AListIsReadWholeOrNotAtAll) {
  struct TCase {
    const char* text;
    bool read;
    std::vector<std::string> items;
    const char* bad;
  };
  const TCase cases[] = {
      {"", true, {}, ""},
      {"  \t ", true, {}, ""},
      {"127.0.0.1", true, {"127.0.0.1"}, ""},
      {"127.0.0.1, 10.1.2.0/24", true, {"127.0.0.1", "10.1.2.0/24"}, ""},
      {" 10.0.0.1 ,\t10.0.0.2 ", true, {"10.0.0.1", "10.0.0.2"}, ""},
      // An empty item, a name or a cut network would make the list shorter
      // than its writer meant, or empty, which admits everybody.
      {",", false, {}, ""},
      {"127.0.0.1,", false, {}, ""},
      {"127.0.0.1,,10.0.0.1", false, {}, ""},
      {"127.0.0.1, control.example", false, {}, "control.example"},
      {"10.1.2.0/33, 127.0.0.1", false, {}, "10.1.2.0/33"},
      {"127.0.0.1 10.0.0.1", false, {}, "127.0.0.1 10.0.0.1"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::string("'") + c.text + "'");
    std::vector<std::string> items = {"left over"};
    std::string bad;
    EXPECT_EQ(SplitNetworkList(c.text, items, bad), c.read);
    EXPECT_EQ(items, c.items);
    if (!c.read) {
      EXPECT_EQ(bad, c.bad);
    }
  }
}

}  // namespace
