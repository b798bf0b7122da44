#pragma once

#include <cstdint>
#include <string>
#include <string_view>

/// How host_port_text writes an IPv6 address (a host that holds ':').
enum class Ipv6Form {
  BRACKETS,  ///< "[2001:db8::1]:8080", as in a URL
  BARE,      ///< "2001:db8::1:8080"
};

/// "host:port", an IPv6 address written as `form` says; names and IPv4
/// addresses are written as they are.
std::string host_port_text(std::string_view host, uint16_t port,
                           Ipv6Form form = Ipv6Form::BRACKETS);
