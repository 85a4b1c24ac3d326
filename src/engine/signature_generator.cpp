#include "engine/signature_generator.hpp"

#include "engine/context.hpp"
#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"

#include <variant>

namespace quillon::engine {
namespace {
constexpr std::string_view kRsaTarget = "quillon_openssl_engine::util::signature_generator::rsa";

template <class E>
GenerateSignatureError internal(E error) {
  return GenerateSignatureError(GenerateSignatureError::Internal{core::box_error(std::move(error))});
}

// A one-chunk signature fails either at set-up or as the stream's error item
// would have: both become the internal error that carries the inner text.
template <class... Failures>
GenerateSignatureError internal_from_either(std::variant<Failures...>& failure) {
  return std::visit([](auto& error) { return internal(std::move(error)); }, failure);
}

GenerateSignatureError incomplete() {
  return GenerateSignatureError(GenerateSignatureError::SignatureIncomplete{});
}
}  // namespace

std::expected<core::SharedConnection, ProviderConnectionError> provider_connection_from_context() {
  auto& context = openssl_context();
  if (auto connection = context.provider_connection()) return connection;
  return std::unexpected(ProviderConnectionError{context.function_table().has_value()});
}

std::expected<EcdsaSignaturePair, GenerateSignatureError> ecdsa_signature_pair(
    std::expected<core::BoxedEcdsaSignature, core::EcdsaSignVerify::OneChunkFailure> answer) {
  if (!answer) return std::unexpected(internal_from_either(answer.error()));
  if (!*answer) return std::unexpected(incomplete());
  EcdsaSignaturePair pair = std::move(**answer).into_r_and_s();
  if (pair.first.empty() || pair.second.empty()) return std::unexpected(incomplete());
  return pair;
}

core::AsyncResult<EcdsaSignaturePair, GenerateSignatureError> generate_ecdsa_signature(
    std::shared_ptr<core::EcdsaSignVerify> signer, core::SharedKey key, std::vector<std::uint8_t> digest) {
  auto signing = signer->ecdsa_sign_one_chunk(*key, std::move(digest));
  auto signed_whole = co_await std::move(signing);
  co_return ecdsa_signature_pair(std::move(signed_whole));
}

core::AsyncResult<std::vector<std::uint8_t>, GenerateSignatureError> generate_rsa_pkcs_no_digest_signature(
    std::shared_ptr<core::RsaPkcsSignVerify> signer, core::SharedKey key, std::vector<std::uint8_t> input) {
  auto signed_whole = co_await signer->rsa_pkcs_sign_one_chunk(*key, std::move(input));
  if (!signed_whole) co_return std::unexpected(internal_from_either(signed_whole.error()));
  // An HSM answer without any signature bytes is a failure, never an empty
  // signature handed to the host as a success.
  if (signed_whole->empty()) co_return std::unexpected(incomplete());
  log::trace(kRsaTarget, "Complete signature is received from HSM");
  co_return std::move(*signed_whole);
}

}  // namespace quillon::engine

// The compiled bodies of the error types declared in the header.
#include "engine/signature_generator.gen.inc"
