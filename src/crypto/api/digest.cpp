/*
 * Implements hashing, HMAC, HKDF and the TLS PRF on top of the library's digest functions. Apart
 * from the one-shot hashes, these paths go through match_digest_type, which turns an AlgorithmId
 * into the library's EVP_MD. Streaming state sits in heap contexts that can be cloned: an HMAC key
 * is a context already loaded with the key, and each signature works on a copy. HKDF objects only
 * collect their inputs until fill is called. Failures in hashing and signing go to detail::stop,
 * while HKDF output and PRF failures come back as Unspecified.
 */
#include "crypto/api/digest.hpp"

#include "crypto/api/hkdf.hpp"
#include "crypto/api/hmac.hpp"
#include "crypto/api/internal.hpp"
#include "crypto/api/tls_prf.hpp"

#include <limits>
#include <string>

namespace quillon::crypto::digest {

namespace {
// With the limit at the top of the 64-bit range, the wrap-around test in Context::update is the
// one that can trigger for these algorithms.
constexpr std::uint64_t kMaxInput = std::numeric_limits<std::uint64_t>::max();
// Indexed by the numeric value of AlgorithmId, so the order must follow the enum, and a new id
// needs its name here or the lookup reads past the array.
constexpr std::string_view kNames[] = {"SHA1",       "SHA224",   "SHA256",   "SHA384",  "SHA512",
                                       "SHA512_256", "SHA3_256", "SHA3_384", "SHA3_512"};
}  // namespace

std::string_view debug_name(AlgorithmId id) {
  return kNames[static_cast<std::uint8_t>(id)];
}
std::string_view Algorithm::debug_string() const {
  return debug_name(id);
}

namespace sha {
// out must have room for 20 bytes; no length is passed along to check it.
void sha1_digest(std::span<const std::uint8_t> msg, std::uint8_t* out) {
  EVP_MD_CTX ctx;
  EVP_MD_CTX_init(&ctx);
  unsigned len = 0;
  if (EVP_DigestInit_ex(&ctx, EVP_sha1(), nullptr) != 1 || EVP_DigestUpdate(&ctx, msg.data(), msg.size()) != 1 ||
      EVP_DigestFinal(&ctx, out, &len) != 1) {
    detail::stop("EVP_DigestFinal failed");
  }
  EVP_MD_CTX_cleanup(&ctx);
}
void sha256_digest(std::span<const std::uint8_t> msg, std::uint8_t* out) {
  ::SHA256(msg.data(), msg.size(), out);
}
void sha384_digest(std::span<const std::uint8_t> msg, std::uint8_t* out) {
  ::SHA384(msg.data(), msg.size(), out);
}
void sha512_digest(std::span<const std::uint8_t> msg, std::uint8_t* out) {
  ::SHA512(msg.data(), msg.size(), out);
}
// The numbers are output, chaining and block length in bytes. SHA-384 has 48 and 64 because it
// cuts the 64-byte SHA-512 state down to 48 bytes of output.
const Algorithm SHA256{sha256_digest, 32, 32, 64, kMaxInput, AlgorithmId::Sha256};
const Algorithm SHA384{sha384_digest, 48, 64, 128, kMaxInput, AlgorithmId::Sha384};
const Algorithm SHA512{sha512_digest, 64, 64, 128, kMaxInput, AlgorithmId::Sha512};
const Algorithm SHA1_FOR_LEGACY_USE_ONLY{sha1_digest, 20, 20, 64, kMaxInput, AlgorithmId::Sha1};
}  // namespace sha

// Cleanup has to come first: it releases what the library holds inside the context, while delete
// frees only the struct itself.
void DigestContext::Free::operator()(ywk_evp_md_ctx* ctx) const noexcept {
  EVP_MD_CTX_cleanup(ctx);
  delete ctx;
}

DigestContext::DigestContext(const Algorithm& algorithm) : ctx_(new EVP_MD_CTX) {
  EVP_MD_CTX_init(ctx_.get());
  if (EVP_DigestInit_ex(ctx_.get(), detail::match_digest_type(algorithm.id), nullptr) != 1) {
    ctx_.reset();
    detail::stop("EVP_DigestInit_ex failed");
  }
}

// The copy carries the data hashed so far and then runs on its own, so a common prefix can be
// hashed once and continued in several ways.
DigestContext::DigestContext(const DigestContext& other) : ctx_(new EVP_MD_CTX) {
  EVP_MD_CTX_init(ctx_.get());
  if (EVP_MD_CTX_copy(ctx_.get(), other.ctx_.get()) != 1)
    detail::stop("Unable to clone DigestContext: EVP_MD_CTX_copy failed");
}

DigestContext::~DigestContext() = default;

Context::Context(const Algorithm& algorithm) : algorithm_(&algorithm), ctx_(algorithm) {}

void Context::update(std::span<const std::uint8_t> data) {
  std::uint64_t next = msg_len_ + data.size();
  // The sum is unsigned and wraps, so a total smaller than before means overflow: 2^64 - 1 plus 2
  // gives 1. The check runs before any state changes.
  if (next < msg_len_ || next > algorithm_->max_input_len) detail::stop("digest update failed");
  msg_len_ = next;
  // True only when the total lands exactly on the limit. An empty update is still accepted then;
  // one more byte is not.
  max_input_reached_ = next == algorithm_->max_input_len;
  if (EVP_DigestUpdate(ctx_.get(), data.data(), data.size()) != 1) detail::stop("digest update failed");
}

// Callable only on an rvalue, because finalising spends the context. The buffer has the size of
// the longest digest and starts zeroed, so a shorter digest leaves zeros behind it.
Digest Context::finish() && {
  std::array<std::uint8_t, kMaxOutputLen> out{};
  unsigned len = 0;
  if (EVP_DigestFinal(ctx_.get(), out.data(), &len) != 1) detail::stop("EVP_DigestFinal failed");
  return Digest(*algorithm_, out);
}

// Goes straight to the algorithm's one-shot function, without a Context and without its length
// accounting.
Digest digest(const Algorithm& algorithm, std::span<const std::uint8_t> data) {
  std::array<std::uint8_t, kMaxOutputLen> out{};
  algorithm.one_shot(data, out.data());
  return Digest(algorithm, out);
}

}  // namespace quillon::crypto::digest

namespace quillon::crypto::detail {

const EVP_MD* match_digest_type(digest::AlgorithmId id) {
  // Starts as null so that an id matching no case, such as a value cast from an integer, ends in
  // the stop below and not in a null digest handed to the library.
  const EVP_MD* md = nullptr;
  switch (id) {
    case digest::AlgorithmId::Sha1: md = EVP_sha1(); break;
    case digest::AlgorithmId::Sha224: md = EVP_sha224(); break;
    case digest::AlgorithmId::Sha256: md = EVP_sha256(); break;
    case digest::AlgorithmId::Sha384: md = EVP_sha384(); break;
    case digest::AlgorithmId::Sha512: md = EVP_sha512(); break;
    case digest::AlgorithmId::Sha512_256: md = EVP_sha512_256(); break;
    case digest::AlgorithmId::Sha3_256: md = EVP_sha3_256(); break;
    case digest::AlgorithmId::Sha3_384: md = EVP_sha3_384(); break;
    case digest::AlgorithmId::Sha3_512: md = EVP_sha3_512(); break;
  }
  if (md == nullptr) stop("Digest algorithm not found: " + std::string(digest::debug_name(id)));
  return md;
}

}  // namespace quillon::crypto::detail

namespace quillon::crypto::hmac {

const Algorithm HMAC_SHA256{&digest::sha::SHA256};
const Algorithm HMAC_SHA384{&digest::sha::SHA384};
const Algorithm HMAC_SHA512{&digest::sha::SHA512};

void LcHmacCtx::Free::operator()(ywk_hmac_ctx* ctx) const noexcept {
  HMAC_CTX_cleanup(ctx);
  delete ctx;
}

LcHmacCtx::LcHmacCtx() : ctx_(new HMAC_CTX) {
  HMAC_CTX_init(ctx_.get());
}

LcHmacCtx::LcHmacCtx(const LcHmacCtx& other) : ctx_(new HMAC_CTX) {
  HMAC_CTX_init(ctx_.get());
  if (HMAC_CTX_copy_ex(ctx_.get(), other.ctx_.get()) != 1) detail::stop("Unable to clone LcHmacCtx");
}

LcHmacCtx::~LcHmacCtx() = default;

// The key bytes are absorbed into the context once, here. Signing later starts from that state and
// does not need the raw key again.
std::expected<Key, error::Unspecified> Key::try_new(const Algorithm& algorithm, std::span<const std::uint8_t> key) {
  LcHmacCtx ctx;
  if (HMAC_Init_ex(ctx.get(), key.data(), key.size(), detail::match_digest_type(algorithm.digest->id), nullptr) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  return Key(algorithm, std::move(ctx));
}

// For callers that cannot handle an error: the same setup, but failure goes to detail::stop.
Key Key::create(const Algorithm& algorithm, std::span<const std::uint8_t> key) {
  auto made = try_new(algorithm, key);
  if (!made) detail::stop("Unable to create HmacContext");
  return std::move(*made);
}

Tag sign(const Key& key, std::span<const std::uint8_t> data) {
  // Finalising would spend the key's own context, so the work happens on a clone. This keeps the
  // key const and usable for any number of tags.
  LcHmacCtx clone(key.context());
  if (HMAC_Update(clone.get(), data.data(), data.size()) != 1) detail::stop("HMAC_Update failed");
  std::array<std::uint8_t, digest::kMaxOutputLen> out{};
  unsigned len = 0;
  if (HMAC_Final(clone.get(), out.data(), &len) != 1) detail::stop("HMAC_Final failed");
  Tag tag(out, len);
  // Has to follow the construction of the tag, which reads these bytes.
  wipe(out.data(), out.size());
  return tag;
}

}  // namespace quillon::crypto::hmac

namespace quillon::crypto::hkdf {

Salt::Salt(const Algorithm& algorithm, std::span<const std::uint8_t> value)
    : algorithm_(&algorithm), len_(value.size()) {
  // The copy below relies on value.size() alone, so the limit must be checked before it.
  if (value.size() > kMaxSaltLen) detail::stop("Salt length limit exceeded.");
  std::copy(value.begin(), value.end(), buffer_.data());
}

// Runs no HKDF step yet; it stores the secret and salt, and Prk::fill does extract and expand
// together. The secret sits behind a shared pointer to const, so copies of the stored mode share
// it.
Prk Salt::extract(std::span<const std::uint8_t> secret) && {
  auto copy = std::make_shared<const SecretBytes>(secret.begin(), secret.end());
  return Prk(*algorithm_, Prk::ExtractAndExpand{std::move(copy), buffer_, len_});
}

// For input that already is a pseudorandom key: fill then expands it directly and skips the
// extract step.
Prk Prk::new_less_safe(const Algorithm& algorithm, std::span<const std::uint8_t> prk) {
  if (prk.size() > kMaxPrkLen) detail::stop("Prk length limit exceeded.");
  ExpandOnly mode{{}, prk.size()};
  std::copy(prk.begin(), prk.end(), mode.key.data());
  return Prk(algorithm, std::move(mode));
}

std::expected<Okm, error::Unspecified> Prk::expand(std::span<const std::span<const std::uint8_t>> info,
                                                   std::size_t len) const {
  // HKDF numbers its output blocks with one byte, starting at 1, so 255 blocks is the most it can
  // give. For SHA-256 that is 255 * 32 = 8160 bytes; 8161 is refused.
  if (len > 255 * algorithm_->digest->output_len) return std::unexpected(error::Unspecified{});
  std::vector<std::uint8_t> joined;
  joined.reserve(300);
  // The pieces are joined without separators: "ab" and "c" give the same info as "a" and "bc". A
  // caller who needs them told apart must encode the lengths in the pieces.
  for (auto piece : info) joined.insert(joined.end(), piece.begin(), piece.end());
  joined.shrink_to_fit();
  return Okm(*this, std::move(joined), len);
}

std::expected<void, error::Unspecified> Prk::fill(std::span<std::uint8_t> out,
                                                  std::span<const std::uint8_t> info) const {
  const EVP_MD* md = detail::match_digest_type(algorithm_->digest->id);
  int ok = 0;
  if (const auto* ee = std::get_if<ExtractAndExpand>(&mode_)) {
    // Does extract and expand in one call, so each fill in this mode repeats the extract step.
    ok = HKDF(out.data(), out.size(), md, ee->secret->data(), ee->secret->size(), ee->salt.data(), ee->salt_len,
              info.data(), info.size());
  } else {
    const auto& eo = std::get<ExpandOnly>(mode_);
    ok = HKDF_expand(out.data(), out.size(), md, eo.key.data(), eo.len, info.data(), info.size());
  }
  if (ok != 1) return std::unexpected(error::Unspecified{});
  return {};
}

std::expected<void, error::Unspecified> Okm::fill(std::span<std::uint8_t> out) const {
  // The length must match the one given to expand exactly. After asking for 32 bytes, a 16-byte
  // span is an error and not a truncated result.
  if (out.size() != len_) return std::unexpected(error::Unspecified{});
  return prk_.fill(out, info_);
}

}  // namespace quillon::crypto::hkdf

namespace quillon::crypto::tls_prf {

std::expected<Secret, error::Unspecified> Secret::create(const Algorithm& algorithm,
                                                         std::span<const std::uint8_t> secret) {
  if (secret.empty()) return std::unexpected(error::Unspecified{});
  return Secret(algorithm, SecretBytes(secret.begin(), secret.end()));
}

std::expected<Secret, error::Unspecified> Secret::derive(std::span<const std::uint8_t> label,
                                                         std::span<const std::uint8_t> seed,
                                                         std::size_t output_len) && {
  // Moving into a local destroys the parent secret when this returns, on failure as well, so one
  // secret yields one derivation.
  Secret consumed(std::move(*this));
  return prf(*consumed.algorithm_, consumed.bytes_, label, seed, std::nullopt, output_len);
}

std::expected<Secret, error::Unspecified> prf(const Algorithm& algorithm, std::span<const std::uint8_t> secret,
                                              std::span<const std::uint8_t> label, std::span<const std::uint8_t> seed1,
                                              std::optional<std::span<const std::uint8_t>> seed2,
                                              std::size_t output_len) {
  if (output_len == 0) return std::unexpected(error::Unspecified{});
  SecretBytes out(output_len, 0);
  // The library hashes label, seed1 and seed2 as one run of bytes, so splitting a seed in two does
  // not change the output. A missing seed2 is passed as null with length 0.
  if (CRYPTO_tls1_prf(detail::match_digest_type(algorithm.id), out.data(), out.size(), secret.data(), secret.size(),
                      reinterpret_cast<const char*>(label.data()), label.size(), seed1.data(), seed1.size(),
                      seed2 ? seed2->data() : nullptr, seed2 ? seed2->size() : 0) != 1) {
    return std::unexpected(error::Unspecified{});
  }
  return Secret(algorithm, std::move(out));
}

}  // namespace quillon::crypto::tls_prf
