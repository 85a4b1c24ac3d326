/*
 * Covers the operation and stream error types of the RSA PKCS schemes: sign and verify, encrypt
 * and decrypt, sign recover, PSS and OAEP. Each type gets a list of shared rows, extended by the
 * cases it declares itself, and check_error_table compares them. The lists look alike but are not
 * interchangeable, because the types differ in whether they have argument, mechanism, data and
 * internal error rows. One further test looks at a single error's flags directly.
 */
#include "core/rsa_pkcs_errors.hpp"

#include "tests/core/error_table_check.hpp"
#include "tests/core/vocabulary_rows.hpp"

#include <gtest/gtest.h>

namespace quillon::core {
namespace {

using namespace quillon::testing;

TEST(RsaPkcsSignVerifyErrors, OperationErrorTable) {
  using E = rsa_pkcs::sign_verify::OperationError;
  // Of the operation types tested here, this is the one with an InternalError row.
  check_error_table<E>({
      arguments_bad_row<E>(),
      authentication_row<E>(),
      device_row<E>(),
      key_usage_row<E>(),
      mechanism_row<E>(),
      provider_row<E>(),
      session_row<E>(),
      boxed_row<E, E::InternalError>("InternalError"),
  });
}

// Serves both signing and verifying, so E must offer an InternalError; the verify test appends its
// signature cases to the returned list.
template <class E>
std::vector<ErrorRow<E>> rsa_pkcs_sign_stream_rows() {
  return {
      arguments_bad_row<E>(), device_row<E>(),
      provider_row<E>(),      session_row<E>(),
      data_row<E>(),          authentication_row<E>(),
      key_usage_row<E>(),     boxed_row<E, typename E::InternalError>("InternalError"),
  };
}

TEST(RsaPkcsSignVerifyErrors, StreamErrorTables) {
  using S = rsa_pkcs::sign_verify::RsaPkcsSignStreamError;
  check_error_table(rsa_pkcs_sign_stream_rows<S>());

  using V = rsa_pkcs::sign_verify::RsaPkcsVerifyStreamError;
  auto rows = rsa_pkcs_sign_stream_rows<V>();
  // These three signature cases belong to V itself and have bare name forms. The PSS verify stream
  // reports a missing signature with the same message, but through a nested SignatureError, as
  // Signature(SignatureNotProvided).
  rows.push_back(
      {V(V::SignatureMissing{}), "The signature was not provided for verification.", "SignatureMissing", false, false});
  rows.push_back({V(V::SignatureInvalid{}), "The supplied signature is invalid.", "SignatureInvalid", false, false});
  rows.push_back({V(V::SignatureDataLenRange{}), "Length of signature provided is invalid.", "SignatureDataLenRange",
                  false, false});
  check_error_table(rows);
}

// Shows that the two flags are independent: an error can have error_cause() true while retryable()
// is false, so neither may be derived from the other.
TEST(RsaPkcsSignStreamError, KeyNotSynchronizedIsCausedButNotRetryable) {
  using S = rsa_pkcs::sign_verify::RsaPkcsSignStreamError;
  S e(CommonKeyUsageError(CommonKeyUsageError::KeyNotSynchronized{}));
  EXPECT_TRUE(e.error_cause());
  EXPECT_FALSE(e.retryable());
  // The message stands without any text from the stream error that wraps the key usage error.
  EXPECT_EQ(e.to_string(), "The selected key is not synchronized throughout the cluster");
}

TEST(RsaPkcsEncryptDecryptErrors, Tables) {
  using Op = rsa_pkcs::encrypt_decrypt::OperationError;
  check_error_table<Op>({
      arguments_bad_row<Op>(),
      authentication_row<Op>(),
      device_row<Op>(),
      key_usage_row<Op>(),
      mechanism_row<Op>(),
      provider_row<Op>(),
      session_row<Op>(),
  });
  using S = rsa_pkcs::encrypt_decrypt::RsaPkcsEncryptDecryptStreamError;
  // One type stands for both encrypt and decrypt streams, so a single list covers them. Unlike the
  // PKCS sign stream, it has no row for bad arguments.
  check_error_table<S>({
      device_row<S>(),
      provider_row<S>(),
      session_row<S>(),
      data_row<S>(),
      authentication_row<S>(),
      key_usage_row<S>(),
      boxed_row<S, S::InternalError>("InternalError"),
  });
}

TEST(RsaPkcsSignRecoverErrors, Tables) {
  using Op = rsa_pkcs::sign_recover_verify_recover::OperationError;
  // Differs from the other operation types here by having a data row, and it has no rows for bad
  // arguments or mechanism.
  check_error_table<Op>({
      authentication_row<Op>(),
      data_row<Op>(),
      device_row<Op>(),
      key_usage_row<Op>(),
      provider_row<Op>(),
      session_row<Op>(),
  });
  using S = rsa_pkcs::sign_recover_verify_recover::StreamError;
  check_error_table<S>({
      device_row<S>(),
      provider_row<S>(),
      session_row<S>(),
      data_row<S>(),
      authentication_row<S>(),
      key_usage_row<S>(),
  });
}

TEST(RsaPkcsPssErrors, Tables) {
  using Op = rsa_pkcs_pss::OperationError;
  check_error_table<Op>({
      arguments_bad_row<Op>(),
      authentication_row<Op>(),
      device_row<Op>(),
      key_usage_row<Op>(),
      mechanism_row<Op>(),
      provider_row<Op>(),
      session_row<Op>(),
  });
  using S = rsa_pkcs_pss::RsaPkcsPssSignStreamError;
  // The salt length is carried as a number and appears in both texts: 20 gives "Salt length 20
  // ..." and InvalidSaltLength(20).
  check_error_table<S>({
      arguments_bad_row<S>(),
      device_row<S>(),
      provider_row<S>(),
      session_row<S>(),
      data_row<S>(),
      authentication_row<S>(),
      key_usage_row<S>(),
      {S(S::InvalidSaltLength{20}), "Salt length 20 provided for RSA PKCS PSS operation is invalid.",
       "InvalidSaltLength(20)", false, false},
      boxed_row<S, S::InternalError>("InternalError"),
  });
  using V = rsa_pkcs_pss::RsaPkcsPssVerifyStreamError;
  // The verify stream names its salt case SaltLength where signing has InvalidSaltLength, with an
  // identical message, so code that matches on the name form must treat them separately. It also
  // has no InternalError row.
  check_error_table<V>({
      arguments_bad_row<V>(),
      device_row<V>(),
      provider_row<V>(),
      session_row<V>(),
      data_row<V>(),
      authentication_row<V>(),
      key_usage_row<V>(),
      {V(SignatureError(SignatureError::SignatureNotProvided)), "The signature was not provided for verification.",
       "Signature(SignatureNotProvided)", false, false},
      {V(V::SaltLength{20}), "Salt length 20 provided for RSA PKCS PSS operation is invalid.", "SaltLength(20)", false,
       false},
  });
}

TEST(RsaPkcsOaepErrors, Tables) {
  using Op = rsa_pkcs_oaep::encrypt_decrypt::RsaPkcsOaepOperationError;
  check_error_table<Op>({
      arguments_bad_row<Op>(),
      authentication_row<Op>(),
      device_row<Op>(),
      key_usage_row<Op>(),
      provider_row<Op>(),
      mechanism_row<Op>(),
      session_row<Op>(),
  });
  using S = rsa_pkcs_oaep::encrypt_decrypt::RsaPkcsOaepEncryptDecryptStreamError;
  // Has a bad arguments row, which the PKCS encrypt and decrypt stream lacks, and no InternalError
  // row, which that one has.
  check_error_table<S>({
      arguments_bad_row<S>(),
      device_row<S>(),
      provider_row<S>(),
      session_row<S>(),
      data_row<S>(),
      authentication_row<S>(),
      key_usage_row<S>(),
  });
}

}  // namespace
}  // namespace quillon::core
