#pragma once
// What the provider's operation families share. Includes OpenSSL's provider
// headers: only the provider's own sources include this.

#include "crypto/api/digest.hpp"
#include "tls/provider.hpp"

#include <openssl/core.h>
#include <openssl/core_dispatch.h>
#include <openssl/core_names.h>
#include <openssl/params.h>

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace quillon::tls::provider {

inline constexpr const char* kProperties = "provider=quillon";

// Counts one call into an operation family.
void count(Family family);

template <class F>
OSSL_DISPATCH entry(int id, F* f) {
  return OSSL_DISPATCH{id, reinterpret_cast<void (*)()>(f)};
}

// The digest records by OpenSSL name ("SHA256", "SHA2-256", ...).
const crypto::digest::Algorithm* digest_by_name(std::string_view name);

// Reads an octet-string parameter; nullopt when absent or of another type.
std::optional<std::span<const std::uint8_t>> octets(const OSSL_PARAM* params, const char* key);
std::optional<std::string_view> utf8(const OSSL_PARAM* params, const char* key);

// The algorithm tables of each family.
const OSSL_ALGORITHM* digests();
const OSSL_ALGORITHM* ciphers();
const OSSL_ALGORITHM* macs();
const OSSL_ALGORITHM* kdfs();
const OSSL_ALGORITHM* rands();
const OSSL_ALGORITHM* keymgmts();
const OSSL_ALGORITHM* keyexchs();
const OSSL_ALGORITHM* signatures();
const OSSL_ALGORITHM* kems();

int tls_group_capabilities(OSSL_CALLBACK* cb, void* arg);

}  // namespace quillon::tls::provider
