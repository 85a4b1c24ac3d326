/*
 * Registers a built-in OpenSSL provider and supplies lookup helpers for its algorithm code.
 * load_provider hands init to libcrypto, which receives a dispatch table from it and from then on
 * reaches the algorithms through query. The provider keeps no per-instance state; what is shared
 * is an array of atomic counters, raised through count and read through provider_call_counts.
 */
#include "tls/provider_internal.hpp"

#include <openssl/provider.h>
#include <strings.h>

#include <atomic>
#include <cstring>

namespace quillon::tls {

namespace {

// Indexed by the numeric value of Family, with Family::Count as the size, so Count itself is not a
// valid index. Static storage starts every counter at zero.
std::array<std::atomic<std::uint64_t>, static_cast<std::size_t>(Family::Count)> calls;

const OSSL_ALGORITHM* query(void* /*provctx*/, int operation_id, int* no_cache) {
  *no_cache = 0;
  switch (operation_id) {
    case OSSL_OP_DIGEST: return provider::digests();
    case OSSL_OP_CIPHER: return provider::ciphers();
    case OSSL_OP_MAC: return provider::macs();
    case OSSL_OP_KDF: return provider::kdfs();
    case OSSL_OP_RAND: return provider::rands();
    case OSSL_OP_KEYMGMT: return provider::keymgmts();
    case OSSL_OP_KEYEXCH: return provider::keyexchs();
    case OSSL_OP_SIGNATURE: return provider::signatures();
    case OSSL_OP_KEM: return provider::kems();
    // A null table tells libcrypto that this provider does not offer the operation.
    default: return nullptr;
  }
}

int get_capabilities(void* /*provctx*/, const char* capability, OSSL_CALLBACK* cb, void* arg) {
  if (std::strcmp(capability, "TLS-GROUP") == 0) return provider::tls_group_capabilities(cb, arg);
  return 0;
}

const OSSL_PARAM* gettable_params(void* /*provctx*/) {
  static const OSSL_PARAM params[] = {
      OSSL_PARAM_utf8_ptr(OSSL_PROV_PARAM_NAME, nullptr, 0),
      OSSL_PARAM_int(OSSL_PROV_PARAM_STATUS, nullptr),
      OSSL_PARAM_END,
  };
  return params;
}

// Fills in just the parameters the caller asked for; an absent one is skipped and is not an error.
// The name is handed over as a pointer, which stays valid because it is a string literal.
int get_params(void* /*provctx*/, OSSL_PARAM params[]) {
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_NAME)) {
    if (OSSL_PARAM_set_utf8_ptr(p, "Quillon crypto") == 0) return 0;
  }
  if (OSSL_PARAM* p = OSSL_PARAM_locate(params, OSSL_PROV_PARAM_STATUS)) {
    if (OSSL_PARAM_set_int(p, 1) == 0) return 0;
  }
  return 1;
}

// Nothing to release: the provider context is a static object.
void teardown(void* /*provctx*/) {}

int init(const OSSL_CORE_HANDLE* /*handle*/, const OSSL_DISPATCH* /*in*/, const OSSL_DISPATCH** out, void** provctx) {
  using provider::entry;
  static const OSSL_DISPATCH table[] = {
      entry(OSSL_FUNC_PROVIDER_TEARDOWN, teardown),
      entry(OSSL_FUNC_PROVIDER_QUERY_OPERATION, query),
      entry(OSSL_FUNC_PROVIDER_GET_CAPABILITIES, get_capabilities),
      entry(OSSL_FUNC_PROVIDER_GETTABLE_PARAMS, gettable_params),
      entry(OSSL_FUNC_PROVIDER_GET_PARAMS, get_params),
      {0, nullptr},
  };
  // Only the address matters: it gives a non-null context, shared by every library context that
  // loads the provider.
  static int context = 0;
  *out = table;
  *provctx = &context;
  return 1;
}

}  // namespace

// Counters are loaded one by one, so calls counted meanwhile may show up in some entries and not
// in others.
CallCounts provider_call_counts() {
  CallCounts out{};
  for (std::size_t i = 0; i < out.size(); ++i) out[i] = calls[i].load();
  return out;
}

ossl_provider_st* load_provider(ossl_lib_ctx_st* ctx) {
  // Registration must come first, since the load finds init by this name in the same ctx.
  if (OSSL_PROVIDER_add_builtin(ctx, kProviderName, init) != 1) return nullptr;
  return OSSL_PROVIDER_load(ctx, kProviderName);
}

}  // namespace quillon::tls

namespace quillon::tls::provider {

void count(Family family) {
  // Relaxed order is enough because no other data is published through the counter.
  calls[static_cast<std::size_t>(family)].fetch_add(1, std::memory_order_relaxed);
}

const crypto::digest::Algorithm* digest_by_name(std::string_view name) {
  namespace sha = crypto::digest::sha;
  struct Row {
    std::string_view name;
    const crypto::digest::Algorithm* algorithm;
  };
  static const Row rows[] = {
      {"SHA256", &sha::SHA256},
      {"SHA2-256", &sha::SHA256},
      {"SHA-256", &sha::SHA256},
      {"SHA384", &sha::SHA384},
      {"SHA2-384", &sha::SHA384},
      {"SHA-384", &sha::SHA384},
      {"SHA512", &sha::SHA512},
      {"SHA2-512", &sha::SHA512},
      {"SHA-512", &sha::SHA512},
      {"SHA1", &sha::SHA1_FOR_LEGACY_USE_ONLY},
      {"SHA-1", &sha::SHA1_FOR_LEGACY_USE_ONLY},
  };
  for (const auto& row : rows) {
    // Comparing sizes first rules out prefix matches: "SHA2" would otherwise match "SHA256" over
    // four characters. It also keeps the read within name, which need not be NUL-terminated. Case
    // is ignored, so "sha2-256" finds SHA256.
    if (row.name.size() == name.size() && strncasecmp(row.name.data(), name.data(), name.size()) == 0) {
      return row.algorithm;
    }
  }
  return nullptr;
}

// The span borrows the parameter's buffer and must not outlive it. A missing or wrongly typed
// parameter gives nullopt, while a zero-length one gives an empty span.
std::optional<std::span<const std::uint8_t>> octets(const OSSL_PARAM* params, const char* key) {
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, key);
  if (p == nullptr || p->data_type != OSSL_PARAM_OCTET_STRING) return std::nullopt;
  return std::span<const std::uint8_t>(static_cast<const std::uint8_t*>(p->data), p->data_size);
}

std::optional<std::string_view> utf8(const OSSL_PARAM* params, const char* key) {
  const OSSL_PARAM* p = OSSL_PARAM_locate_const(params, key);
  if (p == nullptr || p->data_type != OSSL_PARAM_UTF8_STRING || p->data == nullptr) return std::nullopt;
  const auto* text = static_cast<const char*>(p->data);
  // Stops at a NUL or at data_size, so "SHA256" yields six characters whether data_size is 6 or
  // counts the terminator as 7.
  return std::string_view(text, strnlen(text, p->data_size));
}

}  // namespace quillon::tls::provider
