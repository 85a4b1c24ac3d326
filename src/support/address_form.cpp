/*
 * Finds texts that the lenient inet_aton accepts but the strict inet_pton refuses, and words the
 * reason for a message.
 */
#include "support/address_form.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <netinet/in.h>

namespace quillon::support {

std::optional<std::string> ipv4_form_fault(std::string_view text) {
  // As the resolver sees it: a C string, up to its first NUL.
  const std::string name(text);
  in_addr read_as{};
  // Zero means the text is no numeric address at all, such as an ordinary host name, so there is
  // nothing to object to.
  if (::inet_aton(name.c_str(), &read_as) == 0) return std::nullopt;
  in_addr standard{};
  if (::inet_pton(AF_INET, name.c_str(), &standard) == 1) return std::nullopt;
  char reached[INET_ADDRSTRLEN] = {};
  ::inet_ntop(AF_INET, &read_as, reached, sizeof reached);
  return fmt::format(
      "is read by the C library as the IPv4 address {} (a part with a leading 0 is octal, with 0x hexadecimal, "
      "and fewer than four parts fill the last one); write an IPv4 address as four decimal octets without leading "
      "zeros",
      reached);
}

}  // namespace quillon::support
