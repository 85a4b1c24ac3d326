/*
 * Pins the message, debug string and two flags of the errors raised by key wrapping and
 * unwrapping. Table tests pass rows to check_error_table, each holding an error, its text, its
 * debug string, then the expected error_cause() and retryable() answers. Row templates supply the
 * cases that several error types share, so a nested error is expected to read alike in each table.
 * Two further tests follow builder and key creation errors through their conversion into
 * UnwrapKeyError.
 */
#include "core/wrap_unwrap_errors.hpp"

#include "core/key_generation_errors.hpp"
#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using namespace quillon::testing;

TEST(ErrorWrapUnwrapMechanism, TextsAndNames) {
  using M = ErrorWrapUnwrapMechanism;
  // Display text comes before debug name; both are strings, so a swapped pair would compile and
  // fail only when run. The display text also appears inside longer messages, such as "Invalid IV
  // for AES no padding wrap".
  const std::vector<std::tuple<M, std::string, std::string>> rows{
      {M::AesZeroPad, "AES zero padding", "AesZeroPad"},
      {M::AesPkcsPad, "AES PKCS5 padding", "AesPkcsPad"},
      {M::AesNoPad, "AES no padding", "AesNoPad"},
      {M::AesCbc, "AES CBC", "AesCbc"},
      {M::RsaAes, "RSA AES", "RsaAes"},
      {M::RsaOaep, "RSA OAEP", "RsaOaep"},
      {M::RsaPkcs, "RSA PKCS", "RsaPkcs"},
      {M::AesGcm, "AES GCM", "AesGcm"},
      {M::QuillonAesGcm, "QUILLON AES GCM", "QuillonAesGcm"},
  };
  for (const auto& [mechanism, text, name] : rows) {
    EXPECT_EQ(mechanism.to_string(), text);
    EXPECT_EQ(mechanism.debug_string(), name);
  }
}

// Shared by the builder's table and the conversion test, which reuses its error, text and debug
// string. The text names the key type before the object class, while the debug string keeps the
// order of the initialiser: class, type, mechanism.
ErrorRow<UnwrapKeyBuilderError> not_supported_row() {
  using E = UnwrapKeyBuilderError;
  return {
      E(E::KeyTypeObjectClassNotSupported{ObjectClass::SecretKey, KeyType::Rsa, ErrorWrapUnwrapMechanism::AesNoPad}),
      "The combination of KeyType Rsa and ObjectClass SecretKey is not supported for AES no padding Unwrap",
      "KeyTypeObjectClassNotSupported(SecretKey, Rsa, AesNoPad)", false, false};
}

TEST(UnwrapKeyBuilderError, Table) {
  using E = UnwrapKeyBuilderError;
  check_error_table<E>({provider_row<E>(), not_supported_row()});
}

template <class E>
ErrorRow<E> wrap_unwrap_errors_approval_row() {
  // Wrapping shows only in the debug string, which gains the outer name ApproveQuorumToken; the
  // message has no prefix.
  return {E(ApproveQuorumTokenError(ApproveQuorumTokenError::NotImplemented{})), "Approve token is not implemented",
          "ApproveQuorumToken(NotImplemented)", true, false};
}

template <class E>
ErrorRow<E> delete_tokens_row() {
  // Nested two deep, so the debug string must name each level while the text stays that of the
  // throttled device. This row expects true for retryable(), so a wrapper that failed to pass on
  // the inner answer would be caught.
  return {E(DeleteTokensError(CommonDeviceError(CommonDeviceError::Throttled))),
          "The device has throttled the request.", "DeleteTokens(Device(Throttled))", true, true};
}

TEST(UnwrapKeyError, Table) {
  using E = UnwrapKeyError;
  // Debug strings quote text payloads but not numbers or enum names: TagLengthInvalid("72")
  // against InvalidAesKeySize(256, 24). In the mask generation row the first hash belongs to the
  // mask function and the second to the digest; they differ so that a swap shows.
  check_error_table<E>({
      {E(E::IvRequired{}), "An IV is required for this unwrap operation", "IvRequired", false, false},
      {E(E::TagLengthRequired{}), "A tag length is required for this unwrap operation", "TagLengthRequired", false,
       false},
      {E(E::TagLengthInvalid{"72"}), "Invalid tag length: 72", "TagLengthInvalid(\"72\")", false, false},
      {E(E::InvalidAesKeySize{256, 24}), "Invalid AES key size: expected 256 bits, found 24",
       "InvalidAesKeySize(256, 24)", false, false},
      {E(E::UnsupportedHashAlgorithm{HashAlgorithm::Sha224}), "Unsupported hash algorithm Sha224 for unwrap",
       "UnsupportedHashAlgorithm(Sha224)", false, false},
      {E(E::UnsupportedMaskGenerationFunctionForDigest{HashAlgorithm::Sha1, HashAlgorithm::Sha512}),
       "Mask generation function Sha1 is not supported for digest Sha512",
       "UnsupportedMaskGenerationFunctionForDigest(Sha1, Sha512)", false, false},
      {E(E::InvalidParameter{"IV for unwrap must be 8 bytes"}), "IV for unwrap must be 8 bytes",
       "InvalidParameter(\"IV for unwrap must be 8 bytes\")", false, false},
      boxed_row<E, E::Internal>("Internal"),
      attribute_row<E>(),
      authentication_row<E>(),
      device_row<E>(),
      key_usage_row<E>(),
      session_row<E>(),
      provider_row<E>(),
      data_row<E>(),
      {E(E::KeyCreation{"not on 2 HSMs"}), "not on 2 HSMs", "KeyCreation(\"not on 2 HSMs\")", true, false},
      wrap_unwrap_errors_approval_row<E>(),
      delete_tokens_row<E>(),
  });
}

TEST(UnwrapKeyError, FromBuilderError) {
  // A provider error held by the builder error is lifted out, so the result reads
  // Provider(HostMemory) with no extra layer for the builder.
  UnwrapKeyError provider(UnwrapKeyBuilderError(CommonProviderError(CommonProviderError::HostMemory{})));
  EXPECT_EQ(provider.debug_string(), "Provider(HostMemory)");
  EXPECT_TRUE(provider.error_cause());

  auto refused = not_supported_row();
  // UnwrapKeyError takes in the builder's own refusal as an InternalError within Provider. The
  // text passes through unchanged, and both flags stay false, unlike the HostMemory case above, so
  // being a Provider error does not by itself set error_cause().
  UnwrapKeyError converted(refused.error);
  ASSERT_TRUE(converted.is<UnwrapKeyError::Provider>());
  EXPECT_EQ(converted.to_string(), refused.text);
  EXPECT_EQ(converted.debug_string(), "Provider(InternalError(" + refused.debug + "))");
  EXPECT_FALSE(converted.error_cause());
  EXPECT_FALSE(converted.retryable());
}

// A new key removed again reads as the reason: the key that missed the
// two-HSM rule by its description, any other removal by its whole text.
TEST(UnwrapKeyError, FromKeyCreationError) {
  // Only the description survives the conversion: the count 2 appears nowhere in the result.
  const UnwrapKeyError unmet(KeyCreationError(KeyCreationError::KeyAvailabilityNotMet{"key 7", 2}));
  EXPECT_EQ(unmet.debug_string(), "KeyCreation(\"key 7\")");
  const KeyCreationError taken(KeyCreationError::HandleHeldByAnotherKey{"7(0x00000007)", "a:1", "b:1"});
  const UnwrapKeyError removed(taken);
  EXPECT_EQ(removed.to_string(), taken.to_string());
  // Flags match the KeyCreation row of the table: error_cause() is true, yet a retry is not
  // advised.
  EXPECT_TRUE(removed.error_cause());
  EXPECT_FALSE(removed.retryable());
}

TEST(WrapKeyError, Table) {
  using E = WrapKeyError;
  // InvalidIV carries a list, which the text joins with ", " and the debug string prints in
  // brackets with each entry quoted. The provider row is written out here with FunctionFailed,
  // giving Provider(FunctionFailed).
  check_error_table<E>({
      {E(E::KeyNotExtractable{}), "The key to wrap is not extractable", "KeyNotExtractable", false, false},
      {E(E::InvalidAesKeySize{20}), "Invalid AES key size 20 for wrapping", "InvalidAesKeySize(20)", false, false},
      {E(E::InvalidIV{ErrorWrapUnwrapMechanism::AesNoPad, {"A6A6A6A6A6A6A6A6", "none"}}),
       "Invalid IV for AES no padding wrap. Accepted IVs: A6A6A6A6A6A6A6A6, none",
       "InvalidIV(AesNoPad, [\"A6A6A6A6A6A6A6A6\", \"none\"])", false, false},
      {E(E::IvNotExpected{ErrorWrapUnwrapMechanism::AesZeroPad}), "An IV is not expected for AES zero padding wrap",
       "IvNotExpected(AesZeroPad)", false, false},
      {E(E::WrappingKeyNotUsable{}), "The wrapping key cannot be used for wrapping", "WrappingKeyNotUsable", false,
       false},
      {E(E::UnsupportedWrappingKeyType{}), "The type of the wrapping key is not supported for this wrap",
       "UnsupportedWrappingKeyType", false, false},
      {E(E::NotSupportedInCurrentMode{}), "The wrap operation is not supported in the HSM's current mode",
       "NotSupportedInCurrentMode", false, false},
      {E(E::UnsupportedMaskGenerationFunctionForDigest{HashAlgorithm::Sha384, HashAlgorithm::Sha256}),
       "Mask generation function Sha384 is not supported for digest Sha256",
       "UnsupportedMaskGenerationFunctionForDigest(Sha384, Sha256)", false, false},
      {E(E::UnsupportedPayloadKeyClass{ObjectClass::PublicKey}), "Keys of class PublicKey cannot be wrapped",
       "UnsupportedPayloadKeyClass(PublicKey)", false, false},
      {E(E::TagLengthRequired{}), "A tag length is required for this wrap operation", "TagLengthRequired", false,
       false},
      {E(E::TagLengthInvalid{"60"}), "Invalid tag length: 60", "TagLengthInvalid(\"60\")", false, false},
      device_row<E>(),
      {E(CommonProviderError(CommonProviderError::FunctionFailed{})), "The requested function could not be performed.",
       "Provider(FunctionFailed)", true, false},
      key_usage_row<E>(),
      authentication_row<E>(),
      wrap_unwrap_errors_approval_row<E>(),
      delete_tokens_row<E>(),
  });
}

TEST(CreateRsaAesWrapKeyContextError, Table) {
  using E = CreateRsaAesWrapKeyContextError;
  // HostMemory and FunctionFailed are variants of this type itself, so their debug strings lack
  // the Provider(...) layer seen in the wrap table. The probe is built with both flags true and
  // must keep them once inside InternalError.
  check_error_table<E>({
      {E(probe("ctx", true, true)), "ctx", "InternalError(Probe(\"ctx\"))", true, true},
      {E(E::HostMemory{}), "The host does not have sufficient memory to perform the requested function.", "HostMemory",
       true, false},
      {E(E::FunctionFailed{}), "The requested function could not be performed.", "FunctionFailed", true, false},
      {E(E::OperationNotImplemented{"RSA AES wrap"}), "The following operation is not implemented: RSA AES wrap.",
       "OperationNotImplemented(\"RSA AES wrap\")", false, false},
      {E(E::InvalidAesKeySize{256, 100}), "Invalid AES key size: expected 256 bits, found 100",
       "InvalidAesKeySize(256, 100)", false, false},
      {E(E::UnsupportedMaskGenerationFunctionForDigest{HashAlgorithm::Sha1, HashAlgorithm::Sha256}),
       "Mask generation function Sha1 is not supported for digest Sha256",
       "UnsupportedMaskGenerationFunctionForDigest(Sha1, Sha256)", false, false},
  });
}

}  // namespace
}  // namespace quillon::core
