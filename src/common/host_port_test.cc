/*
 * Checks host_port_text against a table that includes both ends of the port range, 0 and 65535.
 */
#include "common/host_port.h"

#include <gtest/gtest.h>

namespace {

TEST(HostPortText, BracketsOnlyAnIpv6AddressAndOnlyWhenAsked) {
  struct Case {
    std::string_view host;
    uint16_t port;
    Ipv6Form form;
    std::string_view text;
  };
  const Case cases[] = {
      {"127.0.0.1", 8000, Ipv6Form::BRACKETS, "127.0.0.1:8000"},
      {"rotate.aprs2.net", 14580, Ipv6Form::BRACKETS, "rotate.aprs2.net:14580"},
      {"::1", 9090, Ipv6Form::BRACKETS, "[::1]:9090"},
      {"2001:db8::1", 65535, Ipv6Form::BRACKETS, "[2001:db8::1]:65535"},
      {"::1", 9090, Ipv6Form::BARE, "::1:9090"},
      {"127.0.0.1", 0, Ipv6Form::BARE, "127.0.0.1:0"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(host_port_text(c.host, c.port, c.form), c.text);
  }
}

}  // namespace
