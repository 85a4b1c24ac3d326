#pragma once
// Operator input of the request library: lines and secrets (with echo off)
// read from a terminal the caller names, and the crypto device nodes. The
// library never reaches for the host's terminal by itself: callers pass the
// descriptor to read. Secrets live in wiped buffers.

#include "request_lib/wire_names.hpp"
#include "support/secret_vec.hpp"

#include <cstdint>
#include <optional>
#include <string>

namespace quillon::request_lib {

// One line without its newline; the character count with the newline, or -1.
long read_string_from_stdin(int fd, support::SecretVec& line);
// With echo off: 0; 1 terminal or read failure; 3 (when `max` is not 0) a
// text of `max` or more characters, or none. The text ends at its first zero
// byte.
int readhiddenstring(int fd, support::SecretVec& text, std::size_t max);
// At most 32 characters; confirmed by a second entry when longer than 6.
// 0; 1; 2 (nothing to read into, or disabled); 3 (too long); 4 (mismatch).
int read_and_verify_hidden_passwd(int fd, support::SecretVec* password, std::uint32_t* length, int enable, int confirm);
// Any length, not empty; `text` must be empty on entry.
int read_and_verify_hidden_string(int fd, support::SecretVec* text, std::uint32_t* length, int enable1, int enable2,
                                  int confirm);

// The device node base name ("/dev/zelkfips"; index i > 0 appends the digit).
void set_device_node_base(std::string base);
int CspInitialize(std::uint32_t index);
int CspShutdown(std::uint32_t index);
// Issues the device control request 0xC010C007 with the 16-byte argument.
int CspDebug(void* argument, std::uint32_t index);

}  // namespace quillon::request_lib
