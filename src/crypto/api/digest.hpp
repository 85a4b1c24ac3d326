#pragma once
// Digest algorithm records, streaming digest contexts and one-shot hashing.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

struct ywk_evp_md_ctx;

namespace quillon::crypto::digest {

// Identifiers of the library's digests (the mapping serves all of them).
enum class AlgorithmId : std::uint8_t {
  Sha1 = 0,
  Sha224 = 1,
  Sha256 = 2,
  Sha384 = 3,
  Sha512 = 4,
  Sha512_256 = 5,
  Sha3_256 = 6,
  Sha3_384 = 7,
  Sha3_512 = 8,
};

inline constexpr std::size_t kMaxOutputLen = 64;

struct Algorithm {
  void (*one_shot)(std::span<const std::uint8_t> msg, std::uint8_t* out);
  std::size_t output_len;
  std::size_t chaining_len;
  std::size_t block_len;
  std::uint64_t max_input_len;
  AlgorithmId id;

  [[nodiscard]] std::string_view debug_string() const;
  friend bool operator==(const Algorithm& a, const Algorithm& b) { return a.id == b.id; }
};

// The debug name of an identifier ("SHA256", ...).
[[nodiscard]] std::string_view debug_name(AlgorithmId id);

namespace sha {
void sha1_digest(std::span<const std::uint8_t> msg, std::uint8_t* out);
void sha256_digest(std::span<const std::uint8_t> msg, std::uint8_t* out);
void sha384_digest(std::span<const std::uint8_t> msg, std::uint8_t* out);
void sha512_digest(std::span<const std::uint8_t> msg, std::uint8_t* out);
extern const Algorithm SHA256;
extern const Algorithm SHA384;
extern const Algorithm SHA512;
// Only for what the protocols still fingerprint with SHA-1 (certificate
// hashes); never for signatures.
extern const Algorithm SHA1_FOR_LEGACY_USE_ONLY;
}  // namespace sha

// A finished digest.
class Digest {
 public:
  Digest(const Algorithm& algorithm, const std::array<std::uint8_t, kMaxOutputLen>& value)
      : algorithm_(&algorithm), value_(value) {}
  [[nodiscard]] std::span<const std::uint8_t> as_bytes() const { return {value_.data(), algorithm_->output_len}; }
  [[nodiscard]] const Algorithm& algorithm() const { return *algorithm_; }

 private:
  const Algorithm* algorithm_;
  std::array<std::uint8_t, kMaxOutputLen> value_;
};

// The library's digest context; released with its cleanup routine, cloned by copy.
class DigestContext {
 public:
  explicit DigestContext(const Algorithm& algorithm);
  DigestContext(const DigestContext& other);
  DigestContext& operator=(const DigestContext&) = delete;
  DigestContext(DigestContext&& other) noexcept = default;
  DigestContext& operator=(DigestContext&& other) noexcept = default;
  ~DigestContext();
  [[nodiscard]] ywk_evp_md_ctx* get() const { return ctx_.get(); }

 private:
  struct Free {
    void operator()(ywk_evp_md_ctx* ctx) const noexcept;
  };
  std::unique_ptr<ywk_evp_md_ctx, Free> ctx_;
};

// A streaming digest: the handshake transcript. Copy it to fork.
class Context {
 public:
  explicit Context(const Algorithm& algorithm);
  void update(std::span<const std::uint8_t> data);
  [[nodiscard]] Digest finish() &&;
  [[nodiscard]] const Algorithm& algorithm() const { return *algorithm_; }
  [[nodiscard]] std::uint64_t bytes_absorbed() const { return msg_len_; }
  [[nodiscard]] bool max_input_reached() const { return max_input_reached_; }
  // Accounting only, for the length limits: counts as if len bytes had been absorbed.
  void set_bytes_absorbed_for_test(std::uint64_t len) { msg_len_ = len; }

 private:
  const Algorithm* algorithm_;
  DigestContext ctx_;
  std::uint64_t msg_len_ = 0;
  bool max_input_reached_ = false;
};

// One-shot hashing.
[[nodiscard]] Digest digest(const Algorithm& algorithm, std::span<const std::uint8_t> data);

}  // namespace quillon::crypto::digest
