#pragma once
// Reading a file that holds a secret (a private key): the bytes go from the
// kernel straight into secret memory, so no stream buffer or growing string
// is ever freed with a copy of them.

#include "support/secret_vec.hpp"

#include <optional>
#include <string>

namespace quillon::support {

// The whole file, or nothing when it cannot be opened or read.
std::optional<SecretVec> read_secret_file(const std::string& path);

}  // namespace quillon::support
