#pragma once
// HMAC keys and tags.

#include "crypto/api/digest.hpp"
#include "crypto/api/error.hpp"
#include "crypto/api/wipe.hpp"

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>

struct ywk_hmac_ctx;

namespace quillon::crypto::hmac {

struct Algorithm {
  const digest::Algorithm* digest;
};
extern const Algorithm HMAC_SHA256;
extern const Algorithm HMAC_SHA384;
extern const Algorithm HMAC_SHA512;

// Wiped when destroyed: an HKDF extraction's pseudo-random key is an HMAC tag.
class Tag {
 public:
  Tag(const std::array<std::uint8_t, digest::kMaxOutputLen>& bytes, std::size_t len) : bytes_(bytes), len_(len) {}
  Tag(const Tag&) = default;
  Tag& operator=(const Tag&) = default;
  ~Tag() { wipe(bytes_.data(), bytes_.size()); }
  [[nodiscard]] std::span<const std::uint8_t> as_bytes() const { return {bytes_.data(), len_}; }

 private:
  std::array<std::uint8_t, digest::kMaxOutputLen> bytes_;
  std::size_t len_;
};

// The library's HMAC context, released (and wiped) by its cleanup routine.
class LcHmacCtx {
 public:
  LcHmacCtx();
  LcHmacCtx(const LcHmacCtx& other);
  LcHmacCtx& operator=(const LcHmacCtx&) = delete;
  LcHmacCtx(LcHmacCtx&&) noexcept = default;
  LcHmacCtx& operator=(LcHmacCtx&&) noexcept = default;
  ~LcHmacCtx();
  [[nodiscard]] ywk_hmac_ctx* get() const { return ctx_.get(); }

 private:
  struct Free {
    void operator()(ywk_hmac_ctx* ctx) const noexcept;
  };
  std::unique_ptr<ywk_hmac_ctx, Free> ctx_;
};

// A key with its pads computed once; signing works on a copy.
class Key {
 public:
  static std::expected<Key, error::Unspecified> try_new(const Algorithm& algorithm, std::span<const std::uint8_t> key);
  // As try_new; a failure stops the process.
  static Key create(const Algorithm& algorithm, std::span<const std::uint8_t> key);
  [[nodiscard]] const Algorithm& algorithm() const { return *algorithm_; }
  [[nodiscard]] const LcHmacCtx& context() const { return ctx_; }

 private:
  Key(const Algorithm& algorithm, LcHmacCtx ctx) : algorithm_(&algorithm), ctx_(std::move(ctx)) {}
  const Algorithm* algorithm_;
  LcHmacCtx ctx_;
};

[[nodiscard]] Tag sign(const Key& key, std::span<const std::uint8_t> data);

}  // namespace quillon::crypto::hmac
