#pragma once
// The one rule both programs apply to an HSM address written as numbers:
// the C library's resolver reads more than four decimal octets as an IPv4
// address (a leading 0 makes a part octal, 0x hexadecimal, and fewer than four
// parts fill the last one), so "10.000.001.010" reaches 10.0.1.8 and
// "0x7f.1" 127.0.0.1. Whoever wrote such a text most likely meant another
// host, and whoever may edit the file can use it to send the client elsewhere
// while the file seems to name a harmless address.

#include <optional>
#include <string>
#include <string_view>

namespace quillon::support {

// Why `text` may not be used as a host name, or nothing. A text is refused
// when the C library reads it as an IPv4 address (inet_aton) but it is not
// the standard dotted form of one (inet_pton); the reason names the address
// the library would have reached and follows the text in a message, as in
// "0177.0.0.1 " + reason.
std::optional<std::string> ipv4_form_fault(std::string_view text);

}  // namespace quillon::support
