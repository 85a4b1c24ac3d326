#pragma once
// The wrap and unwrap mechanisms with their parameters, and the result of a
// wrap. The called operations check the fields; the dispatch passes them on.

#include "core/key_derivation_params.hpp"

#include <cstdint>
#include <optional>
#include <utility>
#include <variant>
#include <vector>

namespace quillon::core {

struct WrapParams {
  using Bytes = std::vector<std::uint8_t>;
  struct AesNoPad {
    std::optional<Bytes> iv;
  };
  struct AesZeroPad {
    std::optional<Bytes> iv;
  };
  struct AesPkcsPad {
    std::optional<Bytes> iv;
  };
  struct RsaAes {
    RsaAesParams params;
  };
  struct RsaOaep {
    std::uint8_t hash;
    std::uint8_t mgf_hash;
  };
  struct RsaPkcs {};
  struct AesGcm {
    std::optional<std::uint64_t> tag_length_bits;
    std::optional<Bytes> iv;
    std::optional<Bytes> aad;
  };
  struct QuillonAesGcm {
    std::optional<std::uint64_t> tag_length_bits;
    std::optional<Bytes> aad;
  };
  std::variant<AesNoPad, AesZeroPad, AesPkcsPad, RsaAes, RsaOaep, RsaPkcs, AesGcm, QuillonAesGcm> value;
};

struct WrappedKey {
  using Bytes = std::vector<std::uint8_t>;
  struct Plain {
    Bytes wrapped;
    friend bool operator==(const Plain&, const Plain&) = default;
  };
  // The IV the HSM used, then the wrapped key as the HSM returned it.
  struct WithIv {
    Bytes iv;
    Bytes wrapped;
    friend bool operator==(const WithIv&, const WithIv&) = default;
  };
  std::variant<Plain, WithIv> value;
  friend bool operator==(const WrappedKey&, const WrappedKey&) = default;
};

// Note the order differs from `WrapParams`: zero padding first, and it has no
// IV.
struct UnwrapParams {
  using Bytes = std::vector<std::uint8_t>;
  struct AesZeroPad {};
  struct AesPkcsPad {
    std::optional<Bytes> iv;
  };
  struct AesNoPad {
    std::optional<Bytes> iv;
  };
  struct RsaAes {
    RsaAesParams params;
  };
  struct RsaOaep {
    std::uint8_t hash;
    std::uint8_t mgf_hash;
  };
  struct RsaPkcs {};
  struct AesGcm {
    std::optional<std::uint64_t> tag_length_bits;
    Bytes iv;
    std::optional<Bytes> aad;
  };
  struct QuillonAesGcm {
    std::optional<std::uint64_t> tag_length_bits;
    std::optional<Bytes> aad;
  };
  std::variant<AesZeroPad, AesPkcsPad, AesNoPad, RsaAes, RsaOaep, RsaPkcs, AesGcm, QuillonAesGcm> value;
};

// The product AES-GCM wrap format: 12 IV bytes, then the wrapped key.
inline constexpr std::size_t kQuillonAesGcmIvLength = 12;

}  // namespace quillon::core
