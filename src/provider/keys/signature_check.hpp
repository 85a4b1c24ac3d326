#pragma once
// A key file's public half, made once into its verifying form for the
// library's own OpenSSL, against which a signature the HSMs returned is
// checked before it is handed on. A signature that does not verify is the
// worst answer a signing library can give as a success: another key under
// the file's handle, an HSM's fault, a reply taken by the wrong request all
// end here.
//
// Made once per key (its cache entry holds it): for RSA the modulus's
// Montgomery form, for ECDSA the field's Montgomery form and a copy of the
// curve whose generator is the public point, with that point's multiples laid
// out (about 150 KB and 30 ms for a P-256 key, so only at the key's 32nd
// check). Each check takes a scratch set made earlier from a small pool and
// gives it back, and reads and writes only the caller's buffers, its own
// stack and that set, so a check allocates nothing of its own. Any number of
// threads may check at once.

#include "core/public_half.hpp"

#include <cstdint>
#include <memory>
#include <span>

namespace quillon::provider {

class SignatureCheck {
 public:
  using ByteView = std::span<const std::uint8_t>;

  explicit SignatureCheck(const core::PublicHalf& half);
  ~SignatureCheck();
  SignatureCheck(const SignatureCheck&) = delete;
  SignatureCheck& operator=(const SignatureCheck&) = delete;

  // Whether the half made a public key; a check of one that did not fails.
  bool usable() const;

  // PKCS#1 v1.5 (block type 1): whether `signature` carries `head` followed
  // by `tail` (a DigestInfo's prefix and its digest, or all of the signed
  // bytes in `tail`).
  bool pkcs1_carries(ByteView head, ByteView tail, ByteView signature) const;
  // Raw RSA: whether the signature raised to the public exponent is `block`,
  // read as a number (leading zero bytes do not count).
  bool raw_carries(ByteView block, ByteView signature) const;
  // Whether `block` read as a number lies below the RSA modulus: only such a
  // block has a raw signature that gives it back.
  bool below_modulus(ByteView block) const;
  // ECDSA: whether r and s (unsigned big-endian) sign `digest`.
  bool ecdsa_signs(ByteView digest, ByteView r, ByteView s) const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace quillon::provider
