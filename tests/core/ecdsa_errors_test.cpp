/*
 * Checks the texts and answers of the ECDSA signature, operation and streaming errors, then the
 * conversion from the operation error to the two stream errors. The table tests need a row for
 * every case of their type. The sign and verify tables share their row helpers, and verify adds
 * one row for a signature that does not match.
 */
#include "core/ecdsa_errors.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core::ecdsa::sign_verify {
namespace {

using namespace quillon::testing;

TEST(SignatureError, Table) {
  using E = SignatureError;
  check_error_table<E>({
      {E::SignatureNotProvided, "The signature was not provided for verification.", "SignatureNotProvided", false,
       false},
      {E::SignatureInvalid, "The supplied signature is invalid.", "SignatureInvalid", false, false},
      {E::SignatureLenRange, "Length of signature provided is invalid.", "SignatureLenRange", false, false},
  });
}

TEST(EcdsaOperationError, Table) {
  using E = OperationError;
  check_error_table<E>({
      authentication_row<E>(),
      device_row<E>(),
      key_usage_row<E>(),
      mechanism_row<E>(),
      provider_row<E>(),
      session_row<E>(),
  });
}

TEST(EcdsaSignStreamError, Table) {
  using E = EcdsaSignStreamError;
  check_error_table<E>({
      authentication_row<E>(),
      data_row<E>(),
      device_row<E>(),
      key_usage_row<E>(),
      mechanism_row<E>(),
      provider_row<E>(),
      session_row<E>(),
  });
}

TEST(EcdsaVerifyStreamError, Table) {
  using E = EcdsaVerifyStreamError;
  // The last row wraps a SignatureError: the display text is the inner text unchanged, while the
  // debug form puts the outer case name around it, giving Signature(SignatureInvalid).
  check_error_table<E>({
      authentication_row<E>(),
      data_row<E>(),
      device_row<E>(),
      key_usage_row<E>(),
      mechanism_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      {E(SignatureError(SignatureError::SignatureInvalid)), "The supplied signature is invalid.",
       "Signature(SignatureInvalid)", false, false},
  });
}

TEST(EcdsaOperationError, RewrapsIntoTheSameCaseOfTheStreamErrors) {
  // The debug form names both levels, so it shows that the rewrap kept the outer case and the
  // inner value.
  OperationError op(CommonKeyUsageError(CommonKeyUsageError::KeyNotSynchronized{}));
  auto verify = rewrap<EcdsaVerifyStreamError>(op);
  ASSERT_TRUE(verify.is<EcdsaVerifyStreamError::KeyUsage>());
  EXPECT_EQ(verify.debug_string(), "KeyUsage(KeyNotSynchronized)");
  // The cause answer is checked after the rewrap too, since it has to survive the change of outer
  // type.
  auto sign = rewrap<EcdsaSignStreamError>(OperationError(CommonDeviceError(CommonDeviceError::Disconnected)));
  EXPECT_EQ(sign.debug_string(), "Device(Disconnected)");
  EXPECT_TRUE(sign.error_cause());
}

}  // namespace
}  // namespace quillon::core::ecdsa::sign_verify
