#pragma once
// The OpenSSL provider that runs TLS on our crypto library. Free of OpenSSL
// headers: it names the library context by its struct tag only.

#include <array>
#include <cstdint>

struct ossl_lib_ctx_st;
struct ossl_provider_st;

namespace quillon::tls {

inline constexpr const char* kProviderName = "quillon";

// The operation families the provider answers, for the call counters.
enum class Family : std::uint8_t { Rand, Digest, Mac, Kdf, Cipher, Keymgmt, Keyexch, Signature, Kem, Count };

using CallCounts = std::array<std::uint64_t, static_cast<std::size_t>(Family::Count)>;

// Calls into the provider so far, by family (process-wide).
[[nodiscard]] CallCounts provider_call_counts();

// Registers the provider in the context and loads it; null on failure. The
// caller unloads it before freeing the context.
ossl_provider_st* load_provider(ossl_lib_ctx_st* ctx);

}  // namespace quillon::tls
