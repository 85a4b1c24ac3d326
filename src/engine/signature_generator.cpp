#include "engine/signature_generator.hpp"

#include "engine/context.hpp"
#include "error/variant_error_bodies.hpp"
#include "log/log.hpp"
#include "provider/session.hpp"

#include <variant>

namespace quillon::engine {
namespace {
constexpr std::string_view kEcTarget = "quillon_openssl_engine::util::signature_generator::ec";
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
}  // namespace

std::expected<core::SharedConnection, ProviderConnectionError> provider_connection_from_context() {
  auto& context = openssl_context();
  if (auto connection = context.provider_connection()) return connection;
  return std::unexpected(ProviderConnectionError{context.function_table().has_value()});
}

core::AsyncResult<EcdsaSignaturePair, GenerateSignatureError> generate_ecdsa_signature(
    core::SharedSession session, core::SharedKey key, std::vector<std::uint8_t> digest) {
  if (provider::TavrinSession* signer = one_chunk_signer(session)) {
    auto signing = signer->ecdsa_sign_one_chunk(*key, std::move(digest));
    auto signed_whole = co_await std::move(signing);
    if (!signed_whole) co_return std::unexpected(internal_from_either(signed_whole.error()));
    if (!*signed_whole) {
      co_return std::unexpected(GenerateSignatureError(GenerateSignatureError::SignatureIncomplete{}));
    }
    EcdsaSignaturePair pair = std::move(**signed_whole).into_r_and_s();
    if (pair.first.empty() || pair.second.empty()) {
      co_return std::unexpected(GenerateSignatureError(GenerateSignatureError::SignatureIncomplete{}));
    }
    co_return pair;
  }
  auto set_up = co_await session->ecdsa_sign_with_no_digest(*key, std::nullopt);
  if (!set_up) co_return std::unexpected(internal(std::move(set_up.error())));
  auto [input, output] = std::move(*set_up).streams();
  log::trace(kEcTarget, "Successfully set up streams for ECDSA sign");
  if (input.send(std::move(digest))) {
    log::error(kEcTarget, "channel closed");
    co_return std::unexpected(GenerateSignatureError(GenerateSignatureError::MessageSendFailure{}));
  }
  input.close();
  EcdsaSignaturePair pair;
  for (;;) {
    auto item = co_await output.recv();
    if (!item) break;
    if (!*item) co_return std::unexpected(internal(std::move(item->error())));
    auto& status = **item;
    auto* signature = status.is_complete() ? status.signature() : status.part();
    if (signature == nullptr || !*signature || !**signature) {
      log::trace(kEcTarget, "ECDSA sign is in progress");
      continue;
    }
    pair = std::move(***signature).into_r_and_s();
  }
  if (pair.first.empty() || pair.second.empty()) {
    co_return std::unexpected(GenerateSignatureError(GenerateSignatureError::SignatureIncomplete{}));
  }
  co_return pair;
}

provider::TavrinSession* one_chunk_signer(const core::SharedSession& session) {
  return dynamic_cast<provider::TavrinSession*>(session.get());
}

core::AsyncResult<std::vector<std::uint8_t>, GenerateSignatureError> generate_rsa_pkcs_no_digest_signature(
    core::SharedSession session, core::SharedKey key, std::vector<std::uint8_t> input_bytes) {
  if (provider::TavrinSession* signer = one_chunk_signer(session)) {
    auto signed_whole = co_await signer->rsa_pkcs_sign_one_chunk(*key, std::move(input_bytes));
    if (!signed_whole) co_return std::unexpected(internal_from_either(signed_whole.error()));
    if (signed_whole->empty()) {
      co_return std::unexpected(GenerateSignatureError(GenerateSignatureError::SignatureIncomplete{}));
    }
    log::trace(kRsaTarget, "Complete signature is received from HSM");
    co_return std::move(*signed_whole);
  }
  auto set_up = co_await session->rsa_pkcs_sign(*key, std::nullopt, std::nullopt);
  if (!set_up) co_return std::unexpected(internal(std::move(set_up.error())));
  auto [input, output] = std::move(*set_up).streams();
  log::trace(kRsaTarget, "Successfully set up streams for PKCS RSA sign");
  if (input.send(std::move(input_bytes))) {
    log::error(kRsaTarget, "channel closed");
    co_return std::unexpected(GenerateSignatureError(GenerateSignatureError::MessageSendFailure{}));
  }
  input.close();
  std::vector<std::uint8_t> signature;
  for (;;) {
    auto item = co_await output.recv();
    if (!item) break;
    if (!*item) co_return std::unexpected(internal(std::move(item->error())));
    auto& status = **item;
    auto* bytes = status.is_complete() ? status.signature() : status.part();
    if (bytes == nullptr || !*bytes) {
      log::trace(kRsaTarget, "RSA sign is still in progress");
      continue;
    }
    log::trace(kRsaTarget, "Received response from HSM");
    signature.insert(signature.end(), (*bytes)->begin(), (*bytes)->end());
  }
  // An HSM answer without any signature bytes is a failure, never an empty
  // signature handed to the host as a success.
  if (signature.empty()) {
    co_return std::unexpected(GenerateSignatureError(GenerateSignatureError::SignatureIncomplete{}));
  }
  log::trace(kRsaTarget, "Complete signature is received from HSM");
  co_return signature;
}

}  // namespace quillon::engine

// The compiled bodies of the error types declared in the header.
template struct quillon::core::ErrorBodies<quillon::engine::GenerateSignatureError>;
