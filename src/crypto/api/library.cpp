/*
 * Implements what the algorithm families share: wiping memory, freeing library objects, random
 * bytes, one-time start-up, and creating, signing and verifying with key objects. Raw library
 * pointers go into owners as soon as they are obtained, and a library call that fails usually
 * becomes Unspecified. Broken invariants go to stop(), which does not return. Of the functions
 * here, only try_fips_mode runs init() itself.
 */
#include "crypto/api/internal.hpp"
#include "crypto/api/rand.hpp"
#include "crypto/api/wipe.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace quillon::crypto {

void wipe(void* data, std::size_t size) noexcept {
  // The size test lets an empty buffer with a null pointer through untouched. OPENSSL_cleanse is
  // used because a plain memset before a free may be optimised away.
  if (size != 0) OPENSSL_cleanse(data, size);
}

namespace ptr {
// One overload per library type, so the pointer's static type selects the matching free routine.
void release(ywk_evp_pkey* p) noexcept {
  EVP_PKEY_free(p);
}
void release(ywk_evp_pkey_ctx* p) noexcept {
  EVP_PKEY_CTX_free(p);
}
void release(ywk_evp_aead_ctx* p) noexcept {
  EVP_AEAD_CTX_free(p);
}
void release(ywk_ec_key* p) noexcept {
  EC_KEY_free(p);
}
void release(ywk_ec_point* p) noexcept {
  EC_POINT_free(p);
}
void release(ywk_rsa* p) noexcept {
  RSA_free(p);
}
void release(ywk_bignum* p) noexcept {
  BN_free(p);
}
}  // namespace ptr

namespace rand {
std::expected<void, error::Unspecified> fill(std::span<std::uint8_t> dest) {
  if (RAND_bytes(dest.data(), dest.size()) != 1) return std::unexpected(error::Unspecified{});
  return {};
}
}  // namespace rand

namespace {
std::once_flag start;
int init_runs = 0;
}  // namespace

void init() {
  // Concurrent first callers wait until the one running the lambda is done, so none returns before
  // the library is set up. After any number of calls init_runs is 1.
  std::call_once(start, [] {
    CRYPTO_library_init();
    ++init_runs;
  });
}

int init_count() {
  return init_runs;
}

// Asking also initialises the library, even when the answer is an error. The error text views a
// string literal, so it stays valid for the whole run.
std::expected<void, std::string_view> try_fips_mode() {
  init();
  if (FIPS_mode() == 1) return {};
  return std::unexpected(std::string_view("FIPS mode not enabled!"));
}

}  // namespace quillon::crypto

namespace quillon::crypto::detail {

void stop(std::string_view text) {
  // The explicit precision is needed because a string_view need not end in a null byte. abort()
  // then runs no destructors.
  std::fprintf(stderr, "%.*s\n", static_cast<int>(text.size()), text.data());
  std::abort();
}

std::expected<PkeyCtxOwner, error::Unspecified> create_EVP_PKEY_CTX(EVP_PKEY* key) {
  auto ctx = PkeyCtxOwner::wrap(EVP_PKEY_CTX_new(key, nullptr));
  if (!ctx) return std::unexpected(error::Unspecified{});
  return std::move(*ctx);
}

std::expected<PkeyOwner, error::Unspecified> generate(int key_type, std::optional<int> curve_nid) {
  auto ctx = PkeyCtxOwner::wrap(EVP_PKEY_CTX_new_id(key_type, nullptr));
  if (!ctx || EVP_PKEY_keygen_init(ctx->get()) != 1) return std::unexpected(error::Unspecified{});
  // The curve can be set only between keygen_init and keygen; key types without a curve pass
  // nullopt and skip this.
  if (curve_nid && EVP_PKEY_CTX_set_ec_paramgen_curve_nid(ctx->get(), *curve_nid) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  EVP_PKEY* key = nullptr;
  if (EVP_PKEY_keygen(ctx->get(), &key) != 1) {
    // key starts as null and freeing null does nothing, so this covers a failure both before and
    // after the library allocated it.
    EVP_PKEY_free(key);
    return std::unexpected(error::Unspecified{});
  }
  auto owner = PkeyOwner::wrap(key);
  if (!owner) return std::unexpected(error::Unspecified{});
  return std::move(*owner);
}

std::expected<std::size_t, error::Unspecified> marshal_raw_public_to_buffer(EVP_PKEY* key,
                                                                            std::span<std::uint8_t> out) {
  // Room on entry, bytes written on return; the caller shortens its buffer to the returned count.
  std::size_t len = out.size();
  if (EVP_PKEY_get_raw_public_key(key, out.data(), &len) != 1) return std::unexpected(error::Unspecified{});
  return len;
}

PkeyOwner clone_key(EVP_PKEY* key) {
  if (key == nullptr) stop("non-null YWK-LC EVP_PKEY pointer");
  // The new owner will drop one reference when it is destroyed, so one must be added first;
  // otherwise the key would be freed while the original owner still holds it.
  if (EVP_PKEY_up_ref(key) != 1) stop("infallible YWK-LC function");
  return std::move(*PkeyOwner::wrap(key));
}

namespace {

// A digest context released on every path.
class MdCtx {
 public:
  MdCtx() { EVP_MD_CTX_init(&ctx_); }
  // A bytewise copy would have both destructors clean up the same internal state.
  MdCtx(const MdCtx&) = delete;
  MdCtx& operator=(const MdCtx&) = delete;
  ~MdCtx() { EVP_MD_CTX_cleanup(&ctx_); }
  EVP_MD_CTX* get() { return &ctx_; }

 private:
  EVP_MD_CTX ctx_;
};

// RSASSA-PSS; salt length -1 means as long as the digest.
constexpr int kRsaPssPadding = 6;

bool set_pss(EVP_PKEY_CTX* pctx) {
  return EVP_PKEY_CTX_set_rsa_padding(pctx, kRsaPssPadding) == 1 && EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, -1) == 1;
}

}  // namespace

std::expected<std::vector<std::uint8_t>, error::Unspecified> sign(EVP_PKEY* key, std::span<const std::uint8_t> msg,
                                                                  const digest::Algorithm* digest, bool use_pss) {
  MdCtx ctx;
  const EVP_MD* md = digest != nullptr ? match_digest_type(digest->id) : nullptr;
  // Filled in by the init call but owned by the digest context, so it is never freed here and must
  // not be used after ctx is gone.
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestSignInit(ctx.get(), &pctx, md, nullptr, key) != 1) return std::unexpected(error::Unspecified{});
  if (use_pss && !set_pss(pctx)) return std::unexpected(error::Unspecified{});
  std::size_t len = 0;
  // With a null output the call only reports the largest signature size. The second call signs and
  // may write less, as DER-encoded ECDSA signatures vary in length, hence the resize at the end.
  if (EVP_DigestSign(ctx.get(), nullptr, &len, msg.data(), msg.size()) != 1 || len == 0) {
    return std::unexpected(error::Unspecified{});
  }
  std::vector<std::uint8_t> out(len, 0);
  if (EVP_DigestSign(ctx.get(), out.data(), &len, msg.data(), msg.size()) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  if (len < out.size()) out.resize(len);
  return out;
}

std::expected<void, error::Unspecified> verify(EVP_PKEY* key, const digest::Algorithm* digest,
                                               ContextConfigurator configure, std::span<const std::uint8_t> msg,
                                               std::span<const std::uint8_t> sig) {
  MdCtx ctx;
  const EVP_MD* md = digest != nullptr ? match_digest_type(digest->id) : nullptr;
  EVP_PKEY_CTX* pctx = nullptr;
  if (EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, key) != 1) return std::unexpected(error::Unspecified{});
  // A configurator returns 0 for success, unlike the library's own calls, which return 1. It has
  // to run after the init call, which creates pctx, and before the check.
  if (configure != nullptr && configure(pctx) != 0) return std::unexpected(error::Unspecified{});
  // A signature that does not match and a failure inside the library give the same error.
  if (EVP_DigestVerify(ctx.get(), sig.data(), sig.size(), msg.data(), msg.size()) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  return {};
}

std::expected<void, error::Unspecified> verify_rsa(EVP_PKEY* key, const digest::Algorithm* digest, bool use_pss,
                                                   std::span<const std::uint8_t> msg,
                                                   std::span<const std::uint8_t> sig) {
  // The lambda turns set_pss's true into the 0 that verify expects. The unary plus makes it a
  // function pointer, which the conditional needs to share a type with nullptr.
  return verify(key, digest, use_pss ? +[](EVP_PKEY_CTX* pctx) { return set_pss(pctx) ? 0 : 1; } : nullptr, msg, sig);
}

std::expected<std::vector<std::uint8_t>, error::Unspecified> cbb_into_vec(CBB* cbb) {
  std::uint8_t* data = nullptr;
  std::size_t len = 0;
  // A null buffer counts as a failure even if CBB_finish reports success.
  if (CBB_finish(cbb, &data, &len) != 1 || data == nullptr) {
    CBB_cleanup(cbb);
    return std::unexpected(error::Unspecified{});
  }
  std::vector<std::uint8_t> out(data, data + len);
  // CBB_finish handed this buffer over, and a vector cannot adopt it, so the bytes are copied and
  // the original goes back to the library's allocator.
  OPENSSL_free(data);
  CBB_cleanup(cbb);
  return out;
}

std::vector<std::uint8_t> to_be_bytes(ptr::ConstPointer<BIGNUM> bn) {
  // Sized to the number's significant bytes: 65537 takes three, 01 00 01, with no leading zero.
  // Callers that need a fixed width must pad the result themselves.
  std::vector<std::uint8_t> out(BN_num_bytes(bn.get()));
  out.resize(BN_bn2bin(bn.get(), out.data()));
  return out;
}

}  // namespace quillon::crypto::detail
