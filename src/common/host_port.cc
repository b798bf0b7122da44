/*
 * Joins host and port into one text; the host is not parsed, a ':' in it is enough to count as
 * IPv6.
 */
#include "common/host_port.h"

std::string host_port_text(std::string_view host, uint16_t port, Ipv6Form form) {
  const bool brackets = form == Ipv6Form::BRACKETS && host.find(':') != std::string_view::npos;
  std::string text;
  if (brackets) text += '[';
  text += host;
  if (brackets) text += ']';
  text += ':';
  text += std::to_string(port);
  return text;
}
