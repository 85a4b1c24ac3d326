#pragma once
// Bytes a peer sent, shown in a log line or an error so that a peer that is
// no HSM (a web server given the HSM's address, a service of another kind)
// shows itself: at most `kShownBytes` of them, printable ASCII as it is and
// every other byte escaped, so the text is safe to print whatever was sent.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

namespace quillon::link {

// The most of a peer's bytes an error or a log line shows.
inline constexpr std::size_t kShownBytes = 64;

// Appends `bytes` to `out`: printable ASCII as it is, backslash, CR, LF and
// tab as \\, \r, \n and \t, and every other byte as \xNN.
void append_escaped_bytes(std::string& out, std::span<const std::uint8_t> bytes);

}  // namespace quillon::link
