// Helpers shared by the crypto tests: hex, vector files, error codes.
#pragma once

#include "crypto/err/err.h"
#include "tests/common/hex.hpp"
#include "tests/common/oracles.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace crypto_test {

using Bytes = std::vector<uint8_t>;

inline Bytes from_hex(std::string_view hex) {
  return quillon::testing::hex(hex);
}
std::string to_hex(const uint8_t* data, size_t len);
inline std::string to_hex(const Bytes& b) {
  return to_hex(b.data(), b.size());
}
Bytes bytes_of(const std::string& text);
// Deterministic pseudo-random bytes for differential tests.
Bytes pattern(size_t len, uint32_t seed);

// One record of a NIST/RFC vector file: "Key = value" lines between blank lines.
using Record = std::map<std::string, std::string>;
// The vectors of the Debian package, or empty when it is not installed.
std::string vector_dir();
std::vector<Record> load_records(const std::string& relative_path);

// Ends the test when the vectors are missing: a failure in CI builds, a skip
// with the reason elsewhere (common/oracles.hpp).
#define REQUIRE_VECTORS()                  \
  if (::crypto_test::vector_dir().empty()) \
  QUILLON_ORACLE_MISSING() << "python3-cryptography-vectors is not installed (scripts/install-deps.sh adds it)"

// The npm oracles (tools/oracles/node_modules). oracle_module(name) is the
// absolute path of an installed package, or empty when it is missing.
std::string oracle_module(const std::string& package);
// Runs an ES module script under Node and returns its standard output lines.
std::vector<std::string> run_node(const std::string& script);

// Ends the test when the npm package is missing, as REQUIRE_VECTORS does.
#define REQUIRE_ORACLE(package)                      \
  if (::crypto_test::oracle_module(package).empty()) \
  QUILLON_ORACLE_MISSING() << package << " is not installed (scripts/install-deps.sh puts it in tools/oracles)"

// Runs fn on a thread with a stack of the given size (the ML-DSA calls need
// more than 100 KB, and far more under the sanitizers).
void run_with_stack(size_t stack_bytes, void (*fn)(void*), void* arg);
template <typename F>
void with_big_stack(F&& f) {
  run_with_stack(
      64u << 20, [](void* p) { (*static_cast<F*>(p))(); }, &f);
}

// Expects the newest queued error to be (library, reason), then clears the queue.
inline void expect_error(int library, int reason) {
  const uint32_t code = ERR_peek_last_error();
  EXPECT_EQ(ERR_GET_LIB(code), library) << "code " << std::hex << code;
  EXPECT_EQ(ERR_GET_REASON(code), reason) << "code " << std::hex << code;
  ERR_clear_error();
}

inline void expect_no_error() {
  EXPECT_EQ(ERR_peek_error(), 0u);
  ERR_clear_error();
}

}  // namespace crypto_test
