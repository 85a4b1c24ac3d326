#pragma once
// What the signing callbacks share: the provider connection taken from the
// engine context, and the drivers of the session's signing streams, which
// send the whole input as one chunk and collect what the HSM answers.

#include "core/session/async.hpp"
#include "core/session/connection.hpp"
#include "core/session/session.hpp"
#include "error/inner_error.hpp"

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace quillon::provider {
class TavrinSession;
}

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
struct MessageSendFailure {
  static constexpr core::ErrorCase row{"MessageSendFailure", "Failed to send the message digest to the HSM.", true,
                                       true};
};
struct SignatureIncomplete {
  static constexpr core::ErrorCase row{"SignatureIncomplete", "The signature was unable to be completed", true, true};
};
}  // namespace generate_signature_error

class GenerateSignatureError : public core::VariantError<GenerateSignatureError, generate_signature_error::Internal,
                                                         generate_signature_error::MessageSendFailure,
                                                         generate_signature_error::SignatureIncomplete> {
 public:
  using VariantError::VariantError;
  using Internal = generate_signature_error::Internal;
  using MessageSendFailure = generate_signature_error::MessageSendFailure;
  using SignatureIncomplete = generate_signature_error::SignatureIncomplete;
};

using EcdsaSignaturePair = std::pair<std::vector<std::uint8_t>, std::vector<std::uint8_t>>;

// Signs an already computed digest with the session's ECDSA sign; r and s as
// the HSM gave them. Both roads fail with the same texts.
core::AsyncResult<EcdsaSignaturePair, GenerateSignatureError> generate_ecdsa_signature(
    core::SharedSession session, core::SharedKey key, std::vector<std::uint8_t> digest);

// The provider's own session, which signs an input that comes whole (an RSA
// DigestInfo, an ECDSA digest) in the caller's coroutine instead of through
// a streaming task; nullptr for any other session, which is driven through
// its streams.
provider::TavrinSession* one_chunk_signer(const core::SharedSession& session);

// PKCS#1 v1.5 signature of `input` as given (no digest applied on the HSM).
core::AsyncResult<std::vector<std::uint8_t>, GenerateSignatureError> generate_rsa_pkcs_no_digest_signature(
    core::SharedSession session, core::SharedKey key, std::vector<std::uint8_t> input);

}  // namespace quillon::engine

// Compiled once, by the source that instantiates them; see ErrorBodies.
extern template struct quillon::core::ErrorBodies<quillon::engine::GenerateSignatureError>;
