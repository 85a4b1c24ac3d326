#pragma once
// What the signing callbacks share: the provider connection taken from the
// engine context, and the signatures of inputs that come whole. A PKCS#1 or
// ECDSA input of the engine is always one chunk (a DigestInfo, a digest), so
// it is signed by the session interface's one-chunk operation, with no
// streaming task or channels between the callback and the HSM.

#include "core/session/async.hpp"
#include "core/session/connection.hpp"
#include "core/session/session.hpp"
#include "error/inner_error.hpp"

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace quillon::engine {

struct ProviderConnectionError {
  // The context is loaded but not initialised (otherwise not even loaded).
  bool loaded = false;
  std::string to_string() const {
    return loaded ? "Engine is not initialized, unable to get provider connection"
                  : "Engine is not loaded, unable to get provider connection";
  }
};

std::expected<core::SharedConnection, ProviderConnectionError> provider_connection_from_context();

namespace generate_signature_error {
using Internal = core::BoxedCase<"Internal">;
struct SignatureIncomplete {
  static constexpr core::ErrorCase row{"SignatureIncomplete", "The signature was unable to be completed", true, true};
};
}  // namespace generate_signature_error

class GenerateSignatureError : public core::VariantError<GenerateSignatureError, generate_signature_error::Internal,
                                                         generate_signature_error::SignatureIncomplete> {
 public:
  using VariantError::VariantError;
  using Internal = generate_signature_error::Internal;
  using SignatureIncomplete = generate_signature_error::SignatureIncomplete;
};

using EcdsaSignaturePair = std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;

// r and s of the session's one-chunk ECDSA answer, as the HSM gave them; an
// answer without both is no signature.
std::expected<EcdsaSignaturePair, GenerateSignatureError> ecdsa_signature_pair(
    std::expected<core::BoxedEcdsaSignature, core::EcdsaSignVerify::OneChunkFailure> answer);

// Signs an already computed digest with the session's one-chunk ECDSA sign;
// r and s as the HSM gave them.
core::AsyncResult<EcdsaSignaturePair, GenerateSignatureError> generate_ecdsa_signature(
    std::shared_ptr<core::EcdsaSignVerify> signer, core::SharedKey key, std::vector<std::uint8_t> digest);

// PKCS#1 v1.5 signature of `input` as given (no digest applied on the HSM),
// with the session's one-chunk sign.
core::AsyncResult<std::vector<std::uint8_t>, GenerateSignatureError> generate_rsa_pkcs_no_digest_signature(
    std::shared_ptr<core::RsaPkcsSignVerify> signer, core::SharedKey key, std::vector<std::uint8_t> input);

}  // namespace quillon::engine

// The bodies of the error types, from their table.
#include "engine/signature_generator.gen.hpp"
