/*
 * Checks that address text becomes a value compared by the address it stands for, not by its
 * spelling, and that range and loopback questions are answered on that value. The range test
 * depends on the parsing the first test settles, since it parses both sides before asking whether
 * one contains the other. An IPv4 address and its "::ffff:" IPv6 form count as the same address in
 * parsing, ranges and loopback alike.
 */
#include "util/ipaddr.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tw {
namespace {

TEST(IPAddress, ParsesLiteralsOfBothFamilies) {
  struct Case {
    std::string text;
    std::string sameAs;  // another spelling of the same address; empty: not an address
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "::ffff:127.0.0.1"},
      {"0.0.0.0", "::ffff:0:0"},
      {"255.255.255.255", "::ffff:ffff:ffff"},
      {"::1", "0:0:0:0:0:0:0:1"},
      {"::", "0:0:0:0:0:0:0:0"},
      {"2001:db8::", "2001:DB8:0:0:0:0:0:0"},
      {"fe80::1:2", "fe80:0:0:0:0:0:1:2"},
      {"1:2:3:4:5:6:7:8", "1:2:3:4:5:6:7:8"},
      {"::ffff:10.1.2.3", "10.1.2.3"},
      {"1::", "1:0:0:0:0:0:0:0"},
      {"256.0.0.1", ""},
      {"1.2.3", ""},
      {"1.2.3.4.5", ""},
      {"01.2.3.4", ""},  // a leading zero could be read as octal
      {"1.2.3.4 ", ""},
      {"-1.2.3.4", ""},
      {"1:2:3:4:5:6:7:8:9", ""},
      {"1::2::3", ""},
      {"12345::", ""},
      {"1:", ""},
      {":1", ""},
      {":::", ""},
      {"1:2:3:4:5:6:7::8", ""},  // "::" standing for no group at all
      {"[::1]", ""},
      {"::1%eth0", ""},
      {"g::", ""},
      {"", ""},
      {"localhost", ""},
  };
  for (const auto& c : cases) {
    const auto parsed = parseIPAddress(c.text);
    // Refused rows stop here, since there is no parsed value to compare.
    if (c.sameAs.empty()) {
      EXPECT_FALSE(parsed) << c.text;
      continue;
    }
    // ASSERT rather than EXPECT, because the comparison below dereferences both results; a failure
    // leaves the test and skips the later rows.
    ASSERT_TRUE(parsed) << c.text;
    const auto other = parseIPAddress(c.sameAs);
    ASSERT_TRUE(other) << c.sameAs;
    EXPECT_EQ(*parsed, *other) << c.text << " vs " << c.sameAs;
  }
}

TEST(IPAddress, RangesAndLoopback) {
  struct Case {
    std::string range;
    std::string address;
    bool inside;
  };
  const std::vector<Case> cases = {
      {"10.0.0.0/8", "10.255.1.2", true},
      {"10.0.0.0/8", "11.0.0.1", false},
      {"192.168.1.0/24", "192.168.1.255", true},
      {"192.168.1.0/24", "192.168.2.0", false},
      {"192.168.1.128/25", "192.168.1.127", false},
      {"192.168.1.128/25", "192.168.1.128", true},
      {"0.0.0.0/0", "8.8.8.8", true},
      {"1.2.3.4/32", "1.2.3.4", true},
      {"1.2.3.4/32", "1.2.3.5", false},
      {"10.0.0.0/8", "::1", false},
      {"10.0.0.0/8", "::ffff:10.0.0.1", true},
      {"fd00::/8", "fdab::1", true},
      {"fd00::/8", "fe00::1", false},
      {"2001:db8::/33", "2001:db8:7fff::", true},
      {"2001:db8::/33", "2001:db8:8000::", false},
      {"::/0", "::1", true},
  };
  for (const auto& c : cases) {
    const auto range = parseIPRange(c.range);
    const auto address = parseIPAddress(c.address);
    ASSERT_TRUE(range && address) << c.range << " " << c.address;
    EXPECT_EQ(inRange(*range, *address), c.inside) << c.address << " in " << c.range;
  }

  // A range needs an address, a slash and a decimal length no greater than the family's width, 32
  // or 128. A bare address is not taken as a range of one.
  for (const std::string bad : {"10.0.0.0/33", "::/129", "10.0.0.0/", "10.0.0.0/x", "10.0.0.0", "host/8", "/8"}) {
    EXPECT_FALSE(parseIPRange(bad)) << bad;
  }

  struct Loop {
    std::string address;
    bool loopback;
  };
  const std::vector<Loop> loops = {
      {"127.0.0.1", true},  {"127.255.0.9", true}, {"::1", true},       {"::ffff:127.0.0.2", true},
      {"128.0.0.1", false}, {"::2", false},        {"10.0.0.1", false}, {"::", false},
  };
  // Rows must hold valid addresses, because the parse result is dereferenced directly.
  for (const auto& l : loops) EXPECT_EQ(isLoopback(*parseIPAddress(l.address)), l.loopback) << l.address;
}

}  // namespace
}  // namespace tw
