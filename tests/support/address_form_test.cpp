#include "support/address_form.hpp"

#include <gtest/gtest.h>

namespace quillon::support {
namespace {

// Every text the C library reads as an IPv4 address but not in its standard
// form is refused, naming the address it would reach; the standard form,
// host names and IPv6 addresses pass.
TEST(AddressForm, NonStandardIpv4FormsAreRefusedWithTheAddressTheyReach) {
  const struct {
    std::string_view text;
    std::string_view reaches;  // empty: accepted
  } cases[] = {
      {"10.0.0.1", ""},
      {"0.0.0.0", ""},
      {"255.255.255.255", ""},
      {"hsm1.example.com", ""},
      {"10.0.0.1a", ""},
      {"0x7g.0.0.1", ""},
      {"256.0.0.1", ""},
      {"fe80::1", ""},
      {"::ffff:10.0.0.1", ""},
      {"", ""},
      {"10.000.001.010", "10.0.1.8"},
      {"0177.0.0.1", "127.0.0.1"},
      {"0x7f.0.0.1", "127.0.0.1"},
      {"0X7F.0.0.1", "127.0.0.1"},
      {"127.1", "127.0.0.1"},
      {"2130706433", "127.0.0.1"},
      {"0x7f000001", "127.0.0.1"},
      {"010.0.0.1", "8.0.0.1"},
      // The resolver stops at white space and takes what came before it.
      {"127.0.0.1 hsm1", "127.0.0.1"},
  };
  for (const auto& c : cases) {
    auto fault = ipv4_form_fault(c.text);
    if (c.reaches.empty()) {
      EXPECT_FALSE(fault.has_value()) << c.text << ": " << fault.value_or("");
      continue;
    }
    ASSERT_TRUE(fault.has_value()) << c.text;
    EXPECT_EQ(*fault, "is read by the C library as the IPv4 address " + std::string(c.reaches) +
                          " (a part with a leading 0 is octal, with 0x hexadecimal, and fewer than four parts fill "
                          "the last one); write an IPv4 address as four decimal octets without leading zeros")
        << c.text;
  }
}

}  // namespace
}  // namespace quillon::support
